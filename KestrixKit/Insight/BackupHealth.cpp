/*
 * Judges a backup destination from its snapshot dates, attempt dates and byte counts. analyze
 * fills a BackupHealth with suspected failed attempts, schedule gaps, the median interval, the
 * time since the last backup and the used fraction. level and summary rank these findings in the
 * same order, with a nearly full or stale destination first, so the label and the message always
 * agree. median gives both the overall interval and each gap's local baseline. The std::hash
 * specializations fold every analyzed field into one value, so equal results hash equal.
 */
#include "KestrixKit/Insight/BackupHealth.h"

#include <algorithm>

namespace kestrix {

namespace {

double secondsBetween(Date earlier, Date later) {
    return std::chrono::duration<double>(later - earlier).count();
}

// Mixes `value` into `seed` using shifts of the seed itself, so the order of combination changes
// the result.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashDate(Date date) { return std::hash<Date::rep>{}(date.time_since_epoch().count()); }

// An absent value still mixes in a fixed constant, so a missing field and a present one do not
// leave the seed alike.
void combineOptional(std::size_t& seed, const std::optional<double>& value) {
    combine(seed, value ? std::hash<double>{}(*value) : 0x5bd1e995U);
}

}  // namespace

std::optional<BackupHealth::Level> BackupHealth::levelFromRawValue(int rawValue) {
    switch (rawValue) {
        case 0: return Level::healthy;
        case 1: return Level::warning;
        case 2: return Level::critical;
        default: return std::nullopt;
    }
}

// Only an out-of-range enum value reaches the fallback.
const char* BackupHealth::name(Level level) {
    switch (level) {
        case Level::healthy: return "healthy";
        case Level::warning: return "warning";
        case Level::critical: return "critical";
    }
    return "healthy";
}

double BackupHealth::Gap::duration() const { return secondsBetween(start, end); }

BackupHealth BackupHealth::analyze(const TMDestination& destination, Date now, double successWindow,
                                   double gapTolerance) {
    BackupHealth health;
    const std::vector<Date>& snapshots = destination.snapshotDates;

    // Suspected failed attempts: old enough to judge, and no backup finished within the success
    // window after them.
    if (!snapshots.empty()) {
        for (const Date attempt : destination.attemptDates) {
            // An attempt before the first snapshot has no backup history to judge it against.
            if (attempt < snapshots.front()) continue;
            // An attempt is judged only once successWindow seconds have passed; written as a
            // negation so a NaN duration is skipped as well.
            if (!(secondsBetween(attempt, now) > successWindow)) continue;
            // Any snapshot at or after the attempt, within successWindow seconds of it, answers
            // it. For example, with a 3600 s window a snapshot 1800 s later does.
            const bool answered = std::any_of(snapshots.begin(), snapshots.end(), [&](Date snapshot) {
                return snapshot >= attempt && secondsBetween(attempt, snapshot) <= successWindow;
            });
            if (!answered) health.suspectedFailedAttempts.push_back(attempt);
        }
    }

    // Intervals between consecutive backups; equal dates give no interval. `ends` remembers the
    // snapshot that closes each kept interval, so a gap always names the two snapshots that bound
    // its interval.
    std::vector<double> intervals;
    std::vector<std::size_t> ends;
    // A pair that is equal or out of order gives an interval of 0 or less and is dropped.
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
        const double interval = secondsBetween(snapshots[i - 1], snapshots[i]);
        if (interval > 0) {
            intervals.push_back(interval);
            ends.push_back(i);
        }
    }
    health.medianInterval = median(intervals);

