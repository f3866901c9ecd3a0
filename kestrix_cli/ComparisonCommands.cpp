// Commands over the comparison engine and its cache: compare, list, query, search, back-fill and
// forget comparisons.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/ChangeExport.h"
#include "KestrixKit/Comparison/ChangeRecordJson.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Comparison/PathSearch.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Text/TextTrim.h"
#include "kestrix_cli/BackupNames.h"
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/Records.h"
#include "kestrix_cli/Terminal.h"

namespace kestrix::cli {

namespace {


std::shared_ptr<BackupStore> openStore(const Cli& cli) {
    const std::string& db = cli.options().db;
    return std::make_shared<BackupStore>(db.empty() ? KestrixDatabase::defaultURL() : db);
}

// Three states come from two fields: not partial is finished; partial with no completion time is
// still running; partial with a completion time ended early, with its error message appended, or
// nothing after the colon when there is none.
std::string state(const Comparison& c) {
    if (!c.isPartial) return "finished";
    if (!c.completedAt) return "running";
    return "ended early: " + c.errorMessage.value_or("");
}

// A header-less table of label and value pairs; long_ shows the full backup roots instead of their
// stamps, and a stored depth of 0 is how an unlimited comparison is recorded.
void printHeader(const Comparison& c, bool long_) {
    Table t;
    t.add({"ID", shortID(c.id)});
    t.add({"From", long_ ? c.fromPath : stampOfRoot(c.fromPath)});
    t.add({"To", long_ ? c.toPath : stampOfRoot(c.toPath)});
    t.add({"Depth", c.depth == 0 ? "unlimited" : std::to_string(c.depth)});
    t.add({"Started", localDate(c.startedAt)});
    t.add({"State", state(c)});
    t.add({"Added", groupedNumber(c.addedCount)});
    t.add({"Removed", groupedNumber(c.removedCount)});
    t.add({"Modified", groupedNumber(c.modifiedCount)});
    t.add({"Net size", c.netBytesFormatted()});
    t.print(std::cout);
}

// The final return is reached only if kind holds a value outside the three enumerators.
Terminal::Colour kindColour(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::added: return Terminal::Colour::green;
        case ChangeKind::removed: return Terminal::Colour::red;
        case ChangeKind::modified: return Terminal::Colour::yellow;
    }
    return Terminal::Colour::none;
}

// Folders show "folder" in place of a size; the colour goes to the Kind cell, the table's default
// coloured cell 0.
void printChanges(const std::vector<ChangeRecord>& changes) {
    Table t({"Kind", "Size", "Change", "Path"});
    for (const auto& r : changes)
        t.add({std::string(storedText(r.kind)), r.isDirectory ? "folder" : Fmt::size(r.size), signedSize(r.sizeDelta), r.path},
              kindColour(r.kind));
    t.print(std::cout);
}

// Under a page of changes: where the page lies in the whole, and how to see more or deeper.
void printPageFooter(const Comparison& c, std::size_t shown, std::int64_t offset, std::int64_t total) {
    // end is one past the last row shown. With offset 100, 100 rows shown and 250 in total, the
    // footer reads "Showing 101–200 of 250" and suggests --offset 200. A first page that holds
    // every row prints no range line, and neither does an empty page past the end (offset 300,
    // total 250).
    const std::int64_t end = offset + static_cast<std::int64_t>(shown);
    if (end < total || (offset > 0 && shown > 0)) {
        std::cout << "Showing " << groupedNumber(offset + (shown ? 1 : 0)) << "\u2013" << groupedNumber(end) << " of "
                  << groupedNumber(total) << " changes (--limit/--offset).\n";
        if (end < total) std::cout << "Next: kestrix-cli changes " << shortID(c.id) << " --offset " << end << "\n";
    }
    // A limited-depth comparison reports a changed folder at its deepest level instead of the
    // changes inside it, so the footer offers the unlimited rerun with the same two stamps.
    if (c.depth != 0) {
        std::cout << "Compared " << c.depth << " level" << (c.depth == 1 ? "" : "s")
                  << " deep: a changed folder there stands for every change in it.\n"
                  << "Deeper changes: kestrix-cli compare " << stampOfRoot(c.fromPath) << " " << stampOfRoot(c.toPath)
                  << " --unlimited\n";
    }
}

// Generic over any list whose items have a toJson overload; the overloads for Comparison,
// ChangeRecord and DirectoryRollup are defined at the end of this file.
Json array(const auto& list) {
    Json a = Json::array();
    for (const auto& item : list) a.push_back(toJson(item));
    return a;
}

// How many changes compare prints after its header.
constexpr std::int64_t kPreviewSize = 20;
// A listing's page when no --limit is given; an export (--format) takes every change instead.
constexpr std::int64_t defaultChangesLimit = 100;

// The two backups to compare: as named; without names the last two, with one name that one and
// the latest.
std::pair<std::string, std::string> chooseBackups(const Cli& cli, std::string from, std::string to) {
    // Backups are listed through the tool with the stop token, so a stop request also reaches this
    // listing. With no names, the last two roots in the order roots() gives are used, the earlier
    // one as FROM; fewer than two roots is an error that says whether there is one or none.
    BackupNames names([&cli] { return TMUtilRunner().backupPaths(cli.stopToken()); });
    if (from.empty()) {
        const auto& roots = names.roots();
        if (roots.size() < 2) throw Error("Comparing needs two backups; there " + std::string(roots.size() == 1 ? "is one." : "are none."));
        return {roots[roots.size() - 2], roots.back()};
    }
    // "latest" is left for resolve() to interpret like any other typed name.
    if (to.empty()) to = "latest";
    std::pair<std::string, std::string> chosen;
    // Both names go through the same loop, each writing through a pointer into its half of the
    // pair; a note from resolve() is printed on standard error and the run goes on.
    for (auto [name, root] : {std::pair{&from, &chosen.first}, std::pair{&to, &chosen.second}}) {
        auto c = names.resolve(*name);
        if (!c.note.empty()) std::cerr << visible(c.note) << "\n";
        *root = std::move(c.root);
    }
    return chosen;
}

int compareCommand(const Cli& cli, const std::string& fromName, const std::string& toName, int depth, bool unlimited,
                   bool xattrs, bool noCache, bool long_) {
    const auto [from, to] = chooseBackups(cli, fromName, toName);
    // Backup roots are absolute; anything else (a text beginning with "-" above all) would reach
    // the tool as something other than a path.
    for (const std::string& root : {from, to}) {
        if (root.empty() || root.front() != '/')
            throw Error("A backup root must be an absolute path, not \u201C" + root + "\u201D.");
    }
    // The store is opened only after both roots have passed the check above.
    auto store = openStore(cli);
    DiffEngine engine(TMUtilRunner(), store, DiffEngine::defaultBatchSize);
    ProgressLine line;
    // Each engine phase replaces the one status line: bytes received while the tool runs, then
    // reading, then storing with counts; any other progress value clears the line.
    auto progress = [&](const DiffEngine::Progress& p) {
        if (auto* r = std::get_if<DiffEngine::Running>(&p)) {
            line.show("Running tmutil compare\u2026 " + Fmt::size(r->bytesReceived) + " received");
        } else if (std::holds_alternative<DiffEngine::Decoding>(p)) {
            line.show("Reading results\u2026");
        } else if (auto* s = std::get_if<DiffEngine::Storing>(&p)) {
            line.show("Storing " + groupedNumber(s->done) + " of " + groupedNumber(s->total) + "\u2026");
        } else {
            line.clear();
        }
    };
    // noCache is inverted here, so the engine may reuse a finished cached comparison unless
    // --no-cache was given.
    Comparison c = engine.compare(from, to, CompareOptions::fromFlags(depth, unlimited, xattrs), !noCache, progress,
                                  cli.stopToken());
    // The progress line is cleared before any output so its text is not left mixed with the header
    // or the JSON.
    line.clear();
    // JSON output carries only the comparison record, not the preview rows.
    if (cli.options().json) {
        printJson(toJson(c));
        return 0;
    }
    printHeader(c, long_);
    // The preview has no kind or search filter: the first kPreviewSize changes from offset 0.
    const auto preview = store->changes(c.id, std::nullopt, std::nullopt, kPreviewSize, 0);
    if (!preview.empty()) {
        std::cout << "\n";
        printChanges(preview);
    }
    // The total is the whole change count, so the footer can say how many rows lie beyond the
    // preview and give the command for the next page.
    printPageFooter(c, preview.size(), 0, store->changeCount(c.id));
    return 0;
}

}  // namespace

