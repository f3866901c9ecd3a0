// The texts the overview, the window's subtitle and the tray menu compute from the model: pure
// functions, tested without painting. Dates relative to `now`; the user's locale throughout.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/BackupHealth.h"
#include "KestrixKit/Insight/CapacityForecast.h"
#include "KestrixKit/Insight/FDAStatus.h"

namespace kestrix::app::OverviewTexts {

struct Tile {
    QString label;
    QString value;
    std::optional<QString> caption;
    friend bool operator==(const Tile&, const Tile&) = default;
};

struct Row {
    QString label;
    QString value;
    friend bool operator==(const Row&, const Row&) = default;
};

// The overview's subtitle: the health's summary, and " · Lite mode" without the permission.
QString subtitle(const std::optional<BackupHealth>& health, FDAStatus permission);

// percent × 100 truncated toward zero, as a whole number.
long long wholePercent(double percent);

// Used, Free, Backups.
std::vector<Tile> headerTiles(const TMDestination& destination);

// The capacity card's forecast: "At this rate the disk is full around {date}; Time Machine then
// deletes the oldest backups." for a rising trend with a date; none otherwise.
std::optional<QString> forecastLine(const CapacityForecast& forecast);
// What the sparkline says for assistive technologies and its tooltip: "Used over the last 30
// days: {oldest} → {newest}", or none without two samples.
std::optional<QString> trendDescription(const std::vector<CapacitySample>& samples);

// The activity card: its title, "{n}%" when known, and the bytes line.
// While a stop is under way the title is "Stopping…", whatever phase the tool still reports.
QString activityTitle(const BackupStatus& status, bool stopping = false);
std::optional<QString> activityPercent(const BackupStatus& status);
QString activityBytes(const BackupStatus& status);

// "Last backup {relative} · typically every {interval}".
QString healthLine(const TMDestination& destination, const BackupHealth& health, Date now);
// The gaps listed (the first six) and "and {n} more" when there are more.
inline constexpr std::size_t shownGaps = 6;
std::optional<QString> moreGaps(const BackupHealth& health);
QString gapDuration(const BackupHealth::Gap& gap);
QString gapSpan(const BackupHealth::Gap& gap);
QString attemptTime(Date attempt);
QString attemptAge(Date attempt, Date now);

// The configuration card's rows, in order.
std::vector<Row> configurationRows(const std::optional<TMSettings>& settings,
                                   const std::optional<TMDestination>& destination, Date now);

// The tray menu's lines.
QString lastBackupLine(const TMDestination& destination, Date now);
// "Stopping…": the backup line, the activity title and the window's button while a stop is under way.
QString stoppingText();
QString backingUpLine(const BackupStatus& status);

}  // namespace kestrix::app::OverviewTexts
