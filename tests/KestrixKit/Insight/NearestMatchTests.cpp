/*
 * Checks NearestMatch::index, which picks the index of the item whose date lies closest to a
 * target and within a tolerance in seconds, skipping items without a date. Each case lists offsets
 * from the target, and the table pins ties to the earlier index and the tolerance bound as
 * inclusive.
 */
#include "KestrixKit/Insight/NearestMatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrix {
namespace {

using namespace std::chrono;
using Date = system_clock::time_point;

const Date target = Date(seconds(1709626542));

// Items are offsets in seconds from the target; none stands for an item without a date.
struct MatchCase {
    const char* name;
    std::vector<std::optional<double>> offsets;
    double tolerance;
    std::optional<std::size_t> expected;
};

class NearestMatchIndex : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NearestMatchIndex, ChoosesTheClosestDatedItemWithinTolerance) {
    const auto& c = GetParam();
    // Turns an offset into the target plus that many seconds; an empty offset gives no date, which
    // index must skip.
    const auto dateOf = [](const std::optional<double>& offset) -> std::optional<Date> {
        if (!offset) return std::nullopt;
        return target + duration_cast<Date::duration>(duration<double>(*offset));
    };
    EXPECT_EQ(NearestMatch::index(target, c.offsets, c.tolerance, dateOf), c.expected);
}

constexpr double tolerance = NearestMatch::backupTolerance;
// With the backup tolerance, an offset of 300 is accepted and 301 is not. In
// closestBeyondMeansNone the nearest item is 301 away and every other is farther still, so nothing
// matches.
INSTANTIATE_TEST_SUITE_P(
    Table, NearestMatchIndex,
    ::testing::Values(MatchCase{"empty", {}, tolerance, std::nullopt},
                      MatchCase{"onlyUndated", {std::nullopt, std::nullopt}, tolerance, std::nullopt},
                      MatchCase{"equalDistanceKeepsTheEarlier", {-100, 100}, tolerance, 0},
                      MatchCase{"laterStrictlyCloserWins", {-100, 99}, tolerance, 1},
                      MatchCase{"skipsUndated", {std::nullopt, 500, 20}, tolerance, 2},
                      MatchCase{"exactlyTheTolerance", {300}, tolerance, 0},
                      MatchCase{"beyondTheTolerance", {301}, tolerance, std::nullopt},
                      MatchCase{"closestBeyondMeansNone", {-400, 301, 1000}, tolerance, std::nullopt},
                      MatchCase{"exactMatch", {-5, 0, 5}, 0, 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace kestrix