// The rows are printed before this is called; only the note on standard error and the exit status
// say that they are incomplete.
int noteUnfinished(const Comparison& c) {
    if (!c.isPartial) return ExitStatus::done;
    if (!c.completedAt) {
        std::cerr << "Comparison " << shortID(c.id) << " is still running: these are the changes stored so far.\n";
    } else {
        std::cerr << "Comparison " << shortID(c.id) << " ended early ("
                  << visible(c.errorMessage.value_or("no reason given")) << "): these are only the changes stored "
                  << "before it stopped.\n";
    }
    return ExitStatus::failed;
}

namespace {

// Lists every cached comparison in the order allComparisons() returns; an empty cache still exits
// 0 in both output modes.
int comparisonsCommand(const Cli& cli) {
    auto all = openStore(cli)->allComparisons();
    if (cli.options().json) {
        printJson(array(all));
        return 0;
    }
    if (all.empty()) {
        std::cout << "No comparisons are cached.\n";
        return 0;
    }
    Table t({"ID", "From", "To", "Changes", "Net size", "State"});
    for (const auto& c : all)
        t.add({shortID(c.id), stampOfRoot(c.fromPath), stampOfRoot(c.toPath), groupedNumber(c.totalChanges()),
               c.netBytesFormatted(), state(c)});
    t.print(std::cout);
    return 0;
}

// The comparison named by its key or short ID.
Comparison existing(BackupStore& store, const std::string& name) {
    // The typed name is matched against every cached comparison to find the full ID; when no
    // stored comparison has the resolved ID, the error quotes the name as the user typed it.
    auto c = store.comparison(resolveComparisonID(name, store.allComparisons()));
    if (!c) throw Error("No comparison has the ID \u201C" + name + "\u201D.");
    return *c;
}

// Nothing was found in the cache: exit 1 as grep does, and say when the cache is simply empty.
int nothingFound(BackupStore& store, const std::string& what) {
    // An empty cache gets a hint on how to fill it instead of the caller's message; that message
    // is passed through visible() with its line breaks kept.
    if (store.allComparisons().empty()) {
        std::cerr << "The cache holds no comparisons yet; kestrix-cli backfill fills it (or compare two backups).\n";
    } else {
        std::cerr << visible(what, true) << "\n";
    }
    return ExitStatus::failed;
}

int changesCommand(const Cli& cli, const std::string& id, const std::vector<std::string>& kindTexts,
                   const std::optional<std::string>& search, std::optional<std::int64_t> limit, std::int64_t offset,
                   const std::string& formatText) {
    auto store = openStore(cli);
    const Comparison c = existing(*store, id);
    std::optional<std::set<ChangeKind>> kinds;
    if (!kindTexts.empty()) {
        kinds.emplace();
        // The --kind option's IsMember check lets only "added", "removed" or "modified" through,
        // which the dereference of the parsed kind relies on.
        for (const auto& k : kindTexts) kinds->insert(*changeKindFromStoredText(k));
    }
    // When --format names a format, the changes are exported and the table, JSON and footer paths
    // below are skipped.
    if (const auto format = changeExportFormat(formatText)) {
        // An export is the whole list unless a limit is asked for; standard output carries the
        // changes only, so notes go to standard error.
        const auto changes = store->changes(c.id, kinds, search, limit.value_or(store->changeCount(c.id)), offset);
        ChangeExportWriter writer(std::cout, *format);
        for (const auto& change : changes) writer.add(change);
        writer.finish();
        // Standard output is flushed before noteUnfinished writes to standard error, so the
        // exported rows are written out ahead of the note.
        std::cout.flush();
        return noteUnfinished(c);
    }
    auto changes = store->changes(c.id, kinds, search, limit.value_or(defaultChangesLimit), offset);
    if (cli.options().json) {
        printJson(array(changes));
        return noteUnfinished(c);
    }
    printChanges(changes);
    // A search that trims to nothing counts as no filter. With a filter, the total is counted by
    // fetching every matching row from offset 0: for 5,000 changes of which 1,200 are added,
    // --kind added gives "Showing 1–100 of 1,200".
    const bool filtered = kinds || (search && !trimmedHorizontally(*search).empty());
    const std::int64_t total = filtered ? static_cast<std::int64_t>(store->changes(c.id, kinds, search, store->changeCount(c.id), 0).size())
                                        : store->changeCount(c.id);
    printPageFooter(c, changes.size(), offset, total);
    return noteUnfinished(c);
}

// Folders come back as store->rollups() orders them, at most limit of them; the exit status still
// reports whether the comparison finished.
int rollupsCommand(const Cli& cli, const std::string& id, std::int64_t limit) {
    auto store = openStore(cli);
    const Comparison c = existing(*store, id);
    auto rollups = store->rollups(c.id, limit);
    if (cli.options().json) {
        printJson(array(rollups));
        return noteUnfinished(c);
    }
    Table t({"Changes", "Net size", "Folder"});
    for (const auto& r : rollups) t.add({groupedNumber(r.changeCount), signedSize(r.bytesDelta), r.path});
    t.print(std::cout);
    return noteUnfinished(c);
}

// The window's search, in text: each path found, newest change first, with every comparison that
// changed it; in JSON one object per change, in the same order, each change's fields with the
// two backups it changed between and its effect on the size.
int searchCommand(const Cli& cli, const std::string& query, std::int64_t limit) {
    // changes counts change rows, not paths; it is compared with limit below to decide whether to
    // print the --limit hint.
    auto store = openStore(cli);
    const auto found = PathSearch::find(*store, query, limit);
    std::int64_t changes = 0;
    if (cli.options().json) {
        Json a = Json::array();
        for (const auto& result : found) {
            for (const auto& entry : result.entries) {
                Json change = toJson(entry.change);
                change["fromPath"] = entry.comparison.fromPath;
                change["toPath"] = entry.comparison.toPath;
                change["fromDate"] = jsonDate(entry.comparison.fromDate);
                change["toDate"] = jsonDate(entry.comparison.toDate);
                change["sizeChange"] = jsonOptional(entry.sizeChange());
                a.push_back(std::move(change));
                ++changes;
            }
        }
        printJson(a);
    } else {
        for (const auto& result : found) {
            // Each path is printed on its own line, followed by a table of its changes whose first
            // cell is indented by two spaces to sit under it.
            std::cout << visible(result.path, false) << "\n";
            Table t;
            for (const auto& entry : result.entries) {
                const Comparison& c = entry.comparison;
                t.add({"  " + std::string(storedText(entry.change.kind)), signedSize(entry.sizeChange()),
                       stampOfRoot(c.fromPath) + " \u2192 " + stampOfRoot(c.toPath), shortID(c.id)},
                      kindColour(entry.change.kind));
                ++changes;
            }
            t.print(std::cout);
        }
    }
    // The emptiness check comes after printing, so JSON mode writes an empty array before the note
    // and exit status 1.
    if (found.empty()) return nothingFound(*store, "No cached change has a path matching \u201C" + query + "\u201D.");
    // The hint appears only when the counted change rows equal limit exactly, and never in JSON
    // mode.
    if (!cli.options().json && changes == limit) std::cout << "Showing the first " << limit << " (--limit for more).\n";
    return 0;
}

// Rows come in the order store->history() returns them; JSON pairs each comparison with its change
// for that path.
int historyCommand(const Cli& cli, const std::string& path) {
    auto store = openStore(cli);
    auto pairs = store->history(path);
    if (cli.options().json) {
        Json a = Json::array();
        for (const auto& [c, r] : pairs) a.push_back({{"comparison", toJson(c)}, {"change", toJson(r)}});
        printJson(a);
    } else {
        Table t({"Backup", "Kind", "Size", "Change", "Comparison"});
        // Colour goes to cell 1, the Kind column, because the first column here is the backup.
        for (const auto& [c, r] : pairs)
            t.add({stampOfRoot(c.toPath), std::string(storedText(r.kind)), r.isDirectory ? "folder" : Fmt::size(r.size),
                   signedSize(r.sizeDelta), shortID(c.id)},
                  kindColour(r.kind), 1);
        if (!pairs.empty()) t.print(std::cout);
    }
    // Both output modes exit 1 when no comparison changed the path; the text mode prints no empty
    // table first.
    if (pairs.empty()) return nothingFound(*store, "No cached comparison changed " + path + ".");
    return 0;
}

// Why pairs of a back-fill failed: each failed pair is recorded as ended early with the tool's
// own message.
std::vector<std::string> failureReasons(BackupStore& store, const std::vector<std::string>& roots,
                                        const CompareOptions& options) {
    // Walks adjacent pairs from the newest down: for roots A, B, C it checks (B, C), then (A, B).
    // Each ID is rebuilt from the two roots and the options' cache key, so options must be the
    // ones the back-fill ran with. Pairs that are missing, finished, or ended early without a
    // message are skipped; each reason is labelled with the newer root's last path component.
    std::vector<std::string> reasons;
    for (std::size_t i = roots.size(); i-- > 1;) {
        auto c = store.comparison(Comparison::makeID(roots[i - 1], roots[i], options.cacheKey()));
        if (!c || !c->isPartial || !c->errorMessage) continue;
        reasons.push_back(ChangeRecord::lastPathComponent(roots[i]) + ": " + *c->errorMessage);
    }
    return reasons;
}

int backfillCommand(const Cli& cli, int concurrency, bool quiet) {
    auto store = openStore(cli);
    // The same runner lists the backups here and runs the comparisons in the engine below.
    const TMUtilRunner runner;
    // Listed here as well, so that a listing that fails is reported with the tool's message
    // rather than read as "nothing to compare".
    const auto roots = runner.backupPaths(cli.stopToken());
    DiffEngine engine(runner, store, DiffEngine::defaultBatchSize);
    // Guards failed, total and the progress line against progress calls made while several pairs
    // are compared at once.
    std::mutex mutex;
    std::int64_t failed = 0, total = 0;
    ProgressLine line(quiet);
    auto progress = [&](const DiffEngine::BackfillProgress& p) {
        std::lock_guard lock(mutex);
        // The largest failure count seen is kept, so a report carrying a smaller count cannot
        // lower it.
        failed = std::max(failed, p.failed);
        total = p.total;
        line.show("Comparing " + std::to_string(p.completed) + " of " + std::to_string(p.total) + " pairs (" +
                  std::to_string(p.skipped) + " cached, " + std::to_string(p.failed) + " failed)\u2026 " +
                  visible(p.currentLabel));
    };
    const CompareOptions options = CompareOptions::fast();
    auto results = engine.backfillAdjacentPairs(concurrency, options, progress, cli.stopToken());
    line.clear();
    // After a stop request, no table is printed: Cancelled is thrown once the progress line is
    // cleared.
    if (cli.stopToken().stop_requested()) throw Cancelled();
    if (cli.options().json) {
        printJson(array(results));
    } else {
        Table t({"ID", "From", "To", "Changes", "Net size", "State"});
        for (const auto& c : results)
            t.add({shortID(c.id), stampOfRoot(c.fromPath), stampOfRoot(c.toPath), groupedNumber(c.totalChanges()),
                   c.netBytesFormatted(), state(c)});
        t.print(std::cout);
    }
    // The results table is printed even when pairs failed; the failures then go to standard error,
    // followed by exit status 1.
    if (failed == 0) return 0;
    std::cerr << failed << " of " << total << " pairs could not be compared:\n";
    for (const auto& reason : failureReasons(*store, roots, options)) std::cerr << "  " << visible(reason) << "\n";
    return 1;
}

// The comparison is looked up before deletion, so an unknown ID fails with nothing deleted, and
// the JSON printed is the record as it stood before it was forgotten.
int forgetCommand(const Cli& cli, const std::string& id) {
    auto store = openStore(cli);
    const Comparison c = existing(*store, id);
    store->deleteComparison(c.id);
    if (cli.options().json) printJson(toJson(c));
    else std::cout << "Forgot comparison " << shortID(c.id) << ".\n";
    return 0;
}

}  // namespace

