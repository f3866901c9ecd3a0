// The nearest backup's changes against a planted tool: which pair a date resolves to, when the
// cached pair read meanwhile answers, how failures read, and where a stop ends the load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/Comparison/BackupChanges.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using BackupChanges::Stopped;

std::string root(const std::string& stamp) { return "/Volumes/.timemachine/U/" + stamp + ".backup/" + stamp + ".backup"; }
Date dateOf(const std::string& stamp) { return *BackupPath::parseStamp(stamp); }

const std::vector<std::string> kStamps{"2024-01-01-000000", "2024-01-02-000000", "2024-01-03-000000"};

// A stand-in tool: "listbackups -m" prints the roots file (or fails when the file "listfails"
// exists); "compare" logs its run and prints as many added files as the "count" file says.
struct World {
    test::TempDir dir;
    std::shared_ptr<BackupStore> store = std::make_shared<BackupStore>((dir / "cache.sqlite").string());
    std::filesystem::path tool;

    World() {
        list(kStamps);
        dir.write("count", "3");
        tool = dir.script("tmutil", "D='" + dir.str() + R"SH('
case "$1" in
listbackups) if [ -f "$D/listfails" ]; then echo "no destination" >&2; exit 1; fi; cat "$D/roots" ;;
compare)
  for last; do :; done
  echo "$*" >> "$D/runs"
  echo '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Changes</key><array>'
  i=0; while [ $i -lt "$(cat "$D/count")" ]; do
    echo "<dict><key>AddedItem</key><dict><key>Path</key><string>$last/Data/f$i</string><key>Size</key><integer>1</integer></dict></dict>"
    i=$((i+1)); done
  echo '</array></dict></plist>' ;;
*) exit 64 ;;
esac
)SH");
    }
    void list(const std::vector<std::string>& stamps) const {
        std::string text;
        for (const auto& s : stamps) text += root(s) + "\n";
        dir.write("roots", text);
    }
    DiffEngine engine() const { return DiffEngine(TMUtilRunner(tool.string()), store, 500); }
    int runs() const {
        std::ifstream in(dir / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    BackupChanges::Result nearest(Date around, std::int64_t limit = 100, const BackupChanges::ProgressCallback& progress = {},
                                  StopToken stop = {}) const {
        return BackupChanges::nearest(engine(), *store, around, BackupChanges::options(), limit, progress, stop);
    }
};

TEST(BackupChanges, ComparesTheNearestBackupWithTheOneBefore) {
    World w;
    std::vector<BackupChanges::Progress> reports;
    const auto result = w.nearest(dateOf(kStamps[2]) - minutes(3), 2, [&](const auto& p) { reports.push_back(p); });
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_TRUE(result.paired);
    EXPECT_FALSE(result.isOldest);
    EXPECT_EQ(result.from, dateOf(kStamps[1]));
    EXPECT_EQ(result.to, dateOf(kStamps[2]));
    ASSERT_TRUE(result.comparison);
    EXPECT_EQ(result.comparison->id, Comparison::makeID(root(kStamps[1]), root(kStamps[2]), "pst|d4|i"));
    EXPECT_EQ(result.comparison->addedCount, 3);
    EXPECT_EQ(result.changes.size(), 2u) << "only the first `limit` changes are read back";
    EXPECT_EQ(result.stopped, Stopped::no);
    EXPECT_EQ(w.runs(), 1);
    // The pair is named before the engine reports, and every report names it.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_FALSE(reports.front().engine);
    EXPECT_TRUE(reports.back().engine);
    for (const auto& r : reports) {
        EXPECT_EQ(r.from, dateOf(kStamps[1]));
        EXPECT_EQ(r.to, dateOf(kStamps[2]));
    }
}

// The cached pair read while the listing runs answers only when the listing resolves to that pair.
TEST(BackupChanges, TheCachedPairAnswersOnlyForTheSamePair) {
    World w;
    const auto first = w.nearest(dateOf(kStamps[1]));
    ASSERT_TRUE(first.comparison);
    ASSERT_EQ(w.runs(), 1);

    std::vector<BackupChanges::Progress> reports;
    const auto again = w.nearest(dateOf(kStamps[1]), 100, [&](const auto& p) { reports.push_back(p); });
    ASSERT_TRUE(again.comparison);
    EXPECT_EQ(again.comparison->id, first.comparison->id);
    EXPECT_EQ(again.changes.size(), 3u);
    EXPECT_EQ(w.runs(), 1) << "the cached pair needs no tool";
    EXPECT_TRUE(reports.empty()) << "a cached pair reaches the caller in one hand-over";

    // A backup listed between the two: the nearest cached pair is no longer the listing's pair.
    w.list({kStamps[0], "2024-01-01-120000", kStamps[1], kStamps[2]});
    const auto between = w.nearest(dateOf(kStamps[1]));
    ASSERT_TRUE(between.comparison);
    EXPECT_EQ(between.comparison->fromPath, root("2024-01-01-120000"));
    EXPECT_EQ(w.runs(), 2);
}

// Comparing every consecutive pair ahead of time with the options a load uses leaves nothing for a
// load to run: each backup's changes come from the cache.
TEST(BackupChanges, PairsBackfilledWithTheLoadsOptionsAreItsCacheHits) {
    World w;
    w.list({kStamps[0], kStamps[1], kStamps[2], "2024-01-04-000000"});
    EXPECT_EQ(w.engine().backfillAdjacentPairs(2, BackupChanges::options()).size(), 3u);
    ASSERT_EQ(w.runs(), 3);
    for (const auto& stamp : {kStamps[1], kStamps[2], std::string("2024-01-04-000000")}) {
        SCOPED_TRACE(stamp);
        const auto result = w.nearest(dateOf(stamp));
        ASSERT_TRUE(result.comparison);
        EXPECT_EQ(result.comparison->toPath, root(stamp));
        EXPECT_EQ(result.changes.size(), 3u);
    }
    EXPECT_EQ(w.runs(), 3);
    // Options of any other key would not have been hits: the depth is part of it.
    EXPECT_EQ(BackupChanges::options().cacheKey(), "pst|d4|i");
    EXPECT_EQ(BackupChanges::options(std::nullopt).cacheKey(), "pst|dall|i");
}

// The folder that took in most of a backup's bytes, from the cache alone: a pair compared fully
// answers before the same pair limited in depth, pairs of other options never, and a date near a
// backup (not on it) still finds it.
TEST(BackupChanges, LargestFoldersComeFromCachedPairsOnly) {
    World w;
    const auto compared = w.nearest(dateOf(kStamps[2]));
    ASSERT_TRUE(compared.comparison && !compared.changes.empty());
    // The pair before it, stored twice by hand: limited in depth, and fully with another folder.
    const Date from = dateOf(kStamps[0]), to = dateOf(kStamps[1]);
    const auto store = [&](const CompareOptions& options, const std::string& folder, std::int64_t size) {
        const Comparison c = Comparison::make(root(kStamps[0]), root(kStamps[1]), from, to, options.depth.value_or(0),
                                              options.cacheKey(), system_clock::now());
        w.store->beginComparison(c);
        w.store->appendChanges(std::vector<ChangeRecord>{ChangeRecord::make(std::nullopt, c.id, folder + "/big",
                                                                            ChangeKind::added, false, size, size, std::nullopt),
                                                         ChangeRecord::make(std::nullopt, c.id, "/gone/old",
                                                                            ChangeKind::removed, false, 5 * size,
                                                                            -5 * size, std::nullopt)},
                               c.id);
        w.store->finishComparison(c.id, std::nullopt);
    };
    store(BackupChanges::options(), "/Users", 10);
    const int runs = w.runs();
    const std::vector<Date> dates{dateOf(kStamps[0]), to, dateOf(kStamps[2]) - minutes(2)};
    const auto limited = BackupChanges::largestFolders(*w.store, dates, BackupChanges::options());
    EXPECT_EQ(limited, (std::vector<std::optional<std::string>>{std::nullopt, "/Users", compared.changes.front().parentPath}))
        << "the folder that took bytes in, not the one that lost more";
    store(BackupChanges::options(std::nullopt), "/Users/ann/Movies", 10);
    EXPECT_EQ(BackupChanges::largestFolders(*w.store, dates, BackupChanges::options())[1], "/Users/ann/Movies");
    EXPECT_FALSE(BackupChanges::largestFolders(*w.store, {to}, CompareOptions::thorough(4))[0]);
    EXPECT_EQ(w.runs(), runs) << "nothing is compared";
    EXPECT_TRUE(BackupChanges::largestFolders(*w.store, {}, BackupChanges::options()).empty());
}

TEST(BackupChanges, TheOldestBackupHasNothingToCompareWith) {
    World w;
    const auto result = w.nearest(dateOf(kStamps[0]));
    EXPECT_TRUE(result.isOldest);
    EXPECT_FALSE(result.paired);
    EXPECT_EQ(result.to, dateOf(kStamps[0]));
    EXPECT_FALSE(result.from);
    EXPECT_FALSE(result.comparison);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(w.runs(), 0);
}

TEST(BackupChanges, FailuresComeBackAsTheSentenceToShow) {
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        bool listFails;
        Date around;
        std::string startsWith;
    };
    const std::vector<Case> cases{
        {"nothing listed", {}, false, dateOf(kStamps[1]), BackupListing::message(nullptr)},
        {"listing failed", kStamps, true, dateOf(kStamps[1]), "Backups couldn't be listed: "},
        {"no backup near the date", kStamps, false, dateOf(kStamps[1]) + hours(5),
         "Couldn't confidently match this point to a specific backup"},
    };
    for (const auto& c : cases) {
        World w;
        w.list(c.listed);
        if (c.listFails) w.dir.write("listfails", "");
        const auto result = w.nearest(c.around);
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->rfind(c.startsWith, 0), 0u) << c.name << ": " << *result.error;
        EXPECT_FALSE(result.to) << c.name;
        EXPECT_FALSE(result.comparison) << c.name;
        EXPECT_EQ(result.stopped, Stopped::no) << c.name;
        EXPECT_EQ(w.runs(), 0) << c.name;
    }
}

// A stop before the comparison has a result leaves nothing to say; a stop while the engine compares
// ends as a cancelled comparison.
TEST(BackupChanges, AStopSaysWhereTheLoadEnded) {
    {
        World w;
        StopSource stop;
        stop.request_stop();
        const auto result = w.nearest(dateOf(kStamps[1]), 100, {}, stop.get_token());
        EXPECT_EQ(result.stopped, Stopped::beforeResult);
        EXPECT_FALSE(result.comparison);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(w.runs(), 0);
    }
    {
        World w;
        StopSource stop;
        const auto result = w.nearest(
            dateOf(kStamps[1]), 100,
            [&](const BackupChanges::Progress& p) {
                if (p.engine) stop.request_stop();
            },
            stop.get_token());
        EXPECT_EQ(result.stopped, Stopped::whileComparing);
        EXPECT_TRUE(result.paired);
        EXPECT_FALSE(result.error);
        EXPECT_TRUE(result.changes.empty());
    }
}

}  // namespace
}  // namespace kestrix
