// Search hits grouped by path, newest comparison first, and the store's search behind them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/PathSearch.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono;

// Builds a timestamp for day d of one fixed month at 09:00, so a larger d is always a later date;
// the cases only compare these values.
Date day(int d) { return sys_days{2025y / May / d} + 9h; }

// Both paths are built from the id, so comparisons with distinct ids never share paths; either
// date may be absent to test how undated comparisons rank.
Comparison between(std::string id, std::optional<Date> from, std::optional<Date> to) {
    Comparison c;
    c.id = std::move(id);
    c.fromPath = "/Volumes/B/" + c.id + "-from";
    c.toPath = "/Volumes/B/" + c.id + "-to";
    c.fromDate = from;
    c.toDate = to;
    return c;
}

// parentPath is computed before path is moved from, since reading path after the move would see a
// moved-from string.
ChangeRecord hit(std::string comparisonID, std::string path, ChangeKind kind = ChangeKind::modified,
                 std::optional<std::int64_t> size = 10, std::optional<std::int64_t> delta = 2) {
    ChangeRecord r;
    r.comparisonID = std::move(comparisonID);
    r.parentPath = ChangeRecord::parentPathOf(path);
    r.path = std::move(path);
    r.kind = kind;
    r.size = size;
    r.sizeDelta = delta;
    return r;
}

// Each result as "path: comparison, comparison…", in order.
std::vector<std::string> shape(const std::vector<PathSearch::Result>& results) {
    // For example, a result for "/a" whose entries come from c3 then c1 becomes "/a: c3 c1", so
    // one string checks both grouping and order.
    std::vector<std::string> out;
    for (const auto& r : results) {
        std::string line = r.path + ":";
        for (const auto& e : r.entries) line += " " + e.comparison.id;
        out.push_back(line);
    }
    return out;
}

// One row: the hits and known comparisons passed to group, plus the expected shape lines.
struct GroupCase {
    const char* name;
    std::vector<Comparison> comparisons;
    std::vector<ChangeRecord> hits;
    std::vector<std::string> expected;
};

TEST(PathSearch, GroupsByPathNewestFirst) {
    const std::vector<Comparison> three{between("c1", day(1), day(2)), between("c2", day(2), day(3)),
                                        between("c3", day(3), day(4))};
    // Within a path, entries rank by later date (toDate) descending, then earlier date descending,
    // then id ascending. "/new/y" and "/old/x" both have c3 as their newest entry, so the tie
    // falls to path order and "/new/y" comes first. "half" has a later fromDate (9) than c1 but no
    // toDate, so it ranks after c1 and before "none". Hits naming an unknown comparison are
    // dropped, a repeated path within one comparison collapses to one entry, and paths are
    // compared case-sensitively.
    const std::vector<GroupCase> cases{
        {"one path in three comparisons, hits oldest first",
         three,
         {hit("c1", "/a/notes.txt"), hit("c2", "/a/notes.txt"), hit("c3", "/a/notes.txt")},
         {"/a/notes.txt: c3 c2 c1"}},
        {"one path in three comparisons, hits mixed",
         three,
         {hit("c2", "/a/notes.txt"), hit("c3", "/a/notes.txt"), hit("c1", "/a/notes.txt")},
         {"/a/notes.txt: c3 c2 c1"}},
        {"paths ordered by their newest change",
         three,
         {hit("c3", "/old/x"), hit("c1", "/z/y"), hit("c3", "/new/y"), hit("c2", "/old/x")},
         {"/new/y: c3", "/old/x: c3 c2", "/z/y: c1"}},
        {"a path changed only long ago comes after one changed lately",
         three,
         {hit("c1", "/a/first"), hit("c2", "/b/second")},
         {"/b/second: c2", "/a/first: c1"}},
        {"equal later backups: the later earlier backup first, then the id",
         {between("wide", day(1), day(4)), between("narrow", day(3), day(4)), between("twin", day(3), day(4))},
         {hit("wide", "/f"), hit("twin", "/f"), hit("narrow", "/f")},
         {"/f: narrow twin wide"}},
        {"ties between paths: by path",
         three,
         {hit("c3", "/b"), hit("c3", "/a"), hit("c3", "/c")},
         {"/a: c3", "/b: c3", "/c: c3"}},
        {"a comparison without dates counts as the oldest",
         {between("undated", std::nullopt, std::nullopt), between("c1", day(1), day(2))},
         {hit("undated", "/u"), hit("c1", "/u"), hit("undated", "/v")},
         {"/u: c1 undated", "/v: undated"}},
        {"a comparison with only its earlier date comes after dated ones",
         {between("half", day(9), std::nullopt), between("c1", day(1), day(2)), between("none", std::nullopt, std::nullopt)},
         {hit("none", "/p"), hit("half", "/p"), hit("c1", "/p")},
         {"/p: c1 half none"}},
        {"a hit whose comparison is gone is left out",
         three,
         {hit("gone", "/lost"), hit("c2", "/kept"), hit("gone", "/kept")},
         {"/kept: c2"}},
        {"one path twice in one comparison counts once", three, {hit("c1", "/d"), hit("c1", "/d")}, {"/d: c1"}},
        {"paths differing in case are different files",
         three,
         {hit("c1", "/A/Notes.txt"), hit("c1", "/a/notes.txt")},
         {"/A/Notes.txt: c1", "/a/notes.txt: c1"}},
        {"no hits", three, {}, {}},
    };
    // The hits are passed in the listed order, so the "hits mixed" row checks that the result does
    // not depend on input order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(PathSearch::group(c.hits, c.comparisons)), c.expected);
    }
}