// Optional dates and the error message become null when absent; startedAt is always ISO text, and
// the totals and net bytes are computed from the counts.
Json toJson(const Comparison& c) {
    return Json{{"id", c.id},
                {"fromPath", c.fromPath},
                {"toPath", c.toPath},
                {"fromDate", jsonDate(c.fromDate)},
                {"toDate", jsonDate(c.toDate)},
                {"depth", c.depth},
                {"startedAt", isoDate(c.startedAt)},
                {"completedAt", jsonDate(c.completedAt)},
                {"isPartial", c.isPartial},
                {"errorMessage", jsonOptional(c.errorMessage)},
                {"addedCount", c.addedCount},
                {"removedCount", c.removedCount},
                {"modifiedCount", c.modifiedCount},
                {"bytesAdded", c.bytesAdded},
                {"bytesRemoved", c.bytesRemoved},
                {"totalChanges", c.totalChanges()},
                {"netBytes", c.netBytes()}};
}

Json toJson(const ChangeRecord& r) { return changeJson(r); }

Json toJson(const DirectoryRollup& r) {
    return Json{{"path", r.path}, {"changeCount", r.changeCount}, {"bytesDelta", r.bytesDelta}};
}

// One Arguments object, held by a shared pointer that every action captures, outlives this
// function and receives whatever the chosen command parses. cli is captured by reference, so it
// must outlive the parse and the run.
void addComparisonCommands(Cli& cli) {
    struct Arguments {
        std::string from, to, id, query, path;
        // Default depth 3 matches the help text. --depth accepts 1 to 1,000,000, so the stored
        // depth 0 of an unlimited comparison can be asked for only with --unlimited.
        int depth = 3;
        bool unlimited = false, xattrs = false, noCache = false, long_ = false, quiet = false;
        std::vector<std::string> kinds;
        std::optional<std::string> search;
        std::int64_t limit = 0, offset = 0;
        std::optional<std::int64_t> changesLimit;
        std::string format;
        int concurrency = 2;
    };
    auto a = std::make_shared<Arguments>();

    auto* compare = cli.addCommand("compare", "Compare two backups (older, newer; default: the last two), cache the result and show its first changes", [&cli, a] {
        return compareCommand(cli, a->from, a->to, a->depth, a->unlimited, a->xattrs, a->noCache, a->long_);
    });
    compare->add_option("FROM", a->from, "The older backup: a stamp, latest~N, a date or a root");
    compare->add_option("TO", a->to, "The newer backup (default: latest)");
    compare->add_flag("--long", a->long_, "Show the backups' full roots");
    auto* depth = compare->add_option("--depth", a->depth, "How many levels to descend (default 3)")
                      ->check(CLI::Range(1, 1'000'000));
    // Giving both --unlimited and --depth is rejected when the command line is parsed.
    compare->add_flag("--unlimited", a->unlimited, "Descend without a depth limit")->excludes(depth);
    compare->add_flag("--xattrs", a->xattrs, "Also compare extended attributes and ownership");
    compare->add_flag("--no-cache", a->noCache, "Run the comparison even when a finished one is cached");

    cli.addCommand("comparisons", "List the cached comparisons", [&cli] { return comparisonsCommand(cli); });

    auto* changes = cli.addCommand("changes", "List the changes of a cached comparison", [&cli, a] {
        return changesCommand(cli, a->id, a->kinds, a->search, a->changesLimit, a->offset, a->format);
    });
    // The ID is required here and passes through existing(), which matches a short ID or prefix
    // against the cache.
    changes->add_option("ID", a->id, "The comparison's short ID (or its first digits)")->required();
    changes->add_option("--kind", a->kinds, "Only changes of this kind (repeatable)")
        ->check(CLI::IsMember({"added", "removed", "modified"}));
    changes->add_option("--search", a->search, "Only paths containing this text (% and _ are wildcards)");
    changes->add_option("--limit", a->changesLimit,
                        "At most this many changes (default 100, or all with --format)");
    changes->add_option("--format", a->format,
                        "Print only the changes, as csv (RFC 4180) or json")
        ->check(CLI::IsMember({"csv", "json"}));
    // Paging starts at the first change unless --offset says otherwise; printPageFooter's Next
    // line supplies the following offset.
    changes->add_option("--offset", a->offset, "Skip this many changes first")->default_val(0);

    auto* rollups = cli.addCommand("rollups", "Folders of a cached comparison by the bytes their changes moved",
                                   [&cli, a] { return rollupsCommand(cli, a->id, a->limit); });
    rollups->add_option("ID", a->id, "The comparison's short ID (or its first digits)")->required();
    rollups->add_option("--limit", a->limit, "At most this many folders")->default_val(20);

    auto* search = cli.addCommand("search", "Find changed paths in every cached comparison by word prefixes",
                                  [&cli, a] { return searchCommand(cli, a->query, a->limit); });
    search->add_option("QUERY", a->query, "Words that must each begin a part of the path")->required();
    search->add_option("--limit", a->limit, "At most this many paths")->default_val(50);

    auto* history = cli.addCommand("path-history", "Every cached change of one path, newest backup first",
                                   [&cli, a] { return historyCommand(cli, a->path); });
    history->add_option("PATH", a->path, "The path as the changes list shows it")->required();

    auto* backfill = cli.addCommand("backfill", "Compare every pair of consecutive backups not yet cached",
                                    [&cli, a] { return backfillCommand(cli, a->concurrency, a->quiet); });
    // Two pairs are compared at once unless --concurrency is given.
    backfill->add_option("--concurrency", a->concurrency, "Pairs compared at once")->default_val(2);
    backfill->add_flag("-q,--quiet", a->quiet, "Draw no progress");

    auto* forget = cli.addCommand("forget", "Delete a cached comparison and its changes",
                                  [&cli, a] { return forgetCommand(cli, a->id); });
    forget->add_option("ID", a->id, "The comparison's short ID (or its first digits)")->required();
}

}  // namespace kestrix::cli
