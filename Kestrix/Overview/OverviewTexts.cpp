/*
 * Implements the overview's texts as functions of the model alone. Each function formats values
 * through Fmt, converts the result with q() and places fixed English phrases around it. An
 * optional result marks a case where the caller shows nothing, such as a trend with fewer than two
 * samples or a forecast without a positive rate. Relative dates are measured against the now
 * passed in, so a given input always yields the same text.
 */
#include "Kestrix/Overview/OverviewTexts.h"

#include <cmath>

#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app::OverviewTexts {

QString subtitle(const std::optional<BackupHealth>& health, FDAStatus permission) {
    // Without a health result there is no summary, so the subtitle is empty even when the
    // permission is missing.
    if (!health) return {};
    QString out = q(health->summary());
    // Any permission state other than granted adds the Lite mode suffix.
    if (permission != FDAStatus::granted) out += QStringLiteral(" \u00b7 Lite mode");
    return out;
}

// Multiplies by 100 and truncates toward zero: 0.4567 becomes 45.67 and then 45, and 0.999 gives
// 99.
long long wholePercent(double percent) { return static_cast<long long>(std::trunc(percent * 100)); }

std::vector<Tile> headerTiles(const TMDestination& destination) {
    std::vector<Tile> tiles;
    // The Used tile's caption names the destination's total size, taken from totalBytes().
    tiles.push_back({QStringLiteral("Used"), q(Fmt::size(destination.bytesUsed)),
                     QStringLiteral("of ") + q(Fmt::size(destination.totalBytes()))});
    tiles.push_back({QStringLiteral("Free"), q(Fmt::size(destination.bytesAvailable)), QStringLiteral("remaining")});
    std::optional<QString> since;
    // The caption uses the first element of snapshotDates. With no snapshots the count is 0, the
    // caption stays empty, and front() is not called on an empty vector.
    if (!destination.snapshotDates.empty()) {
        since = QStringLiteral("since ") + q(Fmt::monthDay(destination.snapshotDates.front()));
    }
    tiles.push_back({QStringLiteral("Backups"), QString::number(destination.snapshotDates.size()), since});
    return tiles;
}

std::optional<QString> forecastLine(const CapacityForecast& forecast) {
    // A forecast line needs both a date and a positive daily rate. A flat or shrinking rate, or a
    // missing rate, yields none even when a date is present.
    if (!forecast.fullAround || !forecast.bytesPerDay || *forecast.bytesPerDay <= 0) return std::nullopt;
    return QStringLiteral("At this rate the disk is full around %1; Time Machine then deletes the oldest backups.")
        .arg(q(Fmt::date(*forecast.fullAround)));
}

std::optional<QString> trendDescription(const std::vector<CapacitySample>& samples) {
    // Two samples are the minimum for a from–to pair. The day count comes from
    // CapacityForecast::window, not from the samples. The first and last samples supply the two
    // sizes.
    if (samples.size() < 2) return std::nullopt;
    return QStringLiteral("Used over the last %1 days: %2 → %3")
        .arg(CapacityForecast::window.count())
        .arg(q(Fmt::size(samples.front().bytesUsed)), q(Fmt::size(samples.back().bytesUsed)));
}

QString activityTitle(const BackupStatus& status, bool stopping) {
    // The stopping flag overrides any phase the status still reports.
    if (stopping) return stoppingText();
    if (!status.phase) return QStringLiteral("Backing up");
    // A reported camel-case phase is split into words for display. Without a phase the generic
    // title stands.
    return q(humanizeCamelCase(*status.phase));
}

std::optional<QString> activityPercent(const BackupStatus& status) {
    if (!status.percent) return std::nullopt;
    return QStringLiteral("%1%").arg(wholePercent(*status.percent));
}

QString activityBytes(const BackupStatus& status) {
    // Both counts must be known and the total must be at least one byte. Otherwise, for example
    // while the total is still unknown, the line reads "Preparing…".
    if (status.bytesCopied && status.totalBytes && *status.totalBytes >= 1) {
        return q(Fmt::size(status.bytesCopied)) + QStringLiteral(" of ") + q(Fmt::size(status.totalBytes));
    }
    return QStringLiteral("Preparing\u2026");
}

QString healthLine(const TMDestination& destination, const BackupHealth& health, Date now) {
    return QStringLiteral("Last backup ") + q(Fmt::relative(destination.latestSnapshot(), now)) +
           QStringLiteral(" \u00b7 typically every ") + q(Fmt::duration(health.medianInterval, Fmt::UnitsStyle::abbreviated));
}

std::optional<QString> moreGaps(const BackupHealth& health) {
    // With shownGaps gaps or fewer, all of them are listed and there is no extra line. With 8 gaps
    // the line reads "and 2 more".
    if (health.gaps.size() <= shownGaps) return std::nullopt;
    return QStringLiteral("and %1 more").arg(health.gaps.size() - shownGaps);
}

QString gapDuration(const BackupHealth::Gap& gap) {
    return q(Fmt::duration(gap.duration(), Fmt::UnitsStyle::abbreviated));
}

QString gapSpan(const BackupHealth::Gap& gap) {
    // The leading middle dot joins the span to the duration shown beside it in the same dotted
    // row.
    return QStringLiteral("\u00b7 ") + q(Fmt::timestamp(gap.start)) + QStringLiteral(" \u2192 ") + q(Fmt::timestamp(gap.end));
}

QString attemptTime(Date attempt) { return q(Fmt::timestamp(attempt)); }

QString attemptAge(Date attempt, Date now) { return QStringLiteral("\u00b7 ") + q(Fmt::relative(attempt, now)); }

std::vector<Row> configurationRows(const std::optional<TMSettings>& settings,
                                   const std::optional<TMDestination>& destination, Date now) {
    std::vector<Row> rows;
    // Missing settings read as Off, so the row is present even before any settings exist.
    const bool automatic = settings && settings->autoBackupEnabled;
    rows.push_back({QStringLiteral("Automatic backups"), automatic ? QStringLiteral("On") : QStringLiteral("Off")});
    rows.push_back({QStringLiteral("Interval"),
                    q(Fmt::duration(settings ? settings->autoBackupInterval : std::nullopt, Fmt::UnitsStyle::abbreviated))});
    const bool power = settings && settings->requiresACPower;
    rows.push_back({QStringLiteral("Requires AC power"), power ? QStringLiteral("Yes") : QStringLiteral("No")});
    // The verification row is added only when there is a destination with a scan date, so the
    // result has three or four rows.
    if (destination && destination->consistencyScanDate) {
        rows.push_back({QStringLiteral("Last verification"), q(Fmt::relative(destination->consistencyScanDate, now))});
    }
    return rows;
}

QString lastBackupLine(const TMDestination& destination, Date now) {
    return QStringLiteral("Last backup ") + q(Fmt::relative(destination.latestSnapshot(), now));
}

QString stoppingText() { return QStringLiteral("Stopping\u2026"); }

QString backingUpLine(const BackupStatus& status) {
    QString out = QStringLiteral("Backing up\u2026 ");
    // The percentage is appended only when the status reports one. It uses the same truncation as
    // activityPercent().
    if (status.percent) out += QStringLiteral("%1%").arg(wholePercent(*status.percent));
    return out;
}

}  // namespace kestrix::app::OverviewTexts
