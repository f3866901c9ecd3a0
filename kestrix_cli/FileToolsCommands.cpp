// Commands over the file tools: a file's history and exporting one version, exclusions, the
// storage tree and treemap of a cached comparison, diagnostics capture and the compare benchmark.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/FileTools/AtomicFile.h"
#include "KestrixKit/FileTools/CompareBenchmark.h"
#include "KestrixKit/FileTools/DiagnosticsDump.h"
#include "KestrixKit/FileTools/ExclusionManager.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/FileTools/StorageTree.h"
#include "KestrixKit/FileTools/Treemap.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Text/TextTrim.h"
#include "kestrix_cli/BackupNames.h"
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/Records.h"
#include "kestrix_cli/Terminal.h"

namespace kestrix::cli {

// ---- JSON forms --------------------------------------------------------------------------------

Json toJson(const FileVersion& v) {
    // Optional size and inode pass through jsonOptional, and both dates through jsonDate, so each
    // key is always present whatever the version holds. The id and fingerprint come from the
    // version's own methods.
    return Json{{"id", v.id()},
                {"backupRoot", v.backupRoot},
                {"backupDate", jsonDate(v.backupDate)},
                {"path", v.path},
                {"exists", v.exists},
                {"size", jsonOptional(v.size)},
                {"modified", jsonDate(v.modified)},
                {"inode", jsonOptional(v.inode)},
                {"isDirectory", v.isDirectory},
                {"fingerprint", v.fingerprint()}};
}

// Each backup in the span becomes a nested version object, in the order `s.backups` holds them.
// The first and last dates and the count are derived by the span itself.
Json toJson(const FileVersionSpan& s) {
    Json backups = Json::array();
    for (const auto& b : s.backups) backups.push_back(toJson(b));
    return Json{{"id", s.id()},
                {"version", toJson(s.version)},
                {"firstSeen", jsonDate(s.firstSeen())},
                {"lastSeen", jsonDate(s.lastSeen())},
                {"backupCount", s.backupCount()},
                {"backups", backups}};
}

// Used by both the JSON and the table forms. No reason gives an empty string; the trailing return
// covers a value outside the three cases, since the switch has no default.
std::string reasonText(const std::optional<ExclusionReason>& reason) {
    if (!reason) return "";
    switch (*reason) {
        case ExclusionReason::ownMarker: return "ownMarker";
        case ExclusionReason::inherited: return "inherited";
        case ExclusionReason::systemSkipPath: return "systemSkipPath";
    }
    return "";
}

Json toJson(const ExclusionStatus& s) {
    return Json{{"path", s.path},
                {"state", rawValue(s.state)},
                {"reason", s.reason ? Json(reasonText(s.reason)) : Json(nullptr)},
                {"isExcluded", s.isExcluded()},
                {"canToggle", s.canToggle()},
                {"explanation", s.explanation()}};
}

Json toJson(const StorageTree::Node& n) {
    return Json{{"path", n.path},         {"name", n.name},          {"magnitude", n.magnitude},
                {"netBytes", n.netBytes}, {"changeCount", n.changeCount}, {"isFile", n.isFile},
                {"grew", n.grew()}};
}

Json toJson(const TreemapTile& t) {
    return Json{{"id", t.id},
                {"label", t.label},
                {"value", t.value},
                {"rect", {{"x", t.rect.x}, {"y", t.rect.y}, {"width", t.rect.width}, {"height", t.rect.height}}}};
}

Json toJson(const DiagnosticsDump& d) {
    Json steps = Json::array();
    for (const auto& s : d.steps) {
        // Each step carries its own succeeded() verdict, so a reader need not infer success from
        // exitCode or error.
        steps.push_back(Json{{"id", s.id},
                             {"label", s.label},
                             {"arguments", s.arguments},
                             {"exitCode", jsonOptional(s.exitCode)},
                             {"byteCount", s.byteCount},
                             {"error", jsonOptional(s.error)},
                             {"detail", jsonOptional(s.detail)},
                             {"succeeded", s.succeeded()}});
    }
    Json unsaved = Json::array();
    // Files that could not be written into the dump folder are listed with the reason each failed;
    // diagnoseCommand treats any entry here as a failed run.
    for (const auto& u : d.unsaved) unsaved.push_back(Json{{"file", u.file}, {"reason", u.reason}});
    return Json{{"directory", d.directory}, {"summary", d.summary()}, {"steps", steps}, {"unsaved", unsaved}};
}

// secondsPerPair is computed by the result from its time and pairsUsed, not by this function.
Json toJson(const BenchmarkResult& r) {
    return Json{{"label", r.label},
                {"arguments", r.arguments},
                {"seconds", r.seconds},
                {"changeCount", jsonOptional(r.changeCount)},
                {"pairsUsed", r.pairsUsed},
                {"error", jsonOptional(r.error)},
                {"succeeded", r.succeeded()},
                {"secondsPerPair", r.secondsPerPair()}};
}

namespace {

// ---- shared ------------------------------------------------------------------------------------

std::string dateText(const std::optional<Date>& d) { return d ? localDate(*d) : "—"; }

// Progress lines only for a person watching; scripts read standard error for failures alone.
void showProgress(const std::string& line) {
    // When standard error is redirected to a file or a pipe, progress lines are dropped entirely,
    // so only real failures land there.
    if (::isatty(STDERR_FILENO)) std::cerr << line << "\n";
}

// Cancellation is rethrown untouched. A tool that could not be launched keeps its own error. Any
// other tool or general error is rethrown as the listing message built from it. A listing that
// worked but found no roots gets the message built from nullptr.
std::vector<std::string> listBackupsOrFail(StopToken stop) {
    std::vector<std::string> roots;
    try {
        roots = TMUtilRunner().backupPaths(std::move(stop));
    } catch (const Cancelled&) {
        throw;
    } catch (const TMUtilError& e) {
        if (e.kind() == TMUtilError::Case::launchFailed) throw;
        throw Error(BackupListing::message(&e));
    } catch (const Error& e) {
        throw Error(BackupListing::message(&e));
    }
    if (roots.empty()) throw Error(BackupListing::message(nullptr));
    return roots;
}

std::vector<std::string> skipPaths() {
    auto settings = TimeMachinePreferences().read();
    // Unreadable preferences give an empty list, so statuses are then judged without the system's
    // skip paths rather than failing.
    return settings ? settings->skipPaths : std::vector<std::string>{};
}

// ---- history and export ------------------------------------------------------------------------

// The path typed for a file as the machine names it (a relative path from the working folder),
// normalised; refused when it names nothing or climbs out of the backup.
std::string logicalPathOrFail(const std::string& typed, const char* emptyMessage) {
    // A path of only spaces or newlines counts as empty and gets the caller's message.
    if (trimmedWhitespaceAndNewlines(typed).empty()) throw Error(emptyMessage);
    const std::string logical = FileHistoryScanner::normalize(systemPathOf(typed));
    // An empty result from normalize is read as a path that climbs out of the backup with "..",
    // which is refused here.
    if (!logical.empty()) return logical;
    throw Error("A path inside the backups can't contain \u201C..\u201D: " + typed);
}

void requirePlainVolume(const std::string& volume) {
    // An empty volume means none was given and is allowed; anything else must pass isVolumeName.
    if (!volume.empty() && !FileHistoryScanner::isVolumeName(volume))
        throw Error("A volume is a folder name inside the backup, not \u201C" + volume + "\u201D.");
}

// Backups listed under each version when --all is not given.
constexpr std::size_t kBackupsShownPerVersion = 5;

// Checks the typed path and volume, lists the backups, then probes each backup root for the file
// while printing progress. It groups the probes into spans of one version each and reverses them,
// so the first span printed is labelled as the latest.
int historyCommand(const Cli& cli, const std::string& typed, const std::string& volume, bool all) {
    const std::string logical = logicalPathOrFail(typed, "Enter the path of a file to trace.");
    requirePlainVolume(volume);
    const auto roots = listBackupsOrFail(cli.stopToken());
    FileHistoryScanner scanner;
    auto probes = scanner.versions(logical, volume.empty() ? std::nullopt : std::optional(volume), roots,
                                   [](int position, int total) {
                                       showProgress("Checking backup " + std::to_string(position) + " of " +
                                                    std::to_string(total) + "…");
                                   },
                                   cli.stopToken());
    // A stop during scanning can leave the probes incomplete, so the command turns it into a
    // cancellation instead of printing a partial history as if it were whole.
    if (cli.stopToken().stop_requested()) throw Cancelled();
    auto spans = FileHistoryScanner::spans(probes);
    std::reverse(spans.begin(), spans.end());  // newest first
    // Counts the backups where the file was absent. The text form subtracts this from the probe
    // count: 12 probes with 3 missing print "present in 9".
    const auto missing = std::count_if(probes.begin(), probes.end(), [](const FileVersion& v) { return !v.exists; });

    if (cli.options().json) {
        Json list = Json::array();
        for (const auto& s : spans) list.push_back(toJson(s));
        printJson(Json{{"logicalPath", logical},
                       {"probedCount", probes.size()},
                       {"missingCount", missing},
                       {"spans", list}});
        // JSON output is printed even when no span was found, but the exit status still fails, so
        // a script sees both the empty list and the failure.
        return spans.empty() ? ExitStatus::failed : ExitStatus::done;
    }
    if (spans.empty()) {
        std::cerr << "No backup holds " << visible(logical) << " (" << probes.size() << " backups checked).\n";
        return ExitStatus::failed;
    }
    std::cout << visible(logical) << ": " << spans.size() << " distinct version" << (spans.size() == 1 ? "" : "s") << " across "
              << probes.size() << " backups (present in " << probes.size() - static_cast<std::size_t>(missing)
              << ")\n";
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const FileVersionSpan& s = spans[i];
        const FileVersion& v = s.version;
        std::cout << "\n" << (i == 0 ? "Latest version" : "Version") << " — modified " << dateText(v.modified) << ", "
                  << (v.isDirectory ? "folder" : Fmt::size(v.size)) << ", kept by " << s.backupCount() << " backup"
                  << (s.backupCount() == 1 ? "" : "s") << "\n";
        Table t({"  Backup", "Date"});
        std::size_t shown = 0;
        // Walks the span's backups from last to first, stopping after kBackupsShownPerVersion rows
        // unless --all is given. `shown` ends equal to the rows added, so a span of 8 backups
        // prints 5 rows and then "… and 3 older".
        for (auto it = s.backups.rbegin(); it != s.backups.rend() && (all || shown < kBackupsShownPerVersion); ++it, ++shown)
            t.add({"  " + stampOfRoot(it->backupRoot), dateText(it->backupDate)});
        t.print(std::cout);
        if (shown < s.backups.size()) std::cout << "  \u2026 and " << s.backups.size() - shown << " older (--all shows every backup)\n";
    }
    return 0;
}

// Where an export to `destination` lands: a folder (one that exists, or one named with a last
// part that is empty, "." or "..") receives the item under its own name, as cp does.
std::filesystem::path landingOf(const std::string& item, const std::string& destination) {
    // If the last part of the destination is a real name and is not an existing folder, the
    // destination is used as typed. Otherwise the item's own file name is appended. "out/" has an
    // empty last part and gives out/<name>; "copy.txt" with nothing there stays copy.txt.
    const std::filesystem::path typed(destination);
    const std::filesystem::path last = typed.filename();
    std::error_code error;
    // The error_code overload makes an unreadable or missing destination count as not a folder, so
    // a new name is taken as the file's own name.
    if (!last.empty() && last != "." && last != ".." && !std::filesystem::is_directory(typed, error)) return typed;
    return typed / std::filesystem::path(item).filename();
}

int exportCommand(const Cli& cli, const std::string& typed, const std::string& backup, const std::string& destination,
                  const std::string& volume, bool force) {
    // Validates the input, resolves --from-backup to one root, picks a volume, probes the file
    // there, and refuses an unsafe landing before copying.
    const std::string logical = logicalPathOrFail(typed, "Enter the path of a file to export.");
    requirePlainVolume(volume);
    // BackupNames receives the listing as a function, so the same listing errors as the other
    // commands apply when it lists.
    BackupNames names([&cli] { return listBackupsOrFail(cli.stopToken()); });
    const auto chosen = names.resolve(backup);
    // The resolver's note goes to standard error, keeping standard output free for the JSON or
    // result line.
    if (!chosen.note.empty()) std::cerr << visible(chosen.note) << "\n";
    const std::string& root = chosen.root;
    FileHistoryScanner scanner;
    std::string folder = volume;
    if (folder.empty()) {
        // Without --volume, the first volume the scanner can read in this backup is used; a backup
        // with none is an error.
        auto volumes = scanner.volumes(root);
        if (volumes.empty()) throw Error("The backup " + root + " holds no volume that can be read.");
        folder = volumes.front();
    }
    const FileVersion version = FileHistoryScanner::probe(root + "/" + folder + logical, root);
    // A restore never destroys: whatever is already there stays unless --force says otherwise,
    // and a folder is never replaced.
    const auto landing = landingOf(version.path, destination);
    // Built only when an error message needs the full, normalised destination.
    const auto shown = [&] { return std::filesystem::absolute(landing).lexically_normal().string(); };
    std::error_code error;
    // symlink_status judges a link at the landing as itself, not its target. A link to a folder
    // therefore counts as an existing item, refused without --force, rather than as a folder.
    const auto there = std::filesystem::symlink_status(landing, error).type();
    // Both checks run only when the version exists in the backup. For a missing version,
    // exportVersion alone decides what happens.
    if (version.exists && there == std::filesystem::file_type::directory)
        throw Error(shown() + " is a folder, which an export never replaces; --to names another place.");
    // A status of none or not_found counts as nothing there. Any other kind needs --force.
    if (version.exists && !force && there != std::filesystem::file_type::not_found && there != std::filesystem::file_type::none)
        throw Error(shown() + " already exists; --force replaces it, or --to names another place.");
    std::string written;
    try {
        written = FileHistoryScanner::exportVersion(version, landing.string(), cli.stopToken());
    } catch (const FileExportError& e) {
        // Only export failures are reworded with this prefix; other exceptions, such as
        // cancellation, pass through unchanged.
        throw Error(std::string("Export failed: ") + e.what());
    }
    // The path actually written, as returned by exportVersion, is reported absolute and
    // normalised.
    written = std::filesystem::absolute(written).lexically_normal().string();
    if (cli.options().json) {
        printJson(Json{{"logicalPath", logical}, {"backupRoot", root}, {"version", toJson(version)}, {"exportedTo", written}});
        return ExitStatus::done;
    }
    std::cout << "Exported " << visible(logical) << " from backup " << stampOfRoot(root) << " to " << visible(written) << "\n";
    return ExitStatus::done;
}

// ---- exclusions --------------------------------------------------------------------------------

void printStatuses(const Cli& cli, const std::vector<ExclusionStatus>& statuses) {
    if (cli.options().json) {
        Json list = Json::array();
        for (const auto& s : statuses) list.push_back(toJson(s));
        printJson(list);
        return;
    }
    Table t({"Path", "State", "Reason", "Explanation"});
    for (const auto& s : statuses) {
        // Excluded rows are coloured yellow. A row with no reason shows an em dash rather than the
        // empty text.
        const auto colour = s.state == ExclusionState::excluded ? Terminal::Colour::yellow : Terminal::Colour::none;
        t.add({s.path, std::string(rawValue(s.state)), s.reason ? reasonText(s.reason) : "—", std::string(s.explanation())},
              colour, 1);
    }
    // Explanations can be long, so the last column wraps instead of widening the table.
    t.wrapLastColumn();
    t.print(std::cout);
}

// The items are asked about where this program reaches them (under the system root, as the tool
// sees them) and shown by their paths on the machine. A tool that fails without an answer is the
// command's failure, not a list of items that seem to be gone.
std::vector<ExclusionStatus> statusesOf(const ExclusionManager& manager, const std::vector<std::string>& typed,
                                       StopToken stop) {
    // Paths are mapped to where this program reaches them before asking the tool. strip then maps
    // each result back, so the table shows the paths as typed on the machine. Skip paths are
    // reread on every call.
    std::vector<std::string> hostPaths;
    for (const auto& path : typed) hostPaths.push_back(hostPathOf(path));
    auto statuses = manager.checkedStatus(hostPaths, skipPaths(), std::move(stop));
    for (auto& s : statuses) s.path = SystemRoot::strip(s.path);
    return statuses;
}

// An empty path would reach the tool as an empty argument.
void requirePaths(const std::vector<std::string>& typed) {
    for (const auto& path : typed) {
        // Checked before any tool runs, so one empty argument fails the whole command as a usage
        // error.
        if (path.empty()) throw UsageError("A path can't be empty.");
    }
}

int exclusionsCommand(const Cli& cli, const std::vector<std::string>& paths) {
    requirePaths(paths);
    ExclusionManager manager{TMUtilRunner()};
    auto statuses = statusesOf(manager, paths, cli.stopToken());
    printStatuses(cli, statuses);
    // Returns success whatever the items' states. Only a failing tool or an invalid path ends it
    // otherwise.
    return 0;
}

// Whether the item's state afterwards is what the change asked for: excluded, or no longer
// excluded by its own mark (an exclusion through a folder or the system stays; it is not the
// item's own).
bool changeTook(const ExclusionStatus& s, bool exclude) {
    // An include counts as taken even when a folder or the system still excludes the item. For
    // example, a state of excluded with reason inherited passes. An unknown state never passes.
    if (exclude) return s.state == ExclusionState::excluded;
    return s.state != ExclusionState::unknown && s.reason != ExclusionReason::ownMarker;
}

int changeExclusionCommand(const Cli& cli, const std::string& path, bool exclude) {
    requirePaths({path});
    ExclusionManager manager{TMUtilRunner()};
    // Makes the change, then reads the state back rather than trusting that the tool accepted it.
    exclude ? manager.exclude(hostPathOf(path), cli.stopToken()) : manager.include(hostPathOf(path), cli.stopToken());
    auto statuses = statusesOf(manager, {path}, cli.stopToken());
    printStatuses(cli, statuses);
    // One path was asked about, so the single status returned is the one that decides the exit
    // status.
    const ExclusionStatus& s = statuses.front();
    if (changeTook(s, exclude)) return ExitStatus::done;
    // The tool accepted the request, yet the item is as it was: that is no success.
    std::cout.flush();
    std::cerr << "The backup tool did not " << (exclude ? "exclude " : "remove the exclusion of ") << "\u201C"
              << visible(s.path) << "\u201D; "
              << (s.state == ExclusionState::unknown ? std::string("its state could not be read")
                                                     : "it is still " + std::string(rawValue(s.state)))
              << ".\n";
    return ExitStatus::failed;
}

// ---- storage tree and treemap ------------------------------------------------------------------

// The tree of a cached comparison's changes; `header` receives the comparison itself.
StorageTree loadTree(const Cli& cli, const std::string& comparisonID, Comparison& header) {
    // An empty --db option uses the default database location.
    const std::string& db = cli.options().db;
    BackupStore store(db.empty() ? KestrixDatabase::defaultURL() : db);
    // Resolves a short or partial ID against every cached comparison.
    const std::string id = resolveComparisonID(comparisonID, store.allComparisons());
    // If the store has no header for the ID, the caller's header is left as it was. That is why
    // the callers preset isPartial.
    if (auto found = store.comparison(id)) header = std::move(*found);
    const std::int64_t count = store.changeCount(id);
    // Asks for exactly `count` changes from offset 0, so the tree is built from the whole
    // comparison in one call.
    return StorageTree::build(store.changes(id, std::nullopt, std::nullopt, count, 0));
}

// Gives a folder path one leading slash and no trailing slashes. "Users/a/" becomes "/Users/a",
// while "/" stays as it is because the loop stops at length 1.
std::string folderPath(std::string path) {
    if (path.empty()) return std::string(StorageTree::rootPath);
    if (path.front() != '/') path.insert(path.begin(), '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

int treeCommand(const Cli& cli, const std::string& comparisonID, const std::string& typedPath) {
    Comparison header;
    // Set so that a header the store does not fill still reads as finished to noteUnfinished.
    header.isPartial = false;
    const StorageTree tree = loadTree(cli, comparisonID, header);
    const std::string path = folderPath(typedPath);
    // The root is always available from tree.root(); any other folder may be absent when nothing
    // changed under it.
    const auto node = path == StorageTree::rootPath ? std::optional(tree.root()) : tree.node(path);
    if (!node) throw Error("Nothing changed at " + path + " in this comparison.");
    const auto children = tree.children(path);
    if (cli.options().json) {
        Json list = Json::array();
        for (const auto& c : children) list.push_back(toJson(c));
        Json crumbs = Json::array();
        for (const auto& c : tree.breadcrumb(path)) crumbs.push_back(c.path);
        printJson(Json{{"node", toJson(*node)},
                       {"breadcrumb", crumbs},
                       {"children", list},
                       {"unsizedChildCount", tree.unsizedChildCount(path)}});
        // In every branch, the exit status comes from noteUnfinished on the comparison's header.
        return noteUnfinished(header);
    }
    std::cout << visible(node->path) << " — " << Fmt::size(node->magnitude) << " moved, net " << signedSize(node->netBytes)
              << ", " << groupedNumber(node->changeCount) << " change" << (node->changeCount == 1 ? "" : "s") << "\n";
    if (children.empty()) return noteUnfinished(header);
    Table t({"Name", "Magnitude", "Net", "Changes", "Kind"});
    for (const auto& c : children) {
        t.add({c.name, Fmt::size(c.magnitude), signedSize(c.netBytes), groupedNumber(c.changeCount),
               c.isFile ? "item" : "folder"});
    }
    t.print(std::cout);
    // Children that moved no bytes are still listed in the table, and this line counts them.
    if (auto unsized = tree.unsizedChildCount(path)) {
        std::cout << groupedNumber(unsized) << " of these changed no bytes.\n";
    }
    return noteUnfinished(header);
}

int treemapCommand(const Cli& cli, const std::string& comparisonID, const std::string& typedPath, double width,
                   double height) {
    // Rejects NaN, infinity, zero and negative sizes before the database is opened; --width 0
    // fails here.
    for (const auto& [name, side] : {std::pair{"width", width}, std::pair{"height", height}}) {
        if (!std::isfinite(side) || side <= 0)
            throw Error(std::string("The ") + name + " must be a finite number above 0.");
    }
    Comparison header;
    header.isPartial = false;
    const StorageTree tree = loadTree(cli, comparisonID, header);
    const std::string path = folderPath(typedPath);
    std::vector<TreemapItem> items;
    // Only children with a size are tiled; each magnitude is converted to double for the layout.
    for (const auto& c : tree.sizedChildren(path)) items.push_back({c.path, c.name, static_cast<double>(c.magnitude)});
    const auto tiles = Treemap::layout(items, {0, 0, width, height});
    if (cli.options().json) {
        Json list = Json::array();
        for (const auto& t : tiles) list.push_back(toJson(t));
        printJson(list);
        return noteUnfinished(header);
    }
    Table t({"Label", "Magnitude", "X", "Y", "Width", "Height"});
    // Coordinates are printed with two decimals.
    auto number = [](double d) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f", d);
        return std::string(buffer);
    };
    for (const auto& tile : tiles) {
        // The tile's double value is cast back to a whole byte count for display, dropping any
        // fraction.
        t.add({tile.label, Fmt::size(static_cast<std::int64_t>(tile.value)), number(tile.rect.x), number(tile.rect.y),
               number(tile.rect.width), number(tile.rect.height)});
    }
    t.print(std::cout);
    return noteUnfinished(header);
}

// ---- diagnostics and benchmark -----------------------------------------------------------------

int diagnoseCommand(const Cli& cli, const std::string& into, int depth) {
    // An empty --to passes no folder, leaving the choice to captureDiagnostics. Progress goes
    // through showProgress, so it reaches only a terminal.
    DiagnosticsDump dump = captureDiagnostics(TMUtilRunner(), into.empty() ? std::nullopt : std::optional(into), depth,
                                              showProgress, cli.stopToken());
    if (cli.options().json) printJson(toJson(dump));
    else std::cout << visible(dump.indexText(), true);
    // Succeeds only when every file reached the folder. The "Saved in" line is printed in text
    // mode only.
    if (dump.unsaved.empty()) {
        if (!cli.options().json) std::cout << "\nSaved in " << visible(dump.directory) << "\n";
        return ExitStatus::done;
    }
    // The probes' answers were printed; what did not reach the folder is a failure all the same.
    std::cout.flush();
    std::cerr << dump.unsaved.size() << " of the files could not be saved in " << visible(dump.directory) << ":\n";
    for (const auto& u : dump.unsaved) std::cerr << "  " << visible(u.file) << ": " << visible(u.reason) << "\n";
    return ExitStatus::failed;
}

// Why none of the measurements can be trusted, when none succeeded; nothing otherwise.
std::optional<std::string> allFailed(const std::vector<BenchmarkResult>& results) {
    // No results, or at least one success, gives no failure. When every result failed, the first
    // one's error is quoted, or nothing if it has none.
    if (results.empty() || std::any_of(results.begin(), results.end(), [](const auto& r) { return r.succeeded(); }))
        return std::nullopt;
    return "Every measurement failed; the first: " + results.front().error.value_or("");
}

// Times compares on the listed backups and, when there are at least 14, adds concurrency runs. It
// then writes the report atomically and fails if nothing succeeded or the report could not be
// saved.
int benchCommand(const Cli& cli, int depth, const std::string& to) {
    showProgress("Listing backups…");
    // A listing that fails says why; only a listing that worked can be too short.
    const auto backups = listBackupsOrFail(cli.stopToken());
    if (backups.size() < 2) throw Error("Need at least two backups to benchmark.");
    auto results = CompareBenchmark::propertySets(backups, 3, depth, showProgress, cli.stopToken());
    // Concurrency runs leave out the newest nine backups. With 14 backups, `older` holds 5 and
    // each level uses (14−10)/2 = 2 pairs; with 20 it would be 5, capped at 4.
    if (backups.size() >= 14) {
        const std::vector<std::string> older(backups.begin(), backups.end() - 9);
        const int pairsPerLevel = std::min(static_cast<int>(backups.size() - 10) / 2, 4);
        auto levels = CompareBenchmark::concurrency(older, {1, 4}, pairsPerLevel, CompareOptions::fast(depth), showProgress,
                                                    cli.stopToken());
        results.insert(results.end(), levels.begin(), levels.end());
    }
    // A stop during the runs ends the command before any report is written.
    if (cli.stopToken().stop_requested()) throw Cancelled();
    const std::string report = CompareBenchmark::report(results);
    // Saved as the application saves it.
    const std::filesystem::path folder = to.empty() ? std::filesystem::path(defaultDiagnosticsFolder()) : std::filesystem::path(to);
    const std::filesystem::path file = folder / "benchmark.txt";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Not saved if the folder could not be created or the atomic write failed.
    const bool saved = !ec && writeFileAtomically(file.string(), report);
    // Uses the folder error if there was one, otherwise errno as left by the write; the text is
    // shown only when saving failed.
    const std::string unsavedReason = ec ? ec.message() : std::system_category().message(errno);
    if (cli.options().json) {
        Json list = Json::array();
        for (const auto& r : results) list.push_back(toJson(r));
        printJson(Json{{"results", list}, {"report", saved ? Json(file.string()) : Json(nullptr)}});
    } else {
        std::cout << visible(report, true);
        if (saved) std::cout << "Saved as " << visible(file.string()) << "\n";
    }
    const auto failure = allFailed(results);
    // Success needs both a saved report and at least one measurement that did not fail.
    if (saved && !failure) return ExitStatus::done;
    std::cout.flush();
    if (!saved) std::cerr << "The report could not be saved as " << visible(file.string()) << ": " << visible(unsavedReason) << "\n";
    if (failure) std::cerr << visible(*failure, true) << "\n";
    return ExitStatus::failed;
}

}  // namespace

// Each command's option values live in shared pointers held by its callback, so the parser's
// bindings outlive this function. `cli` is captured by reference and must outlive the commands.
void addFileToolsCommands(Cli& cli) {
    {
        auto path = std::make_shared<std::string>();
        auto volume = std::make_shared<std::string>();
        auto all = std::make_shared<bool>(false);
        auto* c = cli.addCommand("history", "Every distinct version of a file in the backups, newest first, and the backups that hold each",
                                 [&cli, path, volume, all] { return historyCommand(cli, *path, *volume, *all); });
        c->add_flag("--all", *all, "List every backup holding a version, not only the newest five");
        c->add_option("PATH", *path, "The file's path on the Mac, such as ~/notes.txt (relative to the working folder)")->required();
        c->add_option("--volume", *volume, "The volume folder inside each backup (default: each backup's first)");
    }
    {
        auto path = std::make_shared<std::string>();
        auto root = std::make_shared<std::string>();
        auto to = std::make_shared<std::string>();
        auto volume = std::make_shared<std::string>();
        auto force = std::make_shared<bool>(false);
        auto* c = cli.addCommand("export-version", "Copy one backup's version of a file out of the backup",
                                 [&cli, path, root, to, volume, force] {
                                     return exportCommand(cli, *path, *root, *to, *volume, *force);
                                 });
        c->add_flag("--force", *force, "Replace a file already at the destination (a folder is never replaced)");
        c->add_option("PATH", *path, "The file's path on the Mac")->required();
        c->add_option("--from-backup", *root, "The backup holding the version: a stamp as history shows it, latest~N, a date or a root")->required();
        c->add_option("--to", *to, "Where the copy goes: a new name, or a folder, which receives the copy under the item's own name (an item already there is kept unless --force)")->required();
        c->add_option("--volume", *volume, "The volume folder inside the backup (default: its first)");
    }
    {
        auto paths = std::make_shared<std::vector<std::string>>();
        auto* c = cli.addCommand("exclusions", "Whether items are backed up, and why excluded ones are excluded",
                                 [&cli, paths] { return exclusionsCommand(cli, *paths); });
        c->add_option("PATH", *paths, "Files or folders (relative to the working folder)")->required();
    }
    // One registration body serves both commands; `exclude` is captured by value to tell them
    // apart.
    for (bool exclude : {true, false}) {
        auto path = std::make_shared<std::string>();
        auto* c = cli.addCommand(exclude ? "exclude" : "include",
                                 exclude ? "Exclude an item from backups (marks the item itself)"
                                         : "Remove an item's own exclusion from backups",
                                 [&cli, path, exclude] { return changeExclusionCommand(cli, *path, exclude); });
        c->add_option("PATH", *path, "A file or folder")->required();
    }
    {
        auto id = std::make_shared<std::string>();
        auto path = std::make_shared<std::string>();
        auto* c = cli.addCommand("tree", "Where a cached comparison's changed bytes lie: a folder's children, largest first",
                                 [&cli, id, path] { return treeCommand(cli, *id, *path); });
        c->add_option("ID", *id, "The comparison's short ID (or its first digits)")->required();
        c->add_option("PATH", *path, "The folder to list (default: /)");
    }
    {
        auto id = std::make_shared<std::string>();
        auto path = std::make_shared<std::string>();
        auto width = std::make_shared<double>(0);
        auto height = std::make_shared<double>(0);
        auto* c = cli.addCommand("treemap", "Tiles for a folder's changed children, each sized by its bytes",
                                 [&cli, id, path, width, height] { return treemapCommand(cli, *id, *path, *width, *height); });
        c->add_option("ID", *id, "The comparison's short ID (or its first digits)")->required();
        c->add_option("PATH", *path, "The folder to tile (default: /)");
        c->add_option("--width", *width, "Width of the area to fill")->required();
        c->add_option("--height", *height, "Height of the area to fill")->required();
    }
    {
        auto into = std::make_shared<std::string>();
        auto depth = std::make_shared<int>(3);
        auto* c = cli.addCommand("diagnose", "Save the backup tool's raw answers into a folder with an index",
                                 [&cli, into, depth] { return diagnoseCommand(cli, *into, *depth); });
        c->add_option("--to", *into, "The folder (default: Kestrix Diagnostics on the Desktop)")->type_name("DIR");
        c->add_option("--depth", *depth, "Depth of the comparison of the last two backups")->capture_default_str();
    }
    {
        auto depth = std::make_shared<int>(4);
        auto to = std::make_shared<std::string>();
        auto* c = cli.addCommand("bench", "Time the backup tool's compare under different choices; saves benchmark.txt",
                                 [&cli, depth, to] { return benchCommand(cli, *depth, *to); });
        c->add_option("--to", *to, "The folder for benchmark.txt (default: Kestrix Diagnostics on the Desktop)")->type_name("DIR");
        c->add_option("--depth", *depth, "Compare depth")->capture_default_str();
    }
}

}  // namespace kestrix::cli
