/*
 * Tests CompareBenchmark against a shell script installed as tmutil, which logs every call and
 * answers with a plist holding as many added items as the last path component of its final
 * argument. Backups are named /B/1 to /B/n, oldest first, so each pair reports a change count
 * equal to its newer backup's number, and summed counts reveal exactly which pairs a condition
 * used. The tests cover how recentPairs picks pairs, how propertySets and concurrency split
 * disjoint pairs between conditions and in what order they run, and how measure counts changes,
 * failures and parallel runs. They also cover stopping midway and the text that report produces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KestrixKit/FileTools/CompareBenchmark.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using CompareBenchmark::Pair;

// Missing file gives an empty vector, because getline fails at once on a stream that did not open.
std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Oldest to newest, so /B/k's last component k is also the number of changes the script reports
// for a pair ending there.
std::vector<std::string> backups(int n) {
    std::vector<std::string> result;
    for (int i = 1; i <= n; ++i) result.push_back("/B/" + std::to_string(i));
    return result;
}

// A stand-in tool: "compare … FROM TO" records its arguments and prints as many added items as
// TO's last component says; a TO listed in "failing" fails.
struct Tool {
    TempDir dir;
    std::string path = dir.script("tmutil", R"(d=$(dirname "$0")
echo "$*" >> "$d/calls"
for to; do :; done
grep -qx "$to" "$d/failing" 2>/dev/null && { echo 'compare failed' >&2; exit 1; }
n=${to##*/}
printf '<plist version="1.0"><dict><key>Changes</key><array>'
i=0
while [ $i -lt $n ]; do
  printf '<dict><key>AddedItem</key><dict><key>Path</key><string>/x%s</string><key>Size</key><integer>1</integer></dict></dict>' $i
  i=$((i+1))
done
printf '</array></dict></plist>\n'
)")
                           .string();
    // Newline-separated TO paths that make the script fail; grep -qx matches whole lines only, so
    // /B/3 does not also fail /B/30.
    void failing(const std::string& list) const { dir.write("failing", list); }
    std::vector<std::string> calls() const { return lines(dir / "calls"); }
};

// Pairs are adjacent backups taken from the newest end, and limit caps how many. For example, 5
// backups with limit 3 give (4,5), (3,4), (2,3). n backups have only n-1 pairs, so 3 backups with
// limit 10 give two. A limit of 0, one backup or none give nothing.
TEST(CompareBenchmark, RecentPairsAreTheNewestAdjacentPairsNewestFirst) {
    struct Case {
        int backups;
        std::size_t limit;
        std::vector<Pair> expected;
    };
    const Case cases[] = {
        {5, 3, {{"/B/4", "/B/5"}, {"/B/3", "/B/4"}, {"/B/2", "/B/3"}}},
        {3, 10, {{"/B/2", "/B/3"}, {"/B/1", "/B/2"}}},
        {5, 0, {}},
        {1, 3, {}},
        {0, 3, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareBenchmark::recentPairs(backups(c.backups), c.limit), c.expected) << c.backups << " " << c.limit;
    }
}

