// The destinations' capacity samples, kept in the comparison cache beside the comparisons: at
// most one an hour per destination, each kept for a year.
//
// Every operation is one access to the queue, so it may be called from any thread; a write is one
// transaction. Database failures leave as DatabaseError.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KestrixKit/Insight/CapacityForecast.h"

namespace kestrix {

class DatabaseQueue;

class CapacityLog {
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::chrono::hours spacing{1};
    static constexpr std::chrono::days kept{365};

    explicit CapacityLog(std::shared_ptr<DatabaseQueue> queue);

    // Stores the sample unless its destination has one taken in the hour before it (so a restart
    // adds none), and drops that destination's samples older than `kept` before it. True when it
    // was stored.
    bool record(const CapacitySample& sample);
    // One destination's samples taken from `since` to `until`, both included, oldest first.
    std::vector<CapacitySample> samples(const std::string& destinationID, Date since, Date until = Date::max());

private:
    std::shared_ptr<DatabaseQueue> queue_;
};

}  // namespace kestrix
