/*
 * Asks the backup tool's "isexcluded" about a whole list of paths in one run, parses its two known
 * output shapes, and matches each printed line back to an asked path: exactly first, then by
 * canonical form. For an excluded item the reason is chosen in order: a settings skip path, then
 * the item's own exclusion attribute, else inherited. status and checkedStatus share statusOf and
 * differ only in whether a tool failure yields unknowns or is thrown. Every public call that runs
 * the tool holds mutex_ for the whole run, so tool runs on one manager never overlap.
 */
#include "KestrixKit/FileTools/ExclusionManager.h"

#include <stdlib.h>

#include <memory>
#include <unordered_map>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix {

namespace {

// The prefix the tool may print before data-volume items; canonicalPrinted removes it.
constexpr std::string_view dataVolume = "/System/Volumes/Data";

// The size check keeps a lone "/": "/a//" becomes "/a", while "/" stays "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// A path as the tool receives it: one that begins with "-" would be read as an option, so it is
// handed over as "./-…", which names the same item.
std::string argumentFor(const std::string& path) { return !path.empty() && path.front() == '-' ? "./" + path : path; }

// realpath resolves links and relative parts only for a path that exists; when it fails, the asked
// text is used as it stands. The unique_ptr releases realpath's result with free.
std::string canonicalAsked(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return std::string(withoutTrailingSlashes(resolved ? std::string_view(resolved.get()) : std::string_view(path)));
}

// Strips the prefix only at a component boundary. "/System/Volumes/Data/Users/a" becomes
// "/Users/a", and the prefix alone becomes "/". "/System/Volumes/DataX" stays whole, because the
// rest does not begin with '/'.
std::string canonicalPrinted(std::string_view path) {
    if (path.substr(0, dataVolume.size()) == dataVolume) {
        std::string_view rest = path.substr(dataVolume.size());
        if (rest.empty()) return "/";
        if (rest.front() == '/') path = rest;
    }
    return std::string(withoutTrailingSlashes(path));
}

// Skip paths come from the system's backup settings, so they name locations of the system: they
// are compared as they lie under the system root.
bool insideSkipPath(const std::string& path, const std::vector<std::string>& skipPaths) {
    // A path matches when it equals the skip path or continues with '/' right after it. With a
    // skip path "/a/b", both "/a/b" and "/a/b/c" match, but "/a/bc" does not.
    for (const std::string& systemSkip : skipPaths) {
        const std::string skip = SystemRoot::path(systemSkip);
        if (path == skip) return true;
        if (path.size() > skip.size() && path.compare(0, skip.size(), skip) == 0 && path[skip.size()] == '/') return true;
    }
    return false;
}

}  // namespace

// Splits the text on '\n'; a last line without a newline is still read. A line with a '-' or '+'
// and a tab is the older shape. Any other line is read as a bracketed tag, spaces and the path:
// "[Excluded]   /Users/a/Caches" gives ("/Users/a/Caches", excluded). An unrecognised tag still
// yields a line with state unknown, and a line with no ']' is dropped.
std::vector<std::pair<std::string, ExclusionState>> ExclusionManager::parseOutput(std::string_view text) {
    std::vector<std::pair<std::string, ExclusionState>> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Older systems print "-" (excluded) or "+" (included), a tab and the path.
        if ((line.front() == '-' || line.front() == '+') && line.size() > 1 && line[1] == '\t') {
            lines.emplace_back(std::string(line.substr(2)),
                               line.front() == '-' ? ExclusionState::excluded : ExclusionState::included);
            continue;
        }
        ExclusionState state = ExclusionState::unknown;
        if (line.starts_with("[Excluded]")) {
            state = ExclusionState::excluded;
        } else if (line.starts_with("[Included]")) {
            state = ExclusionState::included;
        }
        std::size_t bracket = line.find(']');
        if (bracket == std::string_view::npos) continue;
        std::string_view path = line.substr(bracket + 1);
        std::size_t first = path.find_first_not_of(' ');
        // A remainder of only spaces gives an empty path.
        path = first == std::string_view::npos ? std::string_view{} : path.substr(first);
        lines.emplace_back(std::string(path), state);
    }
    return lines;
}

