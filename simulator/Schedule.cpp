/*
 * Builds the timeline of backup attempts for a new world that ends a few minutes before a given
 * time. make first decides how many failed attempts and long pauses there are and where they go.
 * It then sets the gap after each event, including pauses and the wait after failures, and each
 * backup's duration capped by its gap. Finally it fixes the start times so the last event
 * completes 300 to 900 seconds before end. All randomness comes from the caller's Rng, so one seed
 * gives one schedule.
 */
#include "simulator/Schedule.h"

#include <algorithm>
#include <set>

#include "simulator/Rng.h"

namespace kestrix::sim {

namespace {
constexpr std::int64_t kHour = 3600;

// Distinct positions in [low, high], no two next to each other.
std::set<std::int64_t> spacedPositions(Rng& rng, std::int64_t count, std::int64_t low, std::int64_t high) {
    std::set<std::int64_t> chosen;
    // Stops after 1000 draws, so fewer than count positions come back when the range is too small
    // to space them.
    for (int attempt = 0; static_cast<std::int64_t>(chosen.size()) < count && attempt < 1000; ++attempt) {
        std::int64_t p = rng.between(low, high);
        if (chosen.count(p) || chosen.count(p - 1) || chosen.count(p + 1)) continue;
        chosen.insert(p);
    }
    return chosen;
}
}  // namespace

std::vector<ScheduledBackup> Schedule::make(Rng& rng, std::int64_t backups, std::optional<std::int64_t> days,
                                            std::int64_t end) {
    std::vector<ScheduledBackup> events;
    if (backups <= 0) return events;
    // One failure per 12 backups, at least one from 6 backups, and a single one for 3 to 5: 24
    // backups give 2 failures and 26 events in all.
    std::int64_t failures = backups >= 6 ? std::max<std::int64_t>(1, backups / 12) : (backups >= 3 ? 1 : 0);
    // One pause per 15 backups, at least one from 8 backups, and a single one for 4 to 7.
    std::int64_t pauses = backups >= 8 ? std::max<std::int64_t>(1, backups / 15) : (backups >= 4 ? 1 : 0);
    std::int64_t total = backups + failures;

    // A failed attempt sits between two backups: never first, never last.
    std::set<std::int64_t> failing = total >= 3 ? spacedPositions(rng, failures, 1, total - 2) : std::set<std::int64_t>{};
    for (std::int64_t i = 0; i < total; ++i) events.push_back({0, 0, failing.count(i) > 0});

    std::int64_t gap = kHour;
    std::vector<std::int64_t> pauseLengths;
    std::set<std::int64_t> pauseAt;
    // The hourly timeline's length, with 900 seconds more per failed attempt actually placed.
    std::int64_t regular = (total - 1) * kHour + static_cast<std::int64_t>(failing.size()) * 900;
    if (days) {
        std::int64_t span = std::max<std::int64_t>(1, *days) * 86400 - 1800;
        // When the days cannot hold the hourly timeline, gaps shrink to fill the span evenly, to
        // no less than 300 seconds, with no pauses: 24 backups in 1 day give 84,600 seconds
        // against 91,800, so the gap is 84,600 / 26 = 3253.
        if (span < regular) {
            gap = std::max<std::int64_t>(300, span / std::max<std::int64_t>(1, total));
            pauses = 0;
        } else {
            std::int64_t extra = span - regular;
            // Any spare time over three hours gets at least one pause, and each pause takes at
            // least three hours of it.
            if (pauses == 0 && total >= 2 && extra > 3 * kHour) pauses = 1;
            pauses = std::min(pauses, extra / (3 * kHour));
            std::vector<std::int64_t> weights;
            std::int64_t sum = 0;
            for (std::int64_t p = 0; p < pauses; ++p) sum += weights.emplace_back(rng.between(1, 3));
            // The spare time is split between pauses by weights of 1 to 3, so weights 1 and 3 give
            // a quarter and three quarters; integer division can leave a few seconds over.
            for (auto w : weights) pauseLengths.push_back(extra * w / std::max<std::int64_t>(1, sum));
        }
    } else {
        // Without days, each pause is 4 to 20 hours.
        for (std::int64_t p = 0; p < pauses; ++p) pauseLengths.push_back(rng.between(4 * kHour, 20 * kHour));
    }
    if (!pauseLengths.empty() && total >= 2) {
        // Pauses go after events 0 to total - 2, never after the last; lengths with no position
        // are never used.
        pauseAt = spacedPositions(rng, static_cast<std::int64_t>(pauseLengths.size()), 0, total - 2);
    }

    // The gap after each event, and how long each backup took.
    std::vector<std::int64_t> gaps(static_cast<size_t>(total), 0);
    size_t pauseIndex = 0;
    for (std::int64_t i = 0; i + 1 < total; ++i) {
        // Jitter of up to 5 percent either way, which is ±180 seconds for an hourly gap.
        std::int64_t g = gap + rng.between(-gap / 20, gap / 20);
        // The next try after a failed attempt comes more than an hour later.
        if (events[static_cast<size_t>(i)].fails) g = std::max(g, kHour) + rng.between(400, 1200);
        if (pauseAt.count(i) && pauseIndex < pauseLengths.size()) g += pauseLengths[pauseIndex++];
        gaps[static_cast<size_t>(i)] = g;
    }
    for (std::int64_t i = 0; i < total; ++i) {
        auto& e = events[static_cast<size_t>(i)];
        // The first backup takes longer, 150 to 290 seconds, and later ones 25 to 240.
        std::int64_t d = i == 0 ? rng.between(150, 290) : rng.between(25, 240);
        // Half the gap at most, so a backup always completes before the next attempt starts.
        if (i + 1 < total) d = std::min(d, gaps[static_cast<size_t>(i)] / 2);
        // Failed attempts take no time; others take at least 5 seconds.
        e.duration = e.fails ? 0 : std::max<std::int64_t>(5, d);
    }

    // The last entry of gaps is 0, so span runs from the first start to the last completion.
    std::int64_t span = events.back().duration;
    for (auto g : gaps) span += g;
    std::int64_t t = end - span - rng.between(300, 900);
    for (std::int64_t i = 0; i < total; ++i) {
        events[static_cast<size_t>(i)].start = t;
        t += gaps[static_cast<size_t>(i)];
    }
    return events;
}

}  // namespace kestrix::sim
