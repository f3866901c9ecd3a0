// The destination's trend and the day it fills, from seeded series of samples.
#include <gtest/gtest.h>

#include <vector>

#include "KestrixKit/Insight/CapacityForecast.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using Date = CapacityForecast::Date;

const Date kNow = sys_days{2025y / June / 30} + 12h;
constexpr std::int64_t GB = 1'000'000'000;

// One sample a day for `days` days up to now, used bytes starting at `start` and growing by
// `perDay`, on a disk of `capacity` bytes.
std::vector<CapacitySample> daily(int days, std::int64_t start, std::int64_t perDay, std::int64_t capacity = 1000 * GB) {
    std::vector<CapacitySample> out;
    for (int i = 0; i < days; ++i) {
        const std::int64_t used = start + perDay * i;
        out.push_back({"d", kNow - std::chrono::days(days - 1 - i), used, capacity - used, i + 1});
    }
    return out;
}

TEST(CapacityForecast, TrendAndFullDateFromSeries) {
    struct Case {
        const char* name;
        std::vector<CapacitySample> samples;
        std::optional<double> bytesPerDay;
        std::optional<Date> fullAround;
    };
    auto noCapacity = daily(10, 500 * GB, 10 * GB);
    for (auto& s : noCapacity) s.bytesAvailable.reset();
    // Rising, but ten days of samples older than the window fell steeply: only the window counts.
    auto withOld = daily(10, 500 * GB, 10 * GB);
    for (int i = 0; i < 10; ++i) withOld.push_back({"d", kNow - days(40 + i), 900 * GB, 100 * GB, 1});
    // Rising by 100 GB a day with the first reading 40 GB high: the fitted line's 92 GB a day, not
    // the ends' 90. It meets 1000 GB (mean 308 GB at two days before the newest) 692 / 92 − 2 days
    // after the newest sample.
    auto noisy = daily(5, 100 * GB, 100 * GB);
    noisy[0].bytesUsed += 40 * GB;
    noisy[0].bytesAvailable = 1000 * GB - noisy[0].bytesUsed;
    const auto noisyFull = kNow + duration_cast<seconds>(duration<double, std::ratio<86400>>(692.0 / 92 - 2));
    const Case cases[] = {
        // 590 GB of 1000 GB used now, 10 GB a day: full 41 days from now.
        {"rising", daily(10, 500 * GB, 10 * GB), 10.0 * GB, kNow + days(41)},
        {"flat", daily(10, 500 * GB, 0), 0.0, std::nullopt},
        {"falling", daily(10, 500 * GB, -5 * GB), -5.0 * GB, std::nullopt},
        {"too short: under three days", daily(3, 500 * GB, 10 * GB), std::nullopt, std::nullopt},
        {"exactly three days", daily(4, 500 * GB, 10 * GB), 10.0 * GB, kNow + days(47)},
        {"one sample", daily(1, 500 * GB, 10 * GB), std::nullopt, std::nullopt},
        {"no samples", {}, std::nullopt, std::nullopt},
        {"rising without a known capacity", noCapacity, 10.0 * GB, std::nullopt},
        {"only the last thirty days", withOld, 10.0 * GB, kNow + days(41)},
        {"noisy", noisy, 92.0 * GB, noisyFull},
        // Already past the capacity on the fitted line: full now, not in the past.
        {"already full", daily(10, 995 * GB, 1 * GB, 1000 * GB), 1.0 * GB, kNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = CapacityForecast::make(c.samples, kNow);
        ASSERT_EQ(f.bytesPerDay.has_value(), c.bytesPerDay.has_value());
        if (c.bytesPerDay) {
            EXPECT_NEAR(*f.bytesPerDay, *c.bytesPerDay, 1.0);
        }
        ASSERT_EQ(f.fullAround.has_value(), c.fullAround.has_value());
        if (c.fullAround) {
            EXPECT_LT(abs(*f.fullAround - *c.fullAround), 1s);
        }
    }
}

}  // namespace
}  // namespace kestrix