TEST(CompareBenchmark, PropertySetsInterleaveDisjointPairs) {
    Tool tool;
    std::vector<std::string> progress;
    // Arguments are the backups, pairs per condition (3), depth (4), a progress callback, an empty
    // stop token and the tool path. The 9 pairs of 10 backups are enough for 3 conditions of 3
    // pairs.
    auto results = CompareBenchmark::propertySets(backups(10), 3, 4,
                                                  [&](const std::string& p) { progress.push_back(p); }, {}, tool.path);
    EXPECT_EQ(progress, (std::vector<std::string>{"size + mtime (-st) over 3 pairs", "tmutil default (-@gmstu) over 3 pairs",
                                                  "size only (-s) over 3 pairs"}));
    ASSERT_EQ(results.size(), 3u);
    // Each condition's arguments are -X, its property flag, then -D and the depth.
    const std::vector<std::string> args[] = {{"-X", "-st", "-D", "4"}, {"-X", "-@gmstu", "-D", "4"}, {"-X", "-s", "-D", "4"}};
    // Newest first, pairs 1, 4, 7 / 2, 5, 8 / 3, 6, 9 end in backups 10, 7, 4 / 9, 6, 3 / 8, 5, 2.
    const int ends[3][3] = {{10, 7, 4}, {9, 6, 3}, {8, 5, 2}};
    // Calls are expected condition by condition, each condition's pairs in newest-first order,
    // with FROM one backup older than the end. The conditions run one after another, not mixed.
    std::vector<std::string> expectedCalls;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(results[k].arguments, args[k]);
        EXPECT_EQ(results[k].pairsUsed, 3);
        // Sums of the pair ends: 10+7+4 = 21, 9+6+3 = 18, 8+5+2 = 15.
        EXPECT_EQ(results[k].changeCount, ends[k][0] + ends[k][1] + ends[k][2]);
        EXPECT_FALSE(results[k].error);
        // Real processes run, so some time always passes.
        EXPECT_GT(results[k].seconds, 0);
        for (int end : ends[k]) {
            std::string call = "compare";
            for (const auto& a : args[k]) call += " " + a;
            expectedCalls.push_back(call + " /B/" + std::to_string(end - 1) + " /B/" + std::to_string(end));
        }
    }
    EXPECT_EQ(results[0].label, "size + mtime (-st)");
    EXPECT_EQ(results[1].label, "tmutil default (-@gmstu)");
    EXPECT_EQ(results[2].label, "size only (-s)");
    EXPECT_EQ(tool.calls(), expectedCalls);

    // Seven pairs for three conditions: 3, 2 and 2.
    Tool seven;
    // Eight backups give seven pairs. Dealt in turn to three conditions, the first gets pairs 1, 4
    // and 7 and the others get two each, still under the limit of 3.
    auto uneven = CompareBenchmark::propertySets(backups(8), 3, 1, {}, {}, seven.path);
    ASSERT_EQ(uneven.size(), 3u);
    EXPECT_EQ(uneven[0].pairsUsed, 3);
    EXPECT_EQ(uneven[1].pairsUsed, 2);
    EXPECT_EQ(uneven[2].pairsUsed, 2);
}

TEST(CompareBenchmark, TooFewPairsGiveOneExplanatoryResult) {
    Tool tool;
    int calls = 0;
    // Property sets need one pair per condition at least, here 3, but 3 backups hold only 2 pairs.
    // The shortfall comes back as a single result labelled "property sets" with no timing and the
    // reason as its error.
    auto properties = CompareBenchmark::propertySets(backups(3), 3, 4, [&](const std::string&) { ++calls; }, {}, tool.path);
    EXPECT_EQ(properties, (std::vector<BenchmarkResult>{
                              {"property sets", {}, 0, std::nullopt, 0, "Need at least 3 backup pairs; found 2."}}));
    // Two levels times 2 pairs each need 4 pairs, and 4 backups hold 3. Neither call reports
    // progress or starts the tool, so no calls file is created.
    auto levels = CompareBenchmark::concurrency(backups(4), {1, 4}, 2, CompareOptions::fast(4),
                                                [&](const std::string&) { ++calls; }, {}, tool.path);
    EXPECT_EQ(levels, (std::vector<BenchmarkResult>{
                          {"concurrency", {}, 0, std::nullopt, 0, "Need at least 4 backup pairs; found 3."}}));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(tool.dir / "calls"));
}

TEST(CompareBenchmark, ConcurrencyLevelsRunLargestFirstOnInterleavedPairs) {
    Tool tool;
    std::vector<std::string> progress;
    // Six backups give five pairs, and two levels of 2 pairs use the newest four.
    // CompareOptions::fast(2) yields -X -st -D 2.
    auto results = CompareBenchmark::concurrency(backups(6), {1, 4}, 2, CompareOptions::fast(2),
                                                 [&](const std::string& p) { progress.push_back(p); }, {}, tool.path);
    EXPECT_EQ(progress, (std::vector<std::string>{"concurrency 4 over 2 pairs", "concurrency 1 over 2 pairs"}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].label, "concurrency 4");
    EXPECT_EQ(results[1].label, "concurrency 1");
    // Pairs newest first end in 6, 5, 4, 3: level 4 takes the first and third, level 1 the others.
    EXPECT_EQ(results[0].changeCount, 6 + 4);
    EXPECT_EQ(results[1].changeCount, 5 + 3);
    EXPECT_EQ(results[0].arguments, (std::vector<std::string>{"-X", "-st", "-D", "2"}));
    // One call per pair used, four in all; the fifth, oldest pair is never compared.
    EXPECT_EQ(tool.calls().size(), 4u);
}