TEST(PathSearch, EntriesKeepTheChangeAndItsComparison) {
    const Comparison c = between("c1", day(1), day(2));
    const ChangeRecord r = hit("c1", "/a/b.txt", ChangeKind::removed, 300, std::nullopt);
    const auto results = PathSearch::group({r}, {c});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].entries.size(), 1u);
    EXPECT_EQ(results[0].entries[0].change, r);
    EXPECT_EQ(results[0].entries[0].comparison, c);
    // newest() reports the comparison's later date, day(2), not its earlier day(1).
    EXPECT_EQ(results[0].newest(), day(2));
}

TEST(PathSearch, SizeChange) {
    // Negating the lowest int64 would overflow, so the removed case below expects the maximum
    // value instead.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    struct Case {
        ChangeKind kind;
        std::optional<std::int64_t> size, delta, expected;
    };
    // Rows: an added change yields +size, a removed change yields -size, and a modified change
    // yields its delta as stored. If the needed value is absent, the result is absent; a zero
    // delta stays 0 rather than becoming absent.
    const std::vector<Case> cases{
        {ChangeKind::added, 100, std::nullopt, 100},
        {ChangeKind::added, std::nullopt, std::nullopt, std::nullopt},
        {ChangeKind::removed, 100, std::nullopt, -100},
        {ChangeKind::removed, std::nullopt, std::nullopt, std::nullopt},
        {ChangeKind::removed, lowest, std::nullopt, std::numeric_limits<std::int64_t>::max()},
        {ChangeKind::modified, 100, -40, -40},
        {ChangeKind::modified, 100, std::nullopt, std::nullopt},
        {ChangeKind::modified, 100, 0, 0},
    };
    for (const auto& c : cases) {
        // -1 stands in for an absent size only in the trace label.
        SCOPED_TRACE(std::string(storedText(c.kind)) + " " + std::to_string(c.size.value_or(-1)));
        // Only the change matters to sizeChange here; the comparison's dates do not affect the
        // expected values.
        PathSearch::Entry e{hit("c", "/x", c.kind, c.size, c.delta), between("c", day(1), day(2))};
        EXPECT_EQ(e.sizeChange(), c.expected);
    }
}

// Through the store: the words find every comparison that changed the file, grouped.
TEST(PathSearch, FindsAFileInEveryCachedComparison) {
    test::TempDir dir;
    BackupStore store((dir / "cache.sqlite").string());
    // Comparisons are stored out of date order (1→2, 3→4, 2→3, 5→6), and ids[k] follows this
    // storing order, so ids[1] is 3→4 and ids[2] is 2→3.
    const std::vector<std::pair<int, int>> pairs{{1, 2}, {3, 4}, {2, 3}, {5, 6}};
    std::vector<std::string> ids;
    for (const auto& [from, to] : pairs) {
        Comparison c = Comparison::make("/B/" + std::to_string(from), "/B/" + std::to_string(to), day(from), day(to), 0,
                                        CompareOptions::fast().cacheKey(), day(to));
        // Each comparison goes through begin, append, then finish before the next one is started.
        store.beginComparison(c);
        std::vector<ChangeRecord> changes{hit(c.id, "/Users/sam/Documents/Tax Return 2024.pdf")};
        // The 5→6 comparison records other.txt instead, so the tax file changed in only three of
        // the four comparisons.
        if (to == 6) changes = {hit(c.id, "/Users/sam/Documents/other.txt")};
        // Each comparison also adds one song whose name contains "return" but not "tax".
        changes.push_back(hit(c.id, "/Users/sam/Music/return" + std::to_string(to) + ".mp3", ChangeKind::added, 5, std::nullopt));
        store.appendChanges(changes, c.id);
        store.finishComparison(c.id, std::nullopt);
        ids.push_back(c.id);
    }
    // "tax ret" matches "Tax Return" despite the different case. The songs contain "ret" but not
    // "tax", and they are absent from the result, so a path matching only one word is left out.
    const auto results = PathSearch::find(store, "tax ret", 100);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, "/Users/sam/Documents/Tax Return 2024.pdf");
    std::vector<std::string> order;
    for (const auto& e : results[0].entries) order.push_back(e.comparison.id);
    // Newest first by later date: 3→4 (day 4), 2→3 (day 3), 1→2 (day 2). 5→6 is absent because it
    // never changed this file.
    EXPECT_EQ(order, (std::vector<std::string>{ids[1], ids[2], ids[0]}));
    EXPECT_EQ(results[0].entries[0].comparison.toDate, day(4));

    EXPECT_EQ(PathSearch::find(store, "return", 100).size(), 5u);  // the file and four songs
    // More matches than asked for: those stored last are kept — here all of 5→6's, then the last
    // of 2→3's.
    std::vector<std::string> recent;
    for (const auto& r : PathSearch::find(store, "return", 2)) recent.push_back(r.path);
    EXPECT_EQ(recent, (std::vector<std::string>{"/Users/sam/Music/return6.mp3", "/Users/sam/Music/return3.mp3"}));
    // 7 raw rows: the tax file in three comparisons plus four songs, ungrouped; find merges these
    // into the 5 paths counted above.
    EXPECT_EQ(store.searchRecentPaths("return", 100).size(), 7u);  // fewer than asked: every match
    // A query of only spaces returns nothing rather than every path.
    EXPECT_TRUE(PathSearch::find(store, "  ", 100).empty());
    StopSource stopped;
    stopped.request_stop();
    // The stop is requested before the call, so find throws Cancelled even though the store holds
    // matches.
    EXPECT_THROW(PathSearch::find(store, "tax", 100, stopped.get_token()), Cancelled);
}

}  // namespace
}  // namespace kestrix