    // Each interval is judged against the median of the (up to five) intervals before it; the
    // first three, which lack that history, against the window that starts with themselves.
    const std::size_t count = intervals.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i >= 5 ? i - 5 : 0;
        std::vector<double> window;
        if (i - from >= 3) {
            window.assign(intervals.begin() + static_cast<std::ptrdiff_t>(from),
                          intervals.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // The window starts at this interval and includes it, clamped to the last one. At i=0
            // with 4 intervals it covers indices 0 to 3.
            const std::size_t to = std::min(i + 5, count - 1);
            window.assign(intervals.begin() + static_cast<std::ptrdiff_t>(i),
                          intervals.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        }
        // Each window holds at least one positive interval, so the baseline is above 0 in
        // practice; the check only guards the fallback.
        const double baseline = median(std::move(window)).value_or(0);
        // With intervals 3600, 3600, 3600, 36000 and a tolerance of 3, the fourth interval (i=3)
        // uses the median of the first three, 3600, and 36000 > 10800 makes it a gap.
        if (baseline > 0 && intervals[i] > baseline * gapTolerance) {
            // ends[i] maps the interval back to its closing snapshot, so the gap runs from the
            // snapshot just before it.
            health.gaps.push_back(Gap{snapshots[ends[i] - 1], snapshots[ends[i]]});
        }
    }

    if (!snapshots.empty()) health.timeSinceLastBackup = secondsBetween(snapshots.back(), now);
    health.noBackups = snapshots.empty();

    // The fraction stays empty unless both counts are known and their total is above 0.
    if (destination.bytesUsed && destination.bytesAvailable) {
        // Summed in double precision: two hostile 64-bit values must not overflow.
        const double used = static_cast<double>(*destination.bytesUsed);
        const double total = used + static_cast<double>(*destination.bytesAvailable);
        if (total > 0) health.usedFraction = used / total;
    }
    return health;
}

bool BackupHealth::isStale() const {
    return noBackups || (timeSinceLastBackup && *timeSinceLastBackup > staleBackupAge);
}

// A nearly full or stale destination outranks every warning, matching the order that summary uses.
BackupHealth::Level BackupHealth::level() const {
    if ((usedFraction && *usedFraction >= almostFullFraction) || isStale()) return Level::critical;
    if (!suspectedFailedAttempts.empty() || !gaps.empty()) return Level::warning;
    if (usedFraction && *usedFraction >= fillingUpFraction) return Level::warning;
    return Level::healthy;
}

std::string BackupHealth::summary() const {
    if (usedFraction && *usedFraction >= almostFullFraction) return "Destination almost full";
    if (isStale()) return "No recent backup";
    if (const std::size_t n = suspectedFailedAttempts.size(); n > 0) {
        return std::to_string(n) + (n == 1 ? " backup" : " backups") + " may have failed";
    }
    if (!gaps.empty()) return "Irregular backup schedule";
    if (usedFraction && *usedFraction >= fillingUpFraction) return "Destination filling up";
    return "Backups healthy";
}

// Takes its argument by value, so nth_element reorders only a copy.
std::optional<double> BackupHealth::median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    // After nth_element every element before `middle` is no larger than `upper`, so their maximum
    // is the lower middle. For {4,1,3,2}: upper 3, lower 2, result 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

}  // namespace kestrix

std::size_t std::hash<kestrix::BackupHealth::Gap>::operator()(const kestrix::BackupHealth::Gap& gap) const noexcept {
    std::size_t seed = kestrix::hashDate(gap.start);
    kestrix::combine(seed, kestrix::hashDate(gap.end));
    return seed;
}

std::size_t std::hash<kestrix::BackupHealth>::operator()(const kestrix::BackupHealth& health) const noexcept {
    // Each list's length is mixed in before its elements, so the same dates split differently
    // between the two lists give different seeds.
    std::size_t seed = health.suspectedFailedAttempts.size();
    for (const auto& date : health.suspectedFailedAttempts) kestrix::combine(seed, kestrix::hashDate(date));
    kestrix::combine(seed, health.gaps.size());
    for (const auto& gap : health.gaps) kestrix::combine(seed, std::hash<kestrix::BackupHealth::Gap>{}(gap));
    kestrix::combineOptional(seed, health.timeSinceLastBackup);
    kestrix::combineOptional(seed, health.medianInterval);
    kestrix::combineOptional(seed, health.usedFraction);
    kestrix::combine(seed, health.noBackups ? 1u : 0u);
    return seed;
}