TEST(CompareBenchmark, MeasureCountsChangesAndFailures) {
    struct Case {
        const char* name;
        std::string failing;
        // Pairs end in 2, 3 and 4, so all good gives 9. A failing /B/3 drops that pair's 3,
        // leaving 6 with a count of failures as the error. When all fail, the count is 0 rather
        // than absent, and the error names the total.
        std::int64_t changes;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"all good", "", 2 + 3 + 4, std::nullopt},
        {"one failed", "/B/3\n", 2 + 4, "1 of 3 failed."},
        {"all failed", "/B/2\n/B/3\n/B/4\n", 0, "All 3 comparisons failed."},
    };
    const std::vector<Pair> pairs{{"/B/1", "/B/2"}, {"/B/2", "/B/3"}, {"/B/3", "/B/4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool;
        tool.failing(c.failing);
        auto r = CompareBenchmark::measure("label", CompareOptions::thorough(), pairs, 2, {}, tool.path);
        EXPECT_EQ(r.label, "label");
        EXPECT_EQ(r.arguments, CompareOptions::thorough().arguments());
        // pairsUsed counts the pairs attempted, so it stays 3 even when comparisons fail.
        EXPECT_EQ(r.pairsUsed, 3);
        EXPECT_EQ(r.changeCount, c.changes);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.succeeded(), !c.error);
        EXPECT_GT(r.seconds, 0);
    }
    // One at a time runs the pairs in list order.
    Tool ordered;
    // A concurrency of 0 runs the pairs one at a time, so the log order is the list order. fast()
    // without a depth gives only -X -st.
    CompareBenchmark::measure("l", CompareOptions::fast(), pairs, 0, {}, ordered.path);
    EXPECT_EQ(ordered.calls(), (std::vector<std::string>{"compare -X -st /B/1 /B/2", "compare -X -st /B/2 /B/3",
                                                         "compare -X -st /B/3 /B/4"}));
}

TEST(CompareBenchmark, MeasureRunsAtMostTheLevelAtOnce) {
    // Each tool run waits (up to 5 s) until `level` runs are active, or until every run has started
    // (the last ones have nobody left to meet), and notes how many it saw, so reaching the level is
    // certain and exceeding it is visible.
    for (int level : {1, 3}) {
        SCOPED_TRACE(level);
        TempDir dir;
        fs::create_directories(dir / "active");
        fs::create_directories(dir / "started");
        std::vector<Pair> pairs;
        // Twice the level, so a full group of level runs can meet while later runs still wait to
        // start.
        for (int i = 0; i < 2 * level; ++i) pairs.push_back({"/a" + std::to_string(i), "/b" + std::to_string(i)});
        // $$ is each run's own process id, so every run has its own marker. Counting active gives
        // how many overlap, and counting started lets the final runs stop waiting when fewer than
        // level remain. The empty Changes array makes each comparison report zero changes.
        auto tool = dir.script("tmutil", "d=$(dirname \"$0\"); touch \"$d/active/$$\" \"$d/started/$$\"; i=0\n"
                                         "while [ $i -lt 100 ]; do n=$(ls \"$d/active\" | wc -l); [ $n -ge " +
                                             std::to_string(level) + " ] && break\n"
                                             "[ $(ls \"$d/started\" | wc -l) -ge " + std::to_string(pairs.size()) +
                                             " ] && break; sleep 0.05; i=$((i+1)); done\n"
                                             "ls \"$d/active\" | wc -l >> \"$d/seen\"; rm \"$d/active/$$\"\n"
                                             "printf '<plist version=\"1.0\"><dict><key>Changes</key><array/></dict></plist>'\n");
        auto r = CompareBenchmark::measure("l", CompareOptions::fast(), pairs, level, {}, tool.string());
        EXPECT_FALSE(r.error) << *r.error;
        auto seen = lines(dir / "seen");
        // Each run appends one line to seen, so the count proves every pair ran exactly once.
        ASSERT_EQ(seen.size(), pairs.size());
        int most = 0;
        for (const auto& s : seen) most = std::max(most, std::stoi(s));
        // With level 1 each run sees only itself, and any run seeing more than the level would
        // raise the maximum above it.
        EXPECT_EQ(most, level);
    }
}

