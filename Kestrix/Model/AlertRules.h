// When the application tells the person, through a desktop notification, that their backups
// need them: the overall health got worse, a running backup ended without a new backup, or no
// backup has completed for a chosen time. A pure rule over the remembered state and one reading
// of the machine; it says what to tell and what to remember, so that each transition is told once
// and never again on later polls or after a restart.
#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/BackupHealth.h"

namespace kestrix::app {

enum class AlertKind {
    healthWorse,    // the overall level rose: healthy → warning → critical
    backupEnded,    // a backup that was running ended and no new backup followed it
    noRecentBackup  // no backup has completed for the chosen time
};

// What the rule remembers between readings, and across restarts.
struct AlertState {
    // The overall level at the last reading; nothing remembered reads as healthy.
    BackupHealth::Level level = BackupHealth::Level::healthy;
    // Whether a backup ran at the last reading whose status was known, and the newest backup
    // there was when it was first seen running.
    bool wasRunning = false;
    std::optional<Date> newestWhenStarted;
    // The newest backup the "no backup for …" alert was told for: told again only after a newer
    // backup and another long pause.
    std::optional<Date> staleToldFor;

    bool operator==(const AlertState&) const = default;
};

// One reading of the machine.
struct AlertFacts {
    BackupHealth::Level level = BackupHealth::Level::healthy;
    // None when the status could not be read.
    std::optional<bool> isRunning;
    // The newest backup over every destination; none without any.
    std::optional<Date> newestBackup;
    // The person stopped the backup from this application: its end is no news to them.
    bool stoppedHere = false;
    Date now;
};

struct AlertChoices {
    bool healthWorse = true;
    bool backupEnded = true;
    bool noRecentBackup = true;
    std::chrono::seconds noBackupFor = std::chrono::hours(24 * 3);

    bool allows(AlertKind kind) const;
};

struct AlertDecision {
    std::vector<AlertKind> tell;  // in the order of AlertKind
    AlertState state;
};

namespace AlertRules {

inline constexpr int defaultNoBackupDays = 3;

AlertDecision decide(const AlertState& before, const AlertFacts& facts, const AlertChoices& choices);

// The newest backup date over every destination.
std::optional<Date> newestBackup(const TMSettings& settings);

// A notification's texts.
struct Notice {
    QString title;
    QString body;
};
// `level`'s destination: the worst one (the first of the worst), whose name and summary say why.
Notice notice(AlertKind kind, const TMSettings& settings, const AlertFacts& facts, const AlertChoices& choices);
// "3 days", "1 day": the chosen time in whole days.
QString days(int count);

}  // namespace AlertRules

}  // namespace kestrix::app
