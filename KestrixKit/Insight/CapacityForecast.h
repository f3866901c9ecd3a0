// How fast a destination fills, and when it will be full, from samples of its used bytes.
//
// Pure: the same samples and the same `now` give the same answer; no clock, no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrix {

// One reading of a destination, taken at most once an hour by the application.
struct CapacitySample {
    using Date = std::chrono::system_clock::time_point;
    std::string destinationID;
    Date at;
    std::int64_t bytesUsed = 0;
    std::optional<std::int64_t> bytesAvailable;
    std::int64_t backupCount = 0;

    // Used plus available, when both are known and the sum fits.
    std::optional<std::int64_t> capacity() const;
    friend bool operator==(const CapacitySample&, const CapacitySample&) = default;
};

struct CapacityForecast {
    using Date = std::chrono::system_clock::time_point;

    // The trend is read over this many days before `now`.
    static constexpr std::chrono::days window{30};
    // A trend needs samples this far apart, first to last, within the window.
    static constexpr std::chrono::days shortestSpan{3};

    // The least-squares slope of used bytes over time, in bytes a day; none with too short a span.
    std::optional<double> bytesPerDay;
    // When the fitted line reaches the capacity of the newest sample: only for a rising trend with
    // a known capacity, and never before the newest sample.
    std::optional<Date> fullAround;

    friend bool operator==(const CapacityForecast&, const CapacityForecast&) = default;

    // `samples` in any order, of one destination; those outside the window before `now` (or after
    // it) are left out.
    static CapacityForecast make(std::span<const CapacitySample> samples, Date now);
};

}  // namespace kestrix
