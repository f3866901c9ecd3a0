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
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Insight/Fmt.h"
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/Records.h"

namespace kestrix::cli {

namespace {


std::shared_ptr<BackupStore> openStore(const Cli& cli) {
    const std::string& db = cli.options().db;
    return std::make_shared<BackupStore>(db.empty() ? KestrixDatabase::defaultURL() : db);
}

std::string state(const Comparison& c) {
    if (!c.isPartial) return "finished";
    if (!c.completedAt) return "running";
    return "ended early: " + c.errorMessage.value_or("");
}

void printHeader(const Comparison& c) {
    Table t;
    t.add({"ID", c.id});
    t.add({"From", c.fromPath});
    t.add({"To", c.toPath});
    t.add({"Depth", c.depth == 0 ? "unlimited" : std::to_string(c.depth)});
    t.add({"Started", localDate(c.startedAt)});
    t.add({"State", state(c)});
    t.add({"Added", groupedNumber(c.addedCount)});
    t.add({"Removed", groupedNumber(c.removedCount)});
    t.add({"Modified", groupedNumber(c.modifiedCount)});
    t.add({"Net size", c.netBytesFormatted()});
    t.print(std::cout);
}

void printChanges(const std::vector<ChangeRecord>& changes) {
    Table t({"Kind", "Size", "Change", "Path"});
    for (const auto& r : changes)
        t.add({std::string(storedText(r.kind)), r.isDirectory ? "folder" : Fmt::size(r.size), signedSize(r.sizeDelta), r.path});
    t.print(std::cout);
}

Json array(const auto& list) {
    Json a = Json::array();
    for (const auto& item : list) a.push_back(toJson(item));
    return a;
}

// One line on standard error, rewritten in place; only on a terminal.
class ProgressLine {
public:
    ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() { clear(); }
    void show(const std::string& text) {
        if (!enabled_) return;
        std::cerr << "\r\033[K" << text << std::flush;
        shown_ = true;
    }
    void clear() {
        if (shown_) std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

int compareCommand(const Cli& cli, const std::string& from, const std::string& to, int depth, bool unlimited,
                   bool xattrs, bool noCache) {
    // Backup roots are absolute; anything else (a text beginning with "-" above all) would reach
    // the tool as something other than a path.
    for (const std::string& root : {from, to}) {
        if (root.empty() || root.front() != '/')
            throw Error("A backup root must be an absolute path, not \u201C" + root + "\u201D.");
    }
    auto store = openStore(cli);
    DiffEngine engine(TMUtilRunner(), store, DiffEngine::defaultBatchSize);
    ProgressLine line;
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
    Comparison c = engine.compare(from, to, CompareOptions::fromFlags(depth, unlimited, xattrs), !noCache, progress,
                                  cli.stopToken());
    line.clear();
    if (cli.options().json) printJson(toJson(c));
    else printHeader(c);
    return 0;
}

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
    Table t({"Started", "State", "Changes", "Net size", "ID"});
    for (const auto& c : all)
        t.add({localDate(c.startedAt), state(c), groupedNumber(c.totalChanges()), c.netBytesFormatted(), c.id});
    t.print(std::cout);
    return 0;
}

Comparison existing(BackupStore& store, const std::string& id) {
    auto c = store.comparison(id);
    if (!c) throw Error("No comparison has the ID \u201C" + id + "\u201D.");
    return *c;
}

int changesCommand(const Cli& cli, const std::string& id, const std::vector<std::string>& kindTexts,
                   const std::optional<std::string>& search, std::int64_t limit, std::int64_t offset) {
    auto store = openStore(cli);
    existing(*store, id);
    std::optional<std::set<ChangeKind>> kinds;
    if (!kindTexts.empty()) {
        kinds.emplace();
        for (const auto& k : kindTexts) kinds->insert(*changeKindFromStoredText(k));
    }
    auto changes = store->changes(id, kinds, search, limit, offset);
    if (cli.options().json) printJson(array(changes));
    else printChanges(changes);
    return 0;
}

int rollupsCommand(const Cli& cli, const std::string& id, std::int64_t limit) {
    auto store = openStore(cli);
    existing(*store, id);
    auto rollups = store->rollups(id, limit);
    if (cli.options().json) {
        printJson(array(rollups));
        return 0;
    }
    Table t({"Changes", "Net size", "Folder"});
    for (const auto& r : rollups) t.add({groupedNumber(r.changeCount), signedSize(r.bytesDelta), r.path});
    t.print(std::cout);
    return 0;
}

int searchCommand(const Cli& cli, const std::string& query, std::int64_t limit) {
    auto found = openStore(cli)->searchPaths(query, limit);
    if (cli.options().json) printJson(array(found));
    else printChanges(found);
    return 0;
}

int historyCommand(const Cli& cli, const std::string& path) {
    auto pairs = openStore(cli)->history(path);
    if (cli.options().json) {
        Json a = Json::array();
        for (const auto& [c, r] : pairs) a.push_back({{"comparison", toJson(c)}, {"change", toJson(r)}});
        printJson(a);
        return 0;
    }
    Table t({"Backup", "Kind", "Size", "Change", "Comparison"});
    for (const auto& [c, r] : pairs)
        t.add({c.toDate ? localDate(*c.toDate) : std::string(Fmt::unknownValue), std::string(storedText(r.kind)),
               r.isDirectory ? "folder" : Fmt::size(r.size), signedSize(r.sizeDelta), c.id});
    t.print(std::cout);
    return 0;
}

// Why pairs of a back-fill failed: each failed pair is recorded as ended early with the tool's
// own message.
std::vector<std::string> failureReasons(BackupStore& store, const std::vector<std::string>& roots,
                                        const CompareOptions& options) {
    std::vector<std::string> reasons;
    for (std::size_t i = roots.size(); i-- > 1;) {
        auto c = store.comparison(Comparison::makeID(roots[i - 1], roots[i], options.cacheKey()));
        if (!c || !c->isPartial || !c->errorMessage) continue;
        reasons.push_back(ChangeRecord::lastPathComponent(roots[i]) + ": " + *c->errorMessage);
    }
    return reasons;
}

int backfillCommand(const Cli& cli, int concurrency) {
    auto store = openStore(cli);
    const TMUtilRunner runner;
    // Listed here as well, so that a listing that fails is reported with the tool's message
    // rather than read as "nothing to compare".
    const auto roots = runner.backupPaths(cli.stopToken());
    DiffEngine engine(runner, store, DiffEngine::defaultBatchSize);
    std::mutex mutex;
    std::int64_t failed = 0, total = 0;
    auto progress = [&](const DiffEngine::BackfillProgress& p) {
        std::lock_guard lock(mutex);
        failed = std::max(failed, p.failed);
        total = p.total;
        std::cerr << p.completed << "/" << p.total << " (" << p.skipped << " cached, " << p.failed << " failed) "
                  << visible(p.currentLabel) << "\n";
    };
    const CompareOptions options = CompareOptions::fast();
    auto results = engine.backfillAdjacentPairs(concurrency, options, progress, cli.stopToken());
    if (cli.stopToken().stop_requested()) throw Cancelled();
    if (cli.options().json) {
        printJson(array(results));
    } else {
        Table t({"State", "Changes", "Net size", "ID"});
        for (const auto& c : results) t.add({state(c), groupedNumber(c.totalChanges()), c.netBytesFormatted(), c.id});
        t.print(std::cout);
    }
    if (failed == 0) return 0;
    std::cerr << failed << " of " << total << " pairs could not be compared:\n";
    for (const auto& reason : failureReasons(*store, roots, options)) std::cerr << "  " << visible(reason) << "\n";
    return 1;
}

int forgetCommand(const Cli& cli, const std::string& id) {
    auto store = openStore(cli);
    existing(*store, id);
    store->deleteComparison(id);
    return 0;
}

}  // namespace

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

Json toJson(const ChangeRecord& r) {
    return Json{{"id", jsonOptional(r.id)},
                {"comparisonID", r.comparisonID},
                {"path", r.path},
                {"kind", storedText(r.kind)},
                {"isDirectory", r.isDirectory},
                {"size", jsonOptional(r.size)},
                {"sizeDelta", jsonOptional(r.sizeDelta)},
                {"parentPath", r.parentPath},
                {"differences", jsonOptional(r.differences)}};
}

Json toJson(const DirectoryRollup& r) {
    return Json{{"path", r.path}, {"changeCount", r.changeCount}, {"bytesDelta", r.bytesDelta}};
}

void addComparisonCommands(Cli& cli) {
    struct Arguments {
        std::string from, to, id, query, path;
        int depth = 3;
        bool unlimited = false, xattrs = false, noCache = false;
        std::vector<std::string> kinds;
        std::optional<std::string> search;
        std::int64_t limit = 0, offset = 0;
        int concurrency = 2;
    };
    auto a = std::make_shared<Arguments>();

    auto* compare = cli.addCommand("compare", "Compare two backups (older, newer) and cache the result", [&cli, a] {
        return compareCommand(cli, a->from, a->to, a->depth, a->unlimited, a->xattrs, a->noCache);
    });
    compare->add_option("FROM", a->from, "Root of the older backup")->required();
    compare->add_option("TO", a->to, "Root of the newer backup")->required();
    auto* depth = compare->add_option("--depth", a->depth, "How many levels to descend (default 3)")
                      ->check(CLI::Range(1, 1'000'000));
    compare->add_flag("--unlimited", a->unlimited, "Descend without a depth limit")->excludes(depth);
    compare->add_flag("--xattrs", a->xattrs, "Also compare extended attributes and ownership");
    compare->add_flag("--no-cache", a->noCache, "Run the comparison even when a finished one is cached");

    cli.addCommand("comparisons", "List the cached comparisons", [&cli] { return comparisonsCommand(cli); });

    auto* changes = cli.addCommand("changes", "List the changes of a cached comparison", [&cli, a] {
        return changesCommand(cli, a->id, a->kinds, a->search, a->limit, a->offset);
    });
    changes->add_option("ID", a->id, "The comparison's ID")->required();
    changes->add_option("--kind", a->kinds, "Only changes of this kind (repeatable)")
        ->check(CLI::IsMember({"added", "removed", "modified"}));
    changes->add_option("--search", a->search, "Only paths containing this text (% and _ are wildcards)");
    changes->add_option("--limit", a->limit, "At most this many changes")->default_val(100);
    changes->add_option("--offset", a->offset, "Skip this many changes first")->default_val(0);

    auto* rollups = cli.addCommand("rollups", "Folders of a cached comparison by the bytes their changes moved",
                                   [&cli, a] { return rollupsCommand(cli, a->id, a->limit); });
    rollups->add_option("ID", a->id, "The comparison's ID")->required();
    rollups->add_option("--limit", a->limit, "At most this many folders")->default_val(20);

    auto* search = cli.addCommand("search", "Find changed paths in every cached comparison by word prefixes",
                                  [&cli, a] { return searchCommand(cli, a->query, a->limit); });
    search->add_option("QUERY", a->query, "Words that must each begin a part of the path")->required();
    search->add_option("--limit", a->limit, "At most this many paths")->default_val(50);

    auto* history = cli.addCommand("path-history", "Every cached change of one path, newest backup first",
                                   [&cli, a] { return historyCommand(cli, a->path); });
    history->add_option("PATH", a->path, "The path as the changes list shows it")->required();

    auto* backfill = cli.addCommand("backfill", "Compare every pair of consecutive backups not yet cached",
                                    [&cli, a] { return backfillCommand(cli, a->concurrency); });
    backfill->add_option("--concurrency", a->concurrency, "Pairs compared at once")->default_val(2);

    auto* forget = cli.addCommand("forget", "Delete a cached comparison and its changes",
                                  [&cli, a] { return forgetCommand(cli, a->id); });
    forget->add_option("ID", a->id, "The comparison's ID")->required();
}

}  // namespace kestrix::cli
