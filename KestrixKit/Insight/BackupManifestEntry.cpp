/*
 * Derives an entry's identity and duration from its dates, and hashes every field that operator==
 * compares, so equal entries hash alike.
 */
#include "KestrixKit/Insight/BackupManifestEntry.h"

namespace kestrix {

double BackupManifestEntry::id() const {
    return std::chrono::duration<double>(completionDate.time_since_epoch()).count();
}

std::optional<double> BackupManifestEntry::duration() const {
    if (!startDate) return std::nullopt;
    // Negative when the start date lies after the completion date.
    return std::chrono::duration<double>(completionDate - *startDate).count();
}

}  // namespace kestrix

std::size_t std::hash<kestrix::BackupManifestEntry>::operator()(const kestrix::BackupManifestEntry& entry) const noexcept {
    std::size_t seed = 0;
    // Each value is folded into the seed with a fixed constant and shifts of the seed, so the
    // order of the fields affects the result.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    const auto ticks = [](kestrix::BackupManifestEntry::Date date) { return date.time_since_epoch().count(); };
    using Ticks = kestrix::BackupManifestEntry::Date::rep;
    mix(std::hash<Ticks>{}(ticks(entry.completionDate)));
    // Absent optionals mix fixed constants (1, 2, 3), so presence itself changes the hash; the
    // flag mixes 5 or 7.
    mix(entry.startDate ? std::hash<Ticks>{}(ticks(*entry.startDate)) : 1);
    mix(std::hash<std::int64_t>{}(entry.changedCount));
    mix(std::hash<std::int64_t>{}(entry.changedLogicalSize));
    mix(std::hash<std::int64_t>{}(entry.changedPhysicalSize));
    mix(entry.uniqueSize ? std::hash<std::int64_t>{}(*entry.uniqueSize) : 2);
    mix(entry.xid ? std::hash<std::int64_t>{}(*entry.xid) : 3);
    mix(entry.isInitialBackup ? 5 : 7);
    return seed;
}
