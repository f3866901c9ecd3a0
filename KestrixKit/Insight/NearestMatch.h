// Pairs a date with the closest item of a list, for backups found by different means (the
// manifest, the listing, the preferences) whose dates differ by a few seconds.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>

namespace kestrix::NearestMatch {

// How far apart two records of the same backup may lie: 5 minutes.
inline constexpr double backupTolerance = 300;

// The position of the item whose date is closest to `target`, when that distance is at most
// `tolerance` seconds; on equal distances the earlier item wins. `dateOf` maps an item to an
// optional system_clock time point; items without a date are skipped.
template <class Items, class DateOf>
std::optional<std::size_t> index(std::chrono::system_clock::time_point target, const Items& items,
                                 double tolerance, DateOf dateOf) {
    std::optional<std::size_t> best;
    double bestDistance = 0;
    std::size_t position = 0;
    for (const auto& item : items) {
        const std::optional<std::chrono::system_clock::time_point> date = dateOf(item);
        if (date) {
            const double distance = std::fabs(std::chrono::duration<double>(*date - target).count());
            if (std::isfinite(distance) && (!best || distance < bestDistance)) {
                best = position;
                bestDistance = distance;
            }
        }
        ++position;
    }
    if (best && bestDistance <= tolerance) return best;
    return std::nullopt;
}

}  // namespace kestrix::NearestMatch
