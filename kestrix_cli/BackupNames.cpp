/*
 * Turns the names a person types into backup roots and comparison keys. BackupNames::resolve tries
 * the forms in a fixed order (full root, latest or latest~N, stamp, date) and only asks for the
 * listing through roots() when a form needs it, keeping it for later calls. stampOfRoot matches
 * stamps and also labels comparisons in error texts. A comparison resolves by its exact key first,
 * then by a prefix of shortID, an eight-digit hash of the key.
 */
#include "kestrix_cli/BackupNames.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/InsightCommands.h"

namespace kestrix::cli {

namespace {

constexpr std::string_view kSuffix = ".backup";

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the shape is checked: four, two, two and six digits joined by dashes, 4+1+2+1+2+1+6 = 17
// characters; digit values are not range-checked, so an impossible stamp simply matches no root.
bool looksLikeStamp(std::string_view text) {
    return text.size() == 17 && allDigits(text.substr(0, 4)) && text[4] == '-' && allDigits(text.substr(5, 2)) &&
           text[7] == '-' && allDigits(text.substr(8, 2)) && text[10] == '-' && allDigits(text.substr(11));
}

// "2026-12-13" as the last second of that local day.
std::optional<Date> endOfDay(std::string_view text) {
    // Only a bare day of ten characters is moved to its last second; a day with a time is left for
    // parseISO8601 to read as written.
    if (text.size() != 10) return std::nullopt;
    return parseISO8601(std::string(text) + "T23:59:59");
}

}  // namespace

std::string stampOfRoot(std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    // When there is no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole text
    // is kept; trailing slashes are stripped first so that "/a/b.backup/" gives "b".
    std::string_view last = root.substr(root.find_last_of('/') + 1);
    if (last.ends_with(kSuffix)) last.remove_suffix(kSuffix.size());
    return std::string(last);
}

// listing_ is called at most once; later calls return roots_ as first read, even when that listing
// was empty.
const std::vector<std::string>& BackupNames::roots() {
    if (!listed_) {
        roots_ = listing_();
        listed_ = true;
    }
    return roots_;
}

BackupNames::Chosen BackupNames::resolve(std::string_view name) {
    if (name.empty()) throw UsageError("A backup name can't be empty; use " + std::string(forms) + ".");
    // A leading slash takes the name as a root as it stands, without checking it against the
    // listing.
    if (name.front() == '/') return {std::string(name), {}};

    if (name == "latest" || name.starts_with("latest~")) {
        std::size_t back = 0;
        if (name != "latest") {
            // Skips the seven characters of "latest~".
            const std::string_view digits = name.substr(7);
            if (!allDigits(digits))
                throw UsageError("\u201C" + std::string(name) + "\u201D is not a backup name: after latest~ comes a number.");
            // A number too large to hold names no backup, as any number past the oldest does.
            if (std::from_chars(digits.data(), digits.data() + digits.size(), back).ec != std::errc())
                back = std::numeric_limits<std::size_t>::max();
        }
        const auto& all = roots();
        // The listing is oldest first, so back counts from its end: with 5 roots, latest is index
        // 4, latest~2 is index 2, and latest~5 throws here.
        if (back >= all.size()) {
            throw Error("There " + std::string(all.size() == 1 ? "is " : "are ") + std::to_string(all.size()) + " backup" +
                        (all.size() == 1 ? "" : "s") + ", so \u201C" + std::string(name) + "\u201D names none.");
        }
        return {all[all.size() - 1 - back], {}};
    }

    // Stamps are tried before dates, since a stamp begins with a day; a match needs the whole last
    // path component, less ".backup", to equal the name.
    if (looksLikeStamp(name)) {
        for (const auto& root : roots()) {
            if (stampOfRoot(root) == name) return {root, {}};
        }
        throw Error("No backup has the stamp " + std::string(name) + "; `kestrix-cli backups` lists them.");
    }

    auto date = endOfDay(name);
    if (!date) date = parseISO8601(name);
    if (!date) throw UsageError("\u201C" + std::string(name) + "\u201D is not a backup name; use " + std::string(forms) + ".");
    const std::string* best = nullptr;
    Date bestDate{};
    // Keeps the newest root whose timestamp is at or before the date; roots whose timestamp can't
    // be read are skipped, and with >= a later root in the listing wins a tie.
    for (const auto& root : roots()) {
        const auto at = BackupPath::timestampOfRoot(root);
        if (at && *at <= *date && (!best || *at >= bestDate)) {
            best = &root;
            bestDate = *at;
        }
    }
    if (!best) throw Error("No backup was made at or before " + std::string(name) + ".");
    return {*best, "Using backup " + stampOfRoot(*best) + ", the latest at or before " + std::string(name) + "."};
}

std::string shortID(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits and the terminator; only the first eight are returned.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(text, 8);
}

std::string resolveComparisonID(std::string_view text, const std::vector<Comparison>& comparisons) {
    for (const auto& c : comparisons) {
        if (c.id == text) return c.id;
    }
    // Short IDs are printed in lower case; a digit typed in upper case means the same.
    std::string prefix(text);
    // Only A to F are lowered; any other upper-case letter stays as typed and so can match no
    // short ID.
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'F' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    std::vector<const Comparison*> matches;
    // A prefix shorter than four or longer than eight digits matches nothing and ends in the
    // no-comparison error below.
    if (prefix.size() >= 4 && prefix.size() <= 8) {
        for (const auto& c : comparisons) {
            if (shortID(c.id).starts_with(prefix)) matches.push_back(&c);
        }
    }
    if (matches.size() == 1) return matches.front()->id;
    if (matches.empty()) {
        throw Error("No cached comparison has the ID \u201C" + std::string(text) +
                    "\u201D; `kestrix-cli comparisons` lists them.");
    }
    std::string list;
    // Each candidate is listed with its short ID and the stamps of its two backups, so the person
    // can type a longer prefix.
    for (const auto* c : matches) list += "\n  " + shortID(c->id) + "  " + stampOfRoot(c->fromPath) + " \u2192 " + stampOfRoot(c->toPath);
    throw UsageError("The ID \u201C" + std::string(text) + "\u201D is ambiguous; it begins:" + list);
}

}  // namespace kestrix::cli
