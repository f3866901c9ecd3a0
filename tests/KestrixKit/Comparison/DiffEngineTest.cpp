// The diff engine against a planted tool: the cache test, progress, batches, failures and
// cancellation, the backup list, and back-fill.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using Progress = DiffEngine::Progress;

// The last folder name is "<stamp>.backup". The script uses that name for its out/ and status/
// files.
std::string root(const std::string& stamp) { return "/Volumes/.timemachine/U/" + stamp + ".backup/" + stamp + ".backup"; }

// Four roots, oldest first, give three adjacent pairs.
const std::vector<std::string> kRoots{root("2024-01-01-000000"), root("2024-01-02-000000"), root("2024-01-03-000000"),
                                      root("2024-01-04-000000")};

// Writes count added items under "<to>/Data/d/", item i having size i. The cache stores them
// without the root and "/Data", as the refused path '/d/f700' below shows.
std::string compareXML(const std::string& to, int count, const std::string& prefix = "f") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Changes</key><array>\n";
    for (int i = 0; i < count; ++i)
        xml += "<dict><key>AddedItem</key><dict><key>Path</key><string>" + to + "/Data/d/" + prefix +
               std::to_string(i) + "</string><key>Size</key><integer>" + std::to_string(i) + "</integer></dict></dict>\n";
    return xml + "</array></dict>\n</plist>\n";
}

// A stand-in tool: "listbackups -m" prints the roots file; "compare" counts its runs, then prints
// out/<last folder name of the newer root>.xml (or out/default.xml) and exits with the status in
// status/<same name> when present.
struct World {
    // Members initialise in declaration order. The directory must exist before the cache file path
    // is formed and the store opens it.
    test::TempDir dir;
    std::string file = (dir / "cache.sqlite").string();
    std::shared_ptr<BackupStore> store = std::make_shared<BackupStore>(file);
    std::filesystem::path tool;