TEST(CompareBenchmark, AStopRequestEndsTheBenchmark) {
    Tool tool;
    StopSource source;
    EXPECT_THROW(CompareBenchmark::propertySets(backups(10), 3, 4,
                                                [&](const std::string& p) {
                                                    // The stop is requested when the second condition
                                                    // announces itself. Only the first condition's three
                                                    // calls are logged, so the token is checked after
                                                    // progress is reported and before that condition
                                                    // runs a compare. The run ends with Cancelled rather
                                                    // than partial results.
                                                    if (p.starts_with("tmutil default")) source.request_stop();
                                                },
                                                source.get_token(), tool.path),
                 Cancelled);
    EXPECT_EQ(tool.calls().size(), 3u) << "the first condition ran, no later one";
}

TEST(CompareBenchmark, ReportListsEveryConditionAgainstTheFastest) {
    const std::vector<BenchmarkResult> results{
        {"size + mtime (-st)", {"-X", "-st", "-D", "4"}, 3.0, 120, 3, std::nullopt},
        {"tmutil default (-@gmstu)", {"-X", "-@gmstu", "-D", "4"}, 4.5, 90, 3, "1 of 3 failed."},
        {"size only (-s)", {"-X", "-s", "-D", "4"}, 0.5, 7, 1, std::nullopt},
        {"all failed", {"-X", "-s"}, 0.3, 0, 3, "All 3 comparisons failed."},
        {"property sets", {}, 0, std::nullopt, 0, "Need at least 3 backup pairs; found 2."},
    };
    // Always printed, even with no results at all.
    const std::string preamble =
        "Kestrix — compare benchmark\n"
        "\n"
        "Each condition ran against its own disjoint set of backup pairs, so every\n"
        "measurement starts from a cold cache. Reading a tree over SMB warms local\n"
        "metadata caches enough to swamp what is being measured, so conditions\n"
        "cannot share pairs.\n"
        "\n"
        "Caveat: backup pairs differ in how much actually changed, so these\n"
        "numbers are noisy. Compare per-pair figures, and treat small differences\n"
        "as inconclusive.\n"
        "\n";
    EXPECT_EQ(CompareBenchmark::report({}), preamble);
    // Per-pair time is seconds divided by pairsUsed, and the factor divides it by the fastest
    // per-pair time, here size only at 0.50. So -st 1.00/0.50 = 2.00× and the default 1.50/0.50 =
    // 3.00×. The all-failed row's 0.10 s/pair is not taken as fastest and comes out as 0.20×. A
    // single pair prints "1 pair", and a result with zero pairs gets neither time nor change
    // lines. Empty arguments leave a double space before the ellipsis.
    EXPECT_EQ(CompareBenchmark::report(results),
              preamble +
              "size + mtime (-st)\n"
              "    tmutil compare -X -st -D 4 …\n"
              "    3 pairs\n"
              "    3.0 s total  ·  1.00 s/pair  ·  2.00× fastest\n"
              "    120 changes detected\n"
              "\n"
              "tmutil default (-@gmstu)\n"
              "    tmutil compare -X -@gmstu -D 4 …\n"
              "    3 pairs\n"
              "    NOTE: 1 of 3 failed.\n"
              "    4.5 s total  ·  1.50 s/pair  ·  3.00× fastest\n"
              "    90 changes detected\n"
              "\n"
              "size only (-s)\n"
              "    tmutil compare -X -s -D 4 …\n"
              "    1 pair\n"
              "    0.5 s total  ·  0.50 s/pair  ·  1.00× fastest\n"
              "    7 changes detected\n"
              "\n"
              "all failed\n"
              "    tmutil compare -X -s …\n"
              "    3 pairs\n"
              "    NOTE: All 3 comparisons failed.\n"
              "    0.3 s total  ·  0.10 s/pair  ·  0.20× fastest\n"
              "    0 changes detected\n"
              "\n"
              "property sets\n"
              "    tmutil compare  …\n"
              "    0 pairs\n"
              "    NOTE: Need at least 3 backup pairs; found 2.\n"
              "\n");
    // Without a usable time there is no factor.
    EXPECT_EQ(CompareBenchmark::report({{"x", {"-X"}, 2.0, std::nullopt, 2, "All 2 comparisons failed."}})
                  .substr(preamble.size()),
              "x\n    tmutil compare -X …\n    2 pairs\n    NOTE: All 2 comparisons failed.\n    2.0 s total  ·  1.00 s/pair\n\n");
    BenchmarkResult none{"n", {}, 5, std::nullopt, 0, std::nullopt};
    // With zero pairs, secondsPerPair returns the total seconds instead of dividing by zero.
    EXPECT_EQ(none.secondsPerPair(), 5);
}

}  // namespace
}  // namespace kestrix
