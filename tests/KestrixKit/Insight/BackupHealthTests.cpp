/*
 * Tests BackupHealth::analyze, which judges one TMDestination from its snapshot dates, attempt
 * dates, capacity and the current time. It also tests the level and summary derived from the
 * result. Dates are written as hour offsets from a fixed base through at and dates. The analyze
 * helper uses the default success window and gap tolerance. The tables cover which attempts are
 * suspected failed, which snapshot intervals count as gaps against a median baseline, and the used
 * fraction. They also cover the order in which rules pick the level and summary. Further tests
 * cover medianInterval, timeSinceLastBackup, raw level values, equality with hashing, and the
 * median helper.
 */
#include "KestrixKit/Insight/BackupHealth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrix {
namespace {

using namespace std::chrono;

// Every date in these tables is given in hours after 2024-03-05 00:00 UTC.
const Date base = Date(seconds(1709596800));
// Fractional hours go through double seconds, so a value such as oneSecond lands a case exactly
// one second past a limit.
Date at(double hours) { return base + duration_cast<Date::duration>(duration<double>(hours * 3600)); }
std::vector<Date> dates(const std::vector<double>& hours) {
    std::vector<Date> out;
    for (double h : hours) out.push_back(at(h));
    return out;
}
// Snapshot dates from consecutive intervals, starting at hour 0.
std::vector<double> fromIntervals(const std::vector<double>& intervals) {
    // For example, intervals {1, 1, 10} give snapshots at 0, 1, 2 and 12.
    std::vector<double> out{0};
    for (double i : intervals) out.push_back(out.back() + i);
    return out;
}

// The cases imply that an attempt has one hour to be followed by a snapshot, and that an interval
// must exceed 2.5 times its baseline to be a gap.
constexpr double window = BackupHealth::defaultSuccessWindow;
constexpr double tolerance = BackupHealth::defaultGapTolerance;
constexpr double oneSecond = 1.0 / 3600;

BackupHealth analyze(const std::vector<double>& snapshots, const std::vector<double>& attempts, double now) {
    TMDestination destination;
    destination.id = "D";
    destination.snapshotDates = dates(snapshots);
    destination.attemptDates = dates(attempts);
    return BackupHealth::analyze(destination, at(now), window, tolerance);
}

// ---- suspected failed attempts ----------------------------------------------------------------

struct AttemptCase {
    const char* name;
    std::vector<double> snapshots;
    std::vector<double> attempts;
    double now;
    std::vector<double> suspected;
};

class SuspectedFailures : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(SuspectedFailures, AreAttemptsWithoutABackupWithinTheWindow) {
    const auto& c = GetParam();
    // An attempt is suspected only once now is past the attempt plus the window, and only if no
    // snapshot falls at or after the attempt within that window. Attempts before the oldest
    // snapshot, or any attempt when there are no snapshots at all, are never judged.
    EXPECT_EQ(analyze(c.snapshots, c.attempts, c.now).suspectedFailedAttempts, dates(c.suspected));
}

// Trace of keepsAttemptOrder, with snapshots at 0, 3 and 6: the attempt at 1 sees no snapshot by
// 2, 2.5 is followed by 3, 4 sees none by 5, and 7 and 8 come after the last snapshot, giving 1,
// 4, 7 and 8.
INSTANTIATE_TEST_SUITE_P(
    Table, SuspectedFailures,
    ::testing::Values(
        AttemptCase{"noSnapshotsJudgesNothing", {}, {1, 2, 3, 50}, 100, {}},
        AttemptCase{"backupExactlyOneWindowLater", {0, 11}, {10}, 20, {}},
        AttemptCase{"backupOneSecondTooLate", {0, 11 + oneSecond}, {10}, 20, {10}},
        AttemptCase{"notJudgedUntilTheWindowHasPassed", {0, 11 + oneSecond}, {10}, 11, {}},
        AttemptCase{"judgedOneMomentLater", {0}, {10}, 11 + oneSecond, {10}},
        AttemptCase{"recentAttemptNeverSuspected", {0}, {100 - 59.0 / 60}, 100, {}},
        AttemptCase{"attemptBeforeOldestSnapshot", {5, 50}, {1, 4.99}, 100, {}},
        AttemptCase{"snapshotAtTheAttemptCounts", {0, 10}, {10}, 100, {}},
        AttemptCase{"earlierSnapshotDoesNotCount", {0, 9.99}, {10}, 100, {10}},
        AttemptCase{"keepsAttemptOrder", {0, 3, 6}, {1, 2.5, 4, 7, 8}, 100, {1, 4, 7, 8}},
        AttemptCase{"anyLaterSnapshotInTheWindow", {0, 10.2, 10.5, 30}, {10, 20}, 100, {20}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- intervals, median and gaps ---------------------------------------------------------------

struct GapCase {
    const char* name;
    std::vector<double> snapshots;
    std::vector<std::pair<double, double>> gaps;
};

class Gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gaps, AreIntervalsFarAboveTheirBaseline) {
    const auto& c = GetParam();
    std::vector<BackupHealth::Gap> expected;
    for (auto [start, end] : c.gaps) expected.push_back({at(start), at(end)});
    // The attempts are empty and now lies far past the last snapshot, so only the snapshot
    // intervals affect the gaps.
    EXPECT_EQ(analyze(c.snapshots, {}, 1000).gaps, expected);
}

// lastIntervalLong: the four earlier intervals have a median of 1, and 10 exceeds 2.5, so the gap
// runs from the snapshot at 4 to the one at 14. In baselineOfFiveEarlierIntervals, the final 7 is
// compared with the median 3 of {1, 1, 3, 3, 3}, and 7 stays under 7.5.
INSTANTIATE_TEST_SUITE_P(
    Table, Gaps,
    ::testing::Values(
        // The last interval against the median of the four before it.
        GapCase{"lastIntervalLong", fromIntervals({1, 1, 1, 1, 10}), {{4, 14}}},
        // The first interval against the window that starts with itself.
        GapCase{"firstIntervalLong", fromIntervals({10, 1, 1, 1, 1, 1}), {{0, 10}}},
        GapCase{"exactlyTheToleranceIsNoGap", fromIntervals({1, 1, 1, 2.5}), {}},
        GapCase{"justAboveTheTolerance", fromIntervals({1, 1, 1, 2.5 + oneSecond}), {{3, 5.5 + oneSecond}}},
        GapCase{"oneIntervalIsItsOwnBaseline", {0, 100}, {}},
        GapCase{"noSnapshots", {}, {}},
        // Only five earlier intervals count: with six, the last would be a gap.
        GapCase{"baselineOfFiveEarlierIntervals", fromIntervals({1, 1, 1, 3, 3, 3, 7}), {{3, 6}, {6, 9}, {9, 12}}},
        // The second interval has only one before it and so looks forward, too.
        GapCase{"firstThreeLookForward", fromIntervals({4, 4, 1, 1, 1, 1}), {{0, 4}, {4, 8}}},
        // The third interval still looks forward (a 10 h median); the fourth has three before it.
        GapCase{"thirdIntervalLooksForward", fromIntervals({1, 1, 10, 10, 10, 10}), {{12, 22}}},
        // A repeated date gives no interval; the gap names the snapshots around its interval.
        GapCase{"repeatedDateDropsItsInterval", {0, 1, 1, 2, 3, 4, 14}, {{4, 14}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BackupHealthAnalyze, MeasuresIntervalsAgeAndSpacing) {
    const auto health = analyze({0, 1, 1, 3, 6}, {}, 10);
    // Results are in seconds, and the zero interval of the repeated date is left out before the
    // median is taken.
    EXPECT_EQ(health.medianInterval, 2 * 3600.0);  // the repeated date leaves 1, 2 and 3 hours
    EXPECT_EQ(health.timeSinceLastBackup, 4 * 3600.0);
    const auto gap = BackupHealth::Gap{at(1), at(3.5)};
    EXPECT_EQ(gap.duration(), 2.5 * 3600);

    const auto future = analyze({0, 12}, {}, 10);
    EXPECT_EQ(future.timeSinceLastBackup, -2 * 3600.0);  // not clamped

    const auto empty = analyze({}, {1, 2}, 10);
    EXPECT_EQ(empty.timeSinceLastBackup, std::nullopt);
    EXPECT_EQ(empty.medianInterval, std::nullopt);
    // A single snapshot has no interval, so there is no median.
    EXPECT_EQ(analyze({5}, {}, 10).medianInterval, std::nullopt);
}

// ---- capacity ---------------------------------------------------------------------------------

struct CapacityCase {
    std::optional<std::int64_t> used;
    std::optional<std::int64_t> available;
    std::optional<double> fraction;
};

class UsedFraction : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(UsedFraction, IsUsedOverUsedPlusAvailable) {
    TMDestination destination;
    destination.bytesUsed = GetParam().used;
    destination.bytesAvailable = GetParam().available;
    EXPECT_EQ(BackupHealth::analyze(destination, base, window, tolerance).usedFraction, GetParam().fraction);
}

constexpr auto maxBytes = std::numeric_limits<std::int64_t>::max();
// The fraction is used over used plus available. A zero total or a negative count gives no value,
// and two maximal counts still give 0.5 instead of overflowing.
INSTANTIATE_TEST_SUITE_P(Table, UsedFraction,
                         ::testing::Values(CapacityCase{250, 750, 0.25}, CapacityCase{0, 0, std::nullopt},
                                           CapacityCase{0, 10, 0.0}, CapacityCase{10, std::nullopt, std::nullopt},
                                           CapacityCase{std::nullopt, 10, std::nullopt},
                                           CapacityCase{maxBytes, maxBytes, 0.5}, CapacityCase{-10, 5, std::nullopt}));

// ---- level and summary ------------------------------------------------------------------------

struct JudgementCase {
    const char* name;
    std::optional<double> usedFraction;
    std::optional<double> age;
    int failures;
    int gaps;
    BackupHealth::Level level;
    std::string summary;
    bool noBackups = false;
};

class Judgement : public ::testing::TestWithParam<JudgementCase> {};

TEST_P(Judgement, FollowsTheRulesInOrder) {
    const auto& c = GetParam();
    // The BackupHealth is filled in by hand, so level and summary are tested apart from analyze.
    BackupHealth health;
    health.usedFraction = c.usedFraction;
    health.timeSinceLastBackup = c.age;
    health.noBackups = c.noBackups;
    for (int i = 0; i < c.failures; ++i) health.suspectedFailedAttempts.push_back(at(i));
    for (int i = 0; i < c.gaps; ++i) health.gaps.push_back({at(i), at(i + 10)});
    EXPECT_EQ(health.level(), c.level);
    EXPECT_EQ(health.summary(), c.summary);
}

using L = BackupHealth::Level;
// The table reads as this order of rules: almost full, then a stale or missing backup, both
// critical; then suspected failures, gaps and filling up, all warnings; otherwise healthy. An age
// of exactly 172800 stays healthy, one more is stale, and a negative age never is.
INSTANTIATE_TEST_SUITE_P(
    Table, Judgement,
    ::testing::Values(
        JudgementCase{"nothingKnown", std::nullopt, std::nullopt, 0, 0, L::healthy, "Backups healthy"},
        JudgementCase{"almostFullBeatsEverything", 0.95, 500000, 3, 2, L::critical, "Destination almost full"},
        JudgementCase{"ageAtTheLimitIsFine", 0.5, 172800, 0, 0, L::healthy, "Backups healthy"},
        JudgementCase{"staleBackup", 0.5, 172800 + 1, 2, 0, L::critical, "No recent backup"},
        JudgementCase{"staleBeatsFillingUp", 0.9, 200000, 0, 0, L::critical, "No recent backup"},
        JudgementCase{"futureBackupIsNotStale", std::nullopt, -500000, 0, 0, L::healthy, "Backups healthy"},
        JudgementCase{"oneFailure", std::nullopt, 60, 1, 0, L::warning, "1 backup may have failed"},
        JudgementCase{"threeFailures", std::nullopt, 60, 3, 0, L::warning, "3 backups may have failed"},
        JudgementCase{"countWithoutGrouping", std::nullopt, 60, 1200, 0, L::warning, "1200 backups may have failed"},
        JudgementCase{"failuresBeforeGaps", std::nullopt, 60, 2, 4, L::warning, "2 backups may have failed"},
        JudgementCase{"gapsOnly", 0.1, 60, 0, 1, L::warning, "Irregular backup schedule"},
        JudgementCase{"gapsBeforeFillingUp", 0.9, 60, 0, 1, L::warning, "Irregular backup schedule"},
        JudgementCase{"fillingUpAtTheLimit", 0.85, 60, 0, 0, L::warning, "Destination filling up"},
        JudgementCase{"justBelowFillingUp", 0.8499, 60, 0, 0, L::healthy, "Backups healthy"},
        JudgementCase{"neverBackedUp", 0.1, std::nullopt, 0, 0, L::critical, "No recent backup", true},
        JudgementCase{"neverBackedUpOnAFullDisk", 0.97, std::nullopt, 0, 0, L::critical, "Destination almost full",
                      true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A destination without a single backup is not healthy, whatever its attempts or capacity say.
TEST(BackupHealthAnalyze, NoBackupIsNoHealthyDestination) {
    for (const auto& attempts : {std::vector<double>{}, std::vector<double>{1, 2, 3}}) {
        const auto health = analyze({}, attempts, 10);
        EXPECT_TRUE(health.noBackups);
        EXPECT_EQ(health.level(), L::critical);
        EXPECT_EQ(health.summary(), "No recent backup");
    }
    // One snapshot an hour old clears noBackups, and with nothing else to report the level is
    // healthy.
    EXPECT_FALSE(analyze({9}, {}, 10).noBackups);
    EXPECT_EQ(analyze({9}, {}, 10).level(), L::healthy);
}

TEST(BackupHealthLevel, RawValuesOrderTheLevels) {
    // Raw values 0 to 2 map to the levels and anything else maps to none. The levels order by
    // severity, so max picks the worst.
    EXPECT_EQ(BackupHealth::levelFromRawValue(0), L::healthy);
    EXPECT_EQ(BackupHealth::levelFromRawValue(1), L::warning);
    EXPECT_EQ(BackupHealth::levelFromRawValue(2), L::critical);
    EXPECT_EQ(BackupHealth::levelFromRawValue(3), std::nullopt);
    EXPECT_EQ(BackupHealth::levelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(std::max({L::warning, L::critical, L::healthy}), L::critical);
    EXPECT_LT(L::healthy, L::warning);
}

TEST(BackupHealthAnalyze, ValuesCompareAndHashByEveryField) {
    BackupHealth expected;
    expected.suspectedFailedAttempts = dates({5});
    expected.gaps = {{at(4), at(14)}};
    expected.timeSinceLastBackup = 6 * 3600.0;
    expected.medianInterval = 3600.0;
    // Snapshots fall at 0, 1, 2, 3, 4 and 14. The attempt at 2.5 is covered by 3, but the attempt
    // at 5 has nothing before 14. The 10 hour interval is a gap, the age at 20 is 6 hours, and the
    // median interval is 1 hour. usedFraction stays unset on both sides.
    const auto a = analyze(fromIntervals({1, 1, 1, 1, 10}), {2.5, 5}, 20);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(std::hash<BackupHealth>{}(a), std::hash<BackupHealth>{}(expected));

    BackupHealth later = expected;
    later.timeSinceLastBackup = 7 * 3600.0;
    // One hour later only timeSinceLastBackup changes, so this inequality shows that field takes
    // part in the comparison.
    const auto b = analyze(fromIntervals({1, 1, 1, 1, 10}), {2.5, 5}, 21);
    EXPECT_EQ(b, later);
    EXPECT_NE(b, expected);
}

// ---- median -----------------------------------------------------------------------------------

struct MedianCase {
    std::vector<double> values;
    std::optional<double> median;
};

class Median : public ::testing::TestWithParam<MedianCase> {};

TEST_P(Median, IsTheMiddleOfTheSortedValues) {
    // An even count averages the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives
    // 2.5.
    EXPECT_EQ(BackupHealth::median(GetParam().values), GetParam().median);
}

INSTANTIATE_TEST_SUITE_P(Table, Median,
                         ::testing::Values(MedianCase{{}, std::nullopt}, MedianCase{{5}, 5.0},
                                           MedianCase{{3, 1, 2}, 2.0}, MedianCase{{4, 1, 3, 2}, 2.5},
                                           MedianCase{{9, 9, 1, 1}, 5.0}, MedianCase{{7, -3}, 2.0},
                                           MedianCase{{10, 1, 1, 1, 1, 1}, 1.0}));

}  // namespace
}  // namespace kestrix