    // The extra script runs inside the compare branch, after the run is logged and before any
    // output. It can sleep, log or exit early, and that run still counts.
    explicit World(const std::vector<std::string>& roots = kRoots, const std::string& extra = "") {
        std::string list;
        for (const auto& r : roots) list += r + "\n";
        dir.write("roots", list);
        dir.write("out/default.xml", compareXML("/nowhere", 0));
        const std::string d = dir.str();
        tool = dir.script("tmutil", "D='" + d + R"SH('
case "$1" in
listbackups) cat "$D/roots" ;;
compare)
  for last; do :; done
  name=$(basename "$last")
  echo "$*" >> "$D/runs"
  )SH" + extra + R"SH(
  if [ -f "$D/out/$name.xml" ]; then cat "$D/out/$name.xml"; else cat "$D/out/default.xml"; fi
  if [ -f "$D/status/$name" ]; then echo "compare failed for $name" >&2; exit "$(cat "$D/status/$name")"; fi
  ;;
*) exit 64 ;;
esac
)SH");
    }
    // Each call builds a fresh engine on the same store, so cached results carry over between
    // engines.
    DiffEngine engine(std::size_t batchSize = 500) const { return DiffEngine(TMUtilRunner(tool.string()), store, batchSize); }
    int runs() const {
        // A missing runs file reads as zero runs.
        std::ifstream in(dir / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // Sets the output for compares whose newer root is toRoot.
    void output(const std::string& toRoot, int count) const {
        dir.write("out/" + std::filesystem::path(toRoot).filename().string() + ".xml", compareXML(toRoot, count));
    }
};

// Reports as text: "running 0", "running" (any later byte count, repeats collapsed, as their
// number depends on how the output arrives), "decoding", "storing 500/1201", "finished <id>".
struct Recorder {
    // The lock keeps reports whole should callbacks arrive from more than one thread.
    std::mutex mutex;
    std::vector<std::string> reports;
    Comparison last;
    DiffEngine::ProgressCallback callback() {
        return [this](const Progress& p) {
            std::lock_guard lock(mutex);
            std::string text;
            if (auto* r = std::get_if<DiffEngine::Running>(&p)) {
                text = r->bytesReceived == 0 ? "running 0" : "running";
                // A "running" report is dropped when the previous one was also "running".
                if (text == "running" && !reports.empty() && reports.back() == "running") return;
            } else if (std::holds_alternative<DiffEngine::Decoding>(p)) {
                text = "decoding";
            } else if (auto* s = std::get_if<DiffEngine::Storing>(&p)) {
                text = "storing " + std::to_string(s->done) + "/" + std::to_string(s->total);
            } else {
                // Finished carries the comparison, so it can be compared with the value compare()
                // returns.
                last = std::get<DiffEngine::Finished>(p).comparison;
                text = "finished " + last.id;
            }
            reports.push_back(text);
        };
    }
};

TEST(DiffEngine, CacheDecidesWhetherTheToolRuns) {
    World w;
    w.output(kRoots[1], 3);
    DiffEngine engine = w.engine();
    // Fast options at depth 4 give the cache key "pst|d4|i", as the id check shows.
    const auto options = CompareOptions::fast(4);

    Recorder first;
    Comparison c = engine.compare(kRoots[0], kRoots[1], options, true, first.callback());
    EXPECT_EQ(w.runs(), 1);
    EXPECT_FALSE(c.isPartial);
    EXPECT_EQ(c.addedCount, 3);
    // The three added items have sizes 0, 1 and 2.
    EXPECT_EQ(c.bytesAdded, 0 + 1 + 2);
    EXPECT_EQ(c.depth, 4);
    EXPECT_EQ(c.id, Comparison::makeID(kRoots[0], kRoots[1], "pst|d4|i"));
    EXPECT_EQ(c.fromDate, BackupPath::parseStamp("2024-01-01-000000"));
    EXPECT_EQ(c.toDate, BackupPath::parseStamp("2024-01-02-000000"));
    EXPECT_EQ(first.reports,
              (std::vector<std::string>{"running 0", "running", "decoding", "storing 3/3", "finished " + c.id}));
    EXPECT_EQ(first.last, c);

    Recorder cached;
    // A cached result is equal to the first one and reports only its finish.
    EXPECT_EQ(engine.compare(kRoots[0], kRoots[1], options, true, cached.callback()), c);
    EXPECT_EQ(w.runs(), 1);
    EXPECT_EQ(cached.reports, std::vector<std::string>{"finished " + c.id});
    EXPECT_EQ(cached.last, c);

    // Depth 5 gives a different key, so the cache misses and the tool runs.
    engine.compare(kRoots[0], kRoots[1], CompareOptions::fast(5), true);
    EXPECT_EQ(w.runs(), 2);

    // A re-run replaces the rows of that id.
    const auto before = w.store->changes(c.id, std::nullopt, std::nullopt, 10, 0);
    // With useCache false the tool runs again. Every new row id is above the largest earlier one,
    // so the old rows were deleted rather than kept.
    Comparison again = engine.compare(kRoots[0], kRoots[1], options, false);
    EXPECT_EQ(w.runs(), 3);
    const auto after = w.store->changes(c.id, std::nullopt, std::nullopt, 10, 0);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].path, before[i].path);
        EXPECT_GT(*after[i].id, *before.back().id);
    }
    EXPECT_EQ(again.totalChanges(), 3);
}