// Runs with mutex_ already held by the caller. A run that cannot start, or is stopped, throws from
// runRaw. A non-zero exit throws only when no line could be parsed, so lines printed before an
// error are kept.
ExclusionManager::Lines ExclusionManager::askTool(const std::vector<std::string>& paths, StopToken stop) const {
    TMUtilRunner::Arguments arguments{"isexcluded"};
    // Each path is passed through argumentFor, so an item whose name begins with "-" is not read
    // as an option.
    for (const std::string& p : paths) arguments.push_back(argumentFor(p));
    const TMUtilResult result = runner_.runRaw(arguments, TMUtilRunner::defaultKillAfter, {}, std::move(stop));
    Lines lines = parseOutput(result.standardOutputText());
    if (lines.empty() && result.exitCode != 0) throw TMUtilRunner::failureOf(result, arguments);
    return lines;
}

ExclusionManager::Lines ExclusionManager::askToolOrNothing(const std::vector<std::string>& paths, StopToken stop) const {
    try {
        return askTool(paths, std::move(stop));
    } catch (const Error&) {
        // Not started, failed, or stopped while waiting: no answer for any path.
        return {};
    }
}

std::map<std::string, ExclusionState> ExclusionManager::effectiveStates(const std::vector<std::string>& paths,
                                                                        StopToken stop) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, ExclusionState> states;
    // Keyed by the printed path, so an entry appears in the tool's form rather than as asked, and
    // a repeated printed path keeps the later line's state.
    for (auto& [path, state] : askToolOrNothing(paths, std::move(stop))) states[std::move(path)] = state;
    return states;
}

std::vector<ExclusionStatus> ExclusionManager::status(const std::vector<std::string>& paths,
                                                      const std::vector<std::string>& skipPaths,
                                                      StopToken stop) const {
    return statusOf(paths, skipPaths, std::move(stop), false);
}

std::vector<ExclusionStatus> ExclusionManager::checkedStatus(const std::vector<std::string>& paths,
                                                             const std::vector<std::string>& skipPaths,
                                                             StopToken stop) const {
    return statusOf(paths, skipPaths, std::move(stop), true);
}

std::vector<ExclusionStatus> ExclusionManager::statusOf(const std::vector<std::string>& paths,
                                                        const std::vector<std::string>& skipPaths, StopToken stop,
                                                        bool checked) const {
    // No paths means no lock, no tool run and no statuses.
    if (paths.empty()) return {};
    std::lock_guard lock(mutex_);
    const Lines lines = checked ? askTool(paths, std::move(stop)) : askToolOrNothing(paths, std::move(stop));
    // exact holds views into the strings of lines, which outlive both maps. In both maps, a later
    // line for the same key overwrites an earlier one.
    std::unordered_map<std::string_view, ExclusionState> exact;
    std::unordered_map<std::string, ExclusionState> canonical;
    for (const auto& [path, state] : lines) {
        exact[path] = state;
        canonical[canonicalPrinted(path)] = state;
    }

    std::vector<ExclusionStatus> result;
    result.reserve(paths.size());
    for (const std::string& path : paths) {
        ExclusionStatus s{path, ExclusionState::unknown, std::nullopt};
        // Looked up by the argument actually passed, so an asked "-x" matches a line printed as
        // "./-x".
        if (auto it = exact.find(argumentFor(path)); it != exact.end()) {
            s.state = it->second;
        } else if (!lines.empty()) {
            if (auto c = canonical.find(canonicalAsked(path)); c != canonical.end()) s.state = c->second;
        }
        // A reason is set only for excluded items, and the order decides ties: a marked item
        // inside a skip path reports systemSkipPath.
        if (s.state == ExclusionState::excluded) {
            if (insideSkipPath(path, skipPaths)) {
                s.reason = ExclusionReason::systemSkipPath;
            } else if (hasOwnMarker(path)) {
                s.reason = ExclusionReason::ownMarker;
            } else {
                s.reason = ExclusionReason::inherited;
            }
        }
        result.push_back(std::move(s));
    }
    return result;
}

void ExclusionManager::exclude(const std::string& path, StopToken stop) const {
    std::lock_guard lock(mutex_);
    // Taken under the same lock as status queries, so a change never runs alongside one on this
    // manager; runQuick's errors reach the caller.
    runner_.runQuick({"addexclusion", argumentFor(path)}, std::move(stop));
}

void ExclusionManager::include(const std::string& path, StopToken stop) const {
    std::lock_guard lock(mutex_);
    runner_.runQuick({"removeexclusion", argumentFor(path)}, std::move(stop));
}

bool ExclusionManager::hasOwnMarker(const std::string& path) {
    return ExtendedAttributes::has(path, excludeAttribute);
}

}  // namespace kestrix
