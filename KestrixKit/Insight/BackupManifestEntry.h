// One completed backup as the destination's manifest records it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrix {

struct BackupManifestEntry {
    using Date = std::chrono::system_clock::time_point;

    Date completionDate;               // the date that precedes the backup's dictionary
    std::optional<Date> startDate;     // "startDate"
    std::int64_t changedCount = 0;     // stats → changed → "count"
    std::int64_t changedLogicalSize = 0;   // bytes; stats → changed → "logicalSize"
    std::int64_t changedPhysicalSize = 0;  // bytes; stats → changed → "physicalSize"
    std::optional<std::int64_t> uniqueSize;  // bytes; "uniqueSize"
    std::optional<std::int64_t> xid;         // the file system transaction of the backup
    bool isInitialBackup = false;            // the first, full backup of a backup set

    // The completion date as seconds since 1970-01-01 UTC: entries with the same completion date
    // are the same backup.
    double id() const;
    // Completion minus start in seconds, not clamped; none without a start date.
    std::optional<double> duration() const;

    friend bool operator==(const BackupManifestEntry&, const BackupManifestEntry&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::BackupManifestEntry> {
    std::size_t operator()(const kestrix::BackupManifestEntry& entry) const noexcept;
};