TEST(DiffEngine, ComparingWithTheDiskNowIsCachedUntilTheNextBackup) {
    World w;
    const std::string& backup = kRoots[3];
    // An item only the disk has is named where the process reaches it (below "/sim"), one only the
    // backup has inside the backup.
    w.dir.write("out/" + std::filesystem::path(backup).filename().string() + ".xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Changes</key><array>\n"
                "<dict><key>AddedItem</key><dict><key>Path</key><string>/sim/Users/a/new, \"draft\".txt</string>"
                "<key>Size</key><integer>5</integer></dict></dict>\n"
                "<dict><key>RemovedItem</key><dict><key>Path</key><string>" + backup + "/Data/Users/a/old.txt</string>"
                "<key>Size</key><integer>2</integer></dict></dict>\n</array></dict>\n</plist>\n");
    const DiffEngine engine = w.engine();
    const auto options = CompareOptions::fast(4);
    // The date comes from the stamp in the backup root's last folder name.
    const Date lastBackup = *BackupPath::timestampOfRoot(backup);

    const Date before = system_clock::now();
    Comparison c = engine.compareWithSource(backup, "/sim", options, true, lastBackup);
    EXPECT_EQ(w.runs(), 1);
    std::ifstream runs(w.dir / "runs");
    std::string line;
    std::getline(runs, line);
    // Only the backup path is passed, and the disk side goes in no argument.
    EXPECT_EQ(line, "compare -X -st -D 4 " + backup);  // the backup alone: the tool reads the disk itself
    EXPECT_EQ(c.toPath, std::string(DiffEngine::liveSource));
    // The id uses "/" as the newer side while toPath holds liveSource. Disk items lose the "/sim"
    // prefix and backup items lose "<root>/Data".
    EXPECT_EQ(c.id, Comparison::makeID(backup, "/", "pst|d4|i"));
    EXPECT_EQ(c.fromDate, lastBackup);
    ASSERT_TRUE(c.toDate.has_value());
    // toDate is the run time cut to whole milliseconds.
    EXPECT_GE(*c.toDate, floor<milliseconds>(before));
    EXPECT_FALSE(c.isPartial);
    const auto changes = w.store->changes(c.id, std::nullopt, std::nullopt, 10, 0);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].path, "/Users/a/new, \"draft\".txt");
    EXPECT_EQ(changes[0].parentPath, "/Users/a");
    EXPECT_EQ(changes[1].path, "/Users/a/old.txt");

    struct Case {
        const char* what;
        bool useCache;
        std::optional<Date> newestBackup;
        int runs;  // after this call
    };
    // A stored result is reused unless the newest backup ended after that result's toDate, or
    // useCache is false. An unknown newest-backup date counts as no newer backup.
    const Case cases[] = {
        {"no newer backup: the stored result", true, lastBackup, 1},
        {"no backup date known: the stored result", true, std::nullopt, 1},
        {"a backup ended after it ran: run again", true, system_clock::now() + hours(1), 2},
        {"asked to run again", false, lastBackup, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Comparison again = engine.compareWithSource(backup, "/sim", options, k.useCache, k.newestBackup);
        EXPECT_EQ(w.runs(), k.runs);
        EXPECT_EQ(again.id, c.id);
        // Reruns replace the two rows rather than add to them.
        EXPECT_EQ(w.store->changeCount(c.id), 2);
    }
}

