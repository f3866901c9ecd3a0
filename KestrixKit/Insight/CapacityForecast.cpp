#include "KestrixKit/Insight/CapacityForecast.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrix {

std::optional<std::int64_t> CapacitySample::capacity() const {
    std::int64_t sum = 0;
    if (!bytesAvailable || __builtin_add_overflow(bytesUsed, *bytesAvailable, &sum)) return std::nullopt;
    return sum;
}

CapacityForecast CapacityForecast::make(std::span<const CapacitySample> samples, Date now) {
    using namespace std::chrono;
    std::vector<const CapacitySample*> inWindow;
    for (const auto& s : samples) {
        if (s.at <= now && s.at >= now - window) inWindow.push_back(&s);
    }
    CapacityForecast forecast;
    if (inWindow.size() < 2) return forecast;
    const auto [first, last] = std::minmax_element(inWindow.begin(), inWindow.end(),
                                                   [](const auto* a, const auto* b) { return a->at < b->at; });
    const CapacitySample& newest = **last;
    if (newest.at - (*first)->at < shortestSpan) return forecast;

    // Days from the newest sample keep the numbers small; the fit is in doubles, where a few
    // hundred samples of terabytes lose nothing that matters to a date.
    const auto days = [&](Date t) { return duration<double, std::ratio<86400>>(t - newest.at).count(); };
    double meanX = 0, meanY = 0;
    for (const auto* s : inWindow) {
        meanX += days(s->at);
        meanY += static_cast<double>(s->bytesUsed);
    }
    meanX /= static_cast<double>(inWindow.size());
    meanY /= static_cast<double>(inWindow.size());
    double sxy = 0, sxx = 0;
    for (const auto* s : inWindow) {
        const double dx = days(s->at) - meanX;
        sxy += dx * (static_cast<double>(s->bytesUsed) - meanY);
        sxx += dx * dx;
    }
    const double slope = sxy / sxx;
    forecast.bytesPerDay = slope;

    const auto capacity = newest.capacity();
    if (slope <= 0 || !capacity) return forecast;
    // Where the fitted line meets the capacity, in days from the newest sample.
    const double daysToFull = std::max(0.0, meanX + (static_cast<double>(*capacity) - meanY) / slope);
    // Beyond a few centuries the date says nothing and would not fit the clock.
    if (daysToFull > 100.0 * 365) return forecast;
    forecast.fullAround = newest.at + duration_cast<Date::duration>(duration<double, std::ratio<86400>>(daysToFull));
    return forecast;
}

}  // namespace kestrix
