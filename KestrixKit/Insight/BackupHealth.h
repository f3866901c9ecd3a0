// The health of one backup destination, judged from the dates the backup preferences keep for it.
//
// analyze() finds backup attempts after which no backup followed (suspected failures), pauses
// between backups much longer than the usual spacing (gaps), the age of the newest backup, the
// median spacing and how full the destination is; level() and summary() condense that into three
// steps and one line. Pure functions of their inputs: any thread may call them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TimeMachinePreferences.h"

namespace kestrix {

struct BackupHealth {
    // Ordered by raw value, so the worst of several levels is their maximum.
    enum class Level : int { healthy = 0, warning = 1, critical = 2 };
    static int rawValue(Level level) { return static_cast<int>(level); }
    static std::optional<Level> levelFromRawValue(int rawValue);  // none outside 0...2
    static const char* name(Level level);  // "healthy", "warning", "critical"

    // A pause between two consecutive backups.
    struct Gap {
        Date start;  // the backup before the pause
        Date end;    // the backup after it
        double duration() const;  // seconds
        friend bool operator==(const Gap&, const Gap&) = default;
    };

    static constexpr double almostFullFraction = 0.95;
    static constexpr double fillingUpFraction = 0.85;
    static constexpr double staleBackupAge = 172800;  // seconds: 48 hours

    // What the application passes: an attempt counts as answered by a backup within an hour, and a
    // pause counts as a gap above 2.5 times the usual spacing.
    static constexpr double defaultSuccessWindow = 3600;
    static constexpr double defaultGapTolerance = 2.5;

    std::vector<Date> suspectedFailedAttempts;  // in the order of the attempt dates
    std::vector<Gap> gaps;                      // oldest first
    std::optional<double> timeSinceLastBackup;  // seconds; negative for a backup dated in the future
    std::optional<double> medianInterval;       // seconds
    std::optional<double> usedFraction;
    // The destination holds no backup at all. Never having backed up is judged like a backup older
    // than the stale age, not as healthy.
    bool noBackups = false;

    // Reads only the destination's snapshot and attempt dates (both sorted oldest first, as
    // TimeMachinePreferences delivers them) and its used and available bytes.
    static BackupHealth analyze(const TMDestination& destination, Date now, double successWindow,
                                double gapTolerance);

    Level level() const;
    std::string summary() const;
    // No backup at all, or the newest older than the stale age.
    bool isStale() const;

    // None for an empty list; the middle value, or the mean of the two middle values.
    static std::optional<double> median(std::vector<double> values);

    friend bool operator==(const BackupHealth&, const BackupHealth&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::BackupHealth::Gap> {
    std::size_t operator()(const kestrix::BackupHealth::Gap& gap) const noexcept;
};

template <>
struct std::hash<kestrix::BackupHealth> {
    std::size_t operator()(const kestrix::BackupHealth& health) const noexcept;
};