TEST(DiffEngine, ProgressThroughBatches) {
    struct Case {
        int changes;
        std::size_t batchSize;
        std::vector<std::string> storing;
    };
    // Storing is reported after each batch with the running total. 1201 items in batches of 500
    // report 500, 1000 and then 1201. No items give no storing report, and an exact multiple gives
    // one per batch.
    const Case cases[] = {
        {0, 500, {}},
        {1201, 500, {"storing 500/1201", "storing 1000/1201", "storing 1201/1201"}},
        {3, 1, {"storing 1/3", "storing 2/3", "storing 3/3"}},
        {500, 500, {"storing 500/500"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.changes);
        World w;
        w.output(kRoots[1], k.changes);
        Recorder r;
        Comparison c = w.engine(k.batchSize).compare(kRoots[0], kRoots[1], CompareOptions::fast(), true, r.callback());
        std::vector<std::string> expected{"running 0", "running", "decoding"};
        expected.insert(expected.end(), k.storing.begin(), k.storing.end());
        expected.push_back("finished " + c.id);
        EXPECT_EQ(r.reports, expected);
        EXPECT_FALSE(c.isPartial);
        EXPECT_EQ(c.totalChanges(), k.changes);
        EXPECT_EQ(w.store->changeCount(c.id), k.changes);
    }
}

TEST(DiffEngine, CancellingBetweenBatchesKeepsWhatWasStored) {
    World w;
    w.output(kRoots[1], 1201);
    DiffEngine engine = w.engine();
    StopSource stop;
    // The stop is requested from the report after the first batch. It takes effect before the
    // second batch is stored.
    auto cancelAfterFirstBatch = [&](const Progress& p) {
        if (auto* s = std::get_if<DiffEngine::Storing>(&p); s && s->done == 500) stop.request_stop();
    };
    EXPECT_THROW(engine.compare(kRoots[0], kRoots[1], CompareOptions::fast(), true, cancelAfterFirstBatch,
                                stop.get_token()),
                 Cancelled);
    const std::string id = Comparison::makeID(kRoots[0], kRoots[1], CompareOptions::fast().cacheKey());
    auto row = w.store->comparison(id);
    ASSERT_TRUE(row);
    // The cancelled row is kept as partial with completedAt set. Its counts cover only the 500
    // stored items.
    EXPECT_TRUE(row->isPartial);
    EXPECT_EQ(row->errorMessage, "Cancelled");
    EXPECT_TRUE(row->completedAt.has_value());
    EXPECT_EQ(row->addedCount, 500);
    EXPECT_EQ(w.store->changeCount(id), 500);

    // A partial row is not reused, so this call runs the tool again and ends with all 1201 items.
    engine.compare(kRoots[0], kRoots[1], CompareOptions::fast(), true);
    EXPECT_EQ(w.runs(), 2);
    EXPECT_EQ(w.store->changeCount(id), 1201);
}

TEST(DiffEngine, FailuresAreRecordedAndPassedOn) {
    struct Case {
        const char* name;
        std::string output;
        std::string extra;  // tool script run before the output
        std::optional<int> status;
        std::string message;  // empty: malformed output
    };
    // A tool error gives its stderr line, and a permission error gives a fixed message. Unreadable
    // output, or an item without a path, gives malformedOutput with a fixed prefix.
    const Case cases[] = {
        {"tool fails", compareXML(kRoots[1], 2), "", 3, "compare failed for 2024-01-02-000000.backup"},
        {"tool lacks permission", "", "echo 'needs Full Disk Access' >&2; exit 1", std::nullopt,
         "This requires Full Disk Access."},
        {"not a property list", "garbage", "", std::nullopt, ""},
        {"item without a path",
         "<plist version=\"1.0\"><dict><key>Changes</key><array><dict><key>AddedItem</key><dict/></dict></array></dict></plist>",
         "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w(kRoots, c.extra);
        w.dir.write("out/2024-01-02-000000.backup.xml", c.output);
        // The status file makes the script exit non-zero after printing valid output. The run
        // fails even though the XML could be read.
        if (c.status) w.dir.write("status/2024-01-02-000000.backup", std::to_string(*c.status));
        std::string what;
        try {
            w.engine().compare(kRoots[0], kRoots[1], CompareOptions::fast(), true);
            ADD_FAILURE() << "compare succeeded";
        } catch (const TMUtilError& e) {
            what = e.what();
            if (c.message.empty()) {
                EXPECT_EQ(e.kind(), TMUtilError::Case::malformedOutput);
                EXPECT_EQ(what.rfind("Could not read tmutil output: ", 0), 0u);
            } else {
                EXPECT_EQ(what, c.message);
            }
        }
        auto row = w.store->comparison(Comparison::makeID(kRoots[0], kRoots[1], CompareOptions::fast().cacheKey()));
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isPartial);
        EXPECT_EQ(row->errorMessage, what);
        EXPECT_EQ(row->totalChanges(), 0);
        // A failed run leaves a partial row holding the error, and no completed comparison for
        // that pair.
        EXPECT_EQ(w.store->completedComparison(kRoots[0], kRoots[1], CompareOptions::fast()), std::nullopt);
    }
}

TEST(DiffEngine, CancellingWhileTheToolRuns) {
    // The tool would sleep 30 s. The stop is requested on the first Running report, and the row
    // records "Cancelled".
    World w(kRoots, "sleep 30");
    StopSource stop;
    auto cancelOnStart = [&](const Progress& p) {
        if (std::holds_alternative<DiffEngine::Running>(p)) stop.request_stop();
    };
    EXPECT_THROW(w.engine().compare(kRoots[0], kRoots[1], CompareOptions::fast(), true, cancelOnStart, stop.get_token()),
                 Cancelled);
    auto row = w.store->comparison(Comparison::makeID(kRoots[0], kRoots[1], CompareOptions::fast().cacheKey()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->errorMessage, "Cancelled");
}

TEST(DiffEngine, FailedBatchKeepsEarlierBatches) {
    World w;
    w.output(kRoots[1], 1201);
    // The cache refuses one path of the second batch.
    w.store->queue()->write([](DatabaseQueue::Connection& c) {
        c.execute("CREATE TRIGGER refuse BEFORE INSERT ON fileChange WHEN new.path = '/d/f700' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    try {
        w.engine().compare(kRoots[0], kRoots[1], CompareOptions::fast(), true);
        ADD_FAILURE() << "compare succeeded";
    } catch (const DatabaseError& e) {
        auto row = w.store->comparison(Comparison::makeID(kRoots[0], kRoots[1], CompareOptions::fast().cacheKey()));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->errorMessage, std::string(e.what()));
        EXPECT_EQ(row->addedCount, 500);
        EXPECT_EQ(w.store->changeCount(row->id), 500);
    }
}

TEST(DiffEngine, CacheReadFailureRunsNothing) {
    World w;
    // With the table renamed, the cache lookup fails, so the error is raised before the tool runs.
    w.store->queue()->write([](DatabaseQueue::Connection& c) { c.execute("ALTER TABLE comparison RENAME TO moved"); });
    EXPECT_THROW(w.engine().compare(kRoots[0], kRoots[1], CompareOptions::fast(), true), DatabaseError);
    EXPECT_EQ(w.runs(), 0);
}

TEST(DiffEngine, AvailableBackups) {
    World w({root("2024-01-01-000000"), "/Volumes/x/2024-01-02-000000", "/Volumes/x/not-a-stamp.backup"});
    // Dates come from the last folder name, with or without ".backup". A name without a stamp gets
    // nullopt, and the listing order is kept.
    const std::vector<DiffEngine::AvailableBackup> expected{
        {root("2024-01-01-000000"), BackupPath::parseStamp("2024-01-01-000000")},
        {"/Volumes/x/2024-01-02-000000", BackupPath::parseStamp("2024-01-02-000000")},  // as older destinations name them
        {"/Volumes/x/not-a-stamp.backup", std::nullopt}};
    EXPECT_EQ(w.engine().availableBackups(), expected);

    test::TempDir other;
    // A failing tool makes the listing throw TMUtilError.
    DiffEngine broken(TMUtilRunner(other.script("tmutil", "echo nope >&2; exit 2").string()), w.store, 500);
    EXPECT_THROW(broken.availableBackups(), TMUtilError);
}

struct BackfillRecorder {
    std::mutex mutex;
    std::vector<DiffEngine::BackfillProgress> reports;
    DiffEngine::BackfillCallback callback() {
        return [this](const DiffEngine::BackfillProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        };
    }
};

TEST(DiffEngine, BackfillOnePairAtATimeNewestFirst) {
    // 1, 0 and -3 all run the pairs one at a time.
    for (int concurrency : {1, 0, -3}) {
        SCOPED_TRACE(concurrency);
        // Each run notes when it starts and ends, so overlapping runs show.
        World w(kRoots, "echo start >> \"$D/log\"; sleep 0.05; echo end >> \"$D/log\"");
        for (const auto& r : kRoots) w.output(r, 2);
        BackfillRecorder r;
        auto results = w.engine().backfillAdjacentPairs(concurrency, CompareOptions::fast(), r.callback());
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].toPath, kRoots[3]);
        EXPECT_EQ(results[1].toPath, kRoots[2]);
        EXPECT_EQ(results[2].toPath, kRoots[1]);
        ASSERT_EQ(r.reports.size(), 4u);
        // Reports are {completed, total, skipped, failed, label}. First comes a start report, then
        // one per pair, newest first, labelled with the newer root's last folder name.
        EXPECT_EQ(r.reports[0], (DiffEngine::BackfillProgress{0, 3, 0, 0, "Comparing 3 backups\u2026"}));
        EXPECT_EQ(r.reports[1], (DiffEngine::BackfillProgress{1, 3, 0, 0, "2024-01-04-000000.backup"}));
        EXPECT_EQ(r.reports[3], (DiffEngine::BackfillProgress{3, 3, 0, 0, "2024-01-02-000000.backup"}));
        std::ifstream log(w.dir / "log");
        // open counts starts minus ends. A most of 1 shows that no two runs overlapped.
        int open = 0, most = 0;
        for (std::string line; std::getline(log, line);) {
            open += line == "start" ? 1 : -1;
            most = std::max(most, open);
        }
        EXPECT_EQ(most, 1);
    }
}

TEST(DiffEngine, BackfillRunsPairsAtOnceAndSkipsCachedOnes) {
    // Each run waits (up to a generous limit) until another has started too: with pairs at once
    // they meet at once.
    World w(kRoots,
            "touch \"$D/started.$$\"; i=0; while [ $(ls \"$D\" | grep -c '^started') -lt 2 ] && [ $i -lt 200 ]; do "
            "sleep 0.05; i=$((i+1)); done; echo \"$i\" >> \"$D/waits\"");
    // With a status of 1 on the 2024-01-03 root, the pair ending there fails and is left out of
    // the results.
    for (const auto& r : kRoots) w.output(r, 3);
    w.dir.write("status/2024-01-03-000000.backup", "1");  // one pair fails
    BackfillRecorder r;
    auto results = w.engine().backfillAdjacentPairs(3, CompareOptions::fast(), r.callback());
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(w.runs(), 3);
    std::ifstream waits(w.dir / "waits");
    // A wait below 200 ticks shows a second run started while this one waited.
    for (std::string line; std::getline(waits, line);) EXPECT_LT(std::stoi(line), 200);
    ASSERT_EQ(r.reports.size(), 4u);
    // With pairs running at once, reports can arrive in any order, so the one with the most
    // completed pairs is picked.
    auto last = *std::max_element(r.reports.begin(), r.reports.end(),
                                  [](const auto& a, const auto& b) { return a.completed < b.completed; });
    EXPECT_EQ(last.completed, 3);
    EXPECT_EQ(last.failed, 1);
    EXPECT_EQ(last.skipped, 0);

    // Again: the two that finished are cached, the failed one runs again.
    w.dir.write("status/2024-01-03-000000.backup", "0");
    // With the status file gone, the pair that failed now succeeds. Only it runs, bringing the
    // total to four runs.
    std::filesystem::remove(w.dir / "status/2024-01-03-000000.backup");
    BackfillRecorder again;
    results = w.engine().backfillAdjacentPairs(2, CompareOptions::fast(), again.callback());
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(w.runs(), 4);
    // And once more: everything cached, nothing runs.
    BackfillRecorder cached;
    results = w.engine().backfillAdjacentPairs(2, CompareOptions::fast(), cached.callback());
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(w.runs(), 4);
    ASSERT_EQ(cached.reports.size(), 4u);
    for (const auto& p : cached.reports) EXPECT_EQ(p.failed, 0);
    auto final = *std::max_element(cached.reports.begin(), cached.reports.end(),
                                   [](const auto& a, const auto& b) { return a.completed < b.completed; });
    // All three pairs come from the cache, so all three count as skipped.
    EXPECT_EQ(final, (DiffEngine::BackfillProgress{3, 3, 3, 0, final.currentLabel}));
}

TEST(DiffEngine, BackfillWithTooFewBackupsOrNoListing) {
    // With fewer than two backups there is no pair, and not even the start report is sent.
    for (const auto& roots : {std::vector<std::string>{}, std::vector<std::string>{kRoots[0]}}) {
        World w(roots);
        BackfillRecorder r;
        EXPECT_TRUE(w.engine().backfillAdjacentPairs(2, CompareOptions::fast(), r.callback()).empty());
        EXPECT_TRUE(r.reports.empty());
    }
    World w;
    test::TempDir other;
    // A listing that fails ends the backfill quietly: no results and no reports.
    DiffEngine broken(TMUtilRunner(other.script("tmutil", "exit 1").string()), w.store, 500);
    BackfillRecorder r;
    EXPECT_TRUE(broken.backfillAdjacentPairs(2, CompareOptions::fast(), r.callback()).empty());
    EXPECT_TRUE(r.reports.empty());
}

TEST(DiffEngine, CancellingABackfill) {
    World w(kRoots, "sleep 30");
    StopSource stop;
    BackfillRecorder r;
    auto callback = [&](const DiffEngine::BackfillProgress& p) {
        r.callback()(p);
        // The stop follows the start report, before any pair completes. At most the two concurrent
        // runs start, and each ends as "Cancelled".
        stop.request_stop();  // right after the first report
    };
    auto results = w.engine().backfillAdjacentPairs(2, CompareOptions::fast(), callback, stop.get_token());
    EXPECT_TRUE(results.empty());
    EXPECT_LE(w.runs(), 2);
    // Whatever started ended early; nothing is left running or served from the cache.
    for (const auto& c : w.store->allComparisons()) {
        EXPECT_TRUE(c.isPartial);
        EXPECT_EQ(c.errorMessage, "Cancelled");
    }
}

TEST(DiffEngine, CancellingABackfillWhilePairsRun) {
    // The newest pair ends at once, the others would take 30 s. The stop comes with the first pair's
    // report, while the second pair runs: that one ends early and no third pair starts.
    World w(kRoots, "[ \"$name\" = 2024-01-04-000000.backup ] || exec sleep 30");
    for (const auto& r : kRoots) w.output(r, 2);
    StopSource stop;
    BackfillRecorder r;
    auto callback = [&](const DiffEngine::BackfillProgress& p) {
        r.callback()(p);
        if (p.completed == 1) stop.request_stop();
    };
    auto results = w.engine().backfillAdjacentPairs(2, CompareOptions::fast(), callback, stop.get_token());
    // The finished pair is kept, unless the cancelled one happened to end before it was collected.
    ASSERT_LE(results.size(), 1u);
    for (const auto& c : results) {
        EXPECT_EQ(c.toPath, kRoots[3]);
        EXPECT_FALSE(c.isPartial);
    }
    EXPECT_GE(w.runs(), 1);
    EXPECT_EQ(r.reports.size(), 3u) << "the start and the two pairs that ran";
    std::map<std::string, std::optional<std::string>> ended;
    for (const auto& c : w.store->allComparisons()) ended[c.toPath] = c.errorMessage;
    // Only the first two pairs ran. The newest ended cleanly and the second was cancelled, while
    // the oldest pair never started, so it has no row.
    EXPECT_EQ(ended, (std::map<std::string, std::optional<std::string>>{{kRoots[2], "Cancelled"}, {kRoots[3], std::nullopt}}));
}

}  // namespace
}  // namespace kestrix
