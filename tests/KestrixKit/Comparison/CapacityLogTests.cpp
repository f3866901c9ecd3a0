// Capacity samples in the cache: one an hour per destination, whoever records them, kept a year.
#include <gtest/gtest.h>

#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/DatabaseQueue.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono;

const CapacityLog::Date kStart = sys_days{2025y / January / 10} + 9h;

CapacitySample sample(const std::string& destination, CapacityLog::Date at, std::int64_t used) {
    return {destination, at, used, 1000 - used, 3};
}

std::vector<std::int64_t> used(const std::vector<CapacitySample>& samples) {
    std::vector<std::int64_t> out;
    for (const auto& s : samples) out.push_back(s.bytesUsed);
    return out;
}

TEST(CapacityLog, AtMostOneAnHourPerDestinationAcrossReopening) {
    test::TempDir dir;
    const std::string file = (dir / "cache.sqlite").string();
    struct Step {
        const char* name;
        CapacitySample sample;
        bool stored;
    };
    const Step steps[] = {
        {"first", sample("a", kStart, 100), true},
        {"59 minutes later", sample("a", kStart + 59min, 101), false},
        {"another destination at once", sample("b", kStart + 59min, 500), true},
        {"an hour later", sample("a", kStart + 1h, 102), true},
        {"a clock set back before both", sample("a", kStart - 3h, 99), true},
        {"the same again", sample("a", kStart - 3h, 99), false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh connection each time, as a restarted application has: the stored samples decide.
        CapacityLog log(KestrixDatabase::makeQueue(file));
        EXPECT_EQ(log.record(step.sample), step.stored);
    }
    CapacityLog log(KestrixDatabase::makeQueue(file));
    EXPECT_EQ(used(log.samples("a", kStart - 1000h)), (std::vector<std::int64_t>{99, 100, 102}));
    EXPECT_EQ(used(log.samples("a", kStart)), (std::vector<std::int64_t>{100, 102}));
    EXPECT_EQ(used(log.samples("b", kStart - 1000h)), (std::vector<std::int64_t>{500}));
    EXPECT_EQ(used(log.samples("a", kStart - 1000h, kStart)), (std::vector<std::int64_t>{99, 100}));
    const auto a = log.samples("a", kStart);
    EXPECT_EQ(a.front(), sample("a", kStart, 100));
}

TEST(CapacityLog, KeepsAYearOfTheRecordingDestination) {
    test::TempDir dir;
    CapacityLog log(KestrixDatabase::makeQueue((dir / "cache.sqlite").string()));
    ASSERT_TRUE(log.record(sample("a", kStart, 1)));
    ASSERT_TRUE(log.record(sample("a", kStart + days(200), 2)));
    ASSERT_TRUE(log.record(sample("b", kStart, 7)));
    // A year after the first sample it is still kept; a moment later it goes, the other
    // destination's with it only when that one records.
    ASSERT_TRUE(log.record(sample("a", kStart + days(365), 3)));
    EXPECT_EQ(used(log.samples("a", kStart - days(1))), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(log.record(sample("a", kStart + days(365) + 1h + 1s, 4)));
    EXPECT_EQ(used(log.samples("a", kStart - days(1))), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(used(log.samples("b", kStart - days(1))), (std::vector<std::int64_t>{7}));
    // Unknown available bytes stay unknown.
    CapacitySample unknown = sample("c", kStart, 5);
    unknown.bytesAvailable.reset();
    ASSERT_TRUE(log.record(unknown));
    EXPECT_EQ(log.samples("c", kStart), std::vector<CapacitySample>{unknown});
}

}  // namespace
}  // namespace kestrix
