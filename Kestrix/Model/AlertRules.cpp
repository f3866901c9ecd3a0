/*
 * Decides which backup alerts to raise from the remembered state and one reading of the machine,
 * and writes their notification texts. decide starts from a copy of the previous state, appends
 * kinds in the order health, ended, stale, and returns the updated state with them, so the caller
 * must keep that state and feed it back on the next reading. newestBackup folds every
 * destination's snapshot dates into one maximum, which both the ended test and the stale test
 * compare against. notice builds the title and body for one kind, and looks at each destination's
 * health only for the health alert.
 */
#include "Kestrix/Model/AlertRules.h"

#include <algorithm>

#include "Kestrix/Support/OutsideText.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

// Each kind maps to its own flag in the choices.
bool AlertChoices::allows(AlertKind kind) const {
    switch (kind) {
        case AlertKind::healthWorse: return healthWorse;
        case AlertKind::backupEnded: return backupEnded;
        case AlertKind::noRecentBackup: return noRecentBackup;
    }
    // Reached only for a value outside the enumerators; such a kind is never allowed.
    return false;
}

namespace AlertRules {

AlertDecision decide(const AlertState& before, const AlertFacts& facts, const AlertChoices& choices) {
    // The state starts as a copy of before, so any field not touched below carries over unchanged.
    AlertDecision out{{}, before};
    AlertState& state = out.state;

    // Only a rise is told: healthy to critical tells once, while warning to warning or critical to
    // warning tells nothing.
    if (facts.level > before.level && choices.allows(AlertKind::healthWorse)) out.tell.push_back(AlertKind::healthWorse);
    // Remembered whether told or not: better, then worse again, is a new transition.
    state.level = facts.level;

    // An unreadable status says nothing about the backup: what was running still counts as running.
    if (facts.isRunning) {
        // The start is recorded only on the edge from not running to running, so a backup seen
        // running on several readings keeps the newest date from its first sighting.
        if (*facts.isRunning && !before.wasRunning) {
            state.wasRunning = true;
            state.newestWhenStarted = facts.newestBackup;
        } else if (!*facts.isRunning && before.wasRunning) {
            // A backup counts as made when a newest date exists and either none was known at the
            // start or it is later: newest 9:00 at start and 10:00 at the end tells nothing, 9:00
            // at both tells the alert.
            const bool newBackup =
                facts.newestBackup && (!before.newestWhenStarted || *facts.newestBackup > *before.newestWhenStarted);
            if (!newBackup && !facts.stoppedHere && choices.allows(AlertKind::backupEnded)) {
                out.tell.push_back(AlertKind::backupEnded);
            }
            // Cleared whether or not the alert was allowed or told, so the next running edge
            // records a fresh start.
            state.wasRunning = false;
            state.newestWhenStarted.reset();
        }
    }

    // Without any backup there is no date to count from.
    if (facts.newestBackup && facts.now - *facts.newestBackup > choices.noBackupFor &&
        before.staleToldFor != facts.newestBackup && choices.allows(AlertKind::noRecentBackup)) {
        // Remembering the date told for keeps later readings with the same newest backup silent;
        // with a 3-day limit and a 4-day-old backup this tells once, and again only after a newer
        // backup also goes 3 days untouched.
        out.tell.push_back(AlertKind::noRecentBackup);
        state.staleToldFor = facts.newestBackup;
    }
    return out;
}

std::optional<Date> newestBackup(const TMSettings& settings) {
    std::optional<Date> newest;
    for (const auto& destination : settings.destinations) {
        for (const Date date : destination.snapshotDates) {
            // With no destinations, or none with dates, the result stays empty.
            if (!newest || date > *newest) newest = date;
        }
    }
    return newest;
}

QString days(int count) {
    // Singular only for exactly one: 1 gives "1 day", 2 gives "2 days".
    return count == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(count);
}

namespace {

// "Backup Disk: No recent backup": the worst destination and why.
QString worstDestination(const TMSettings& settings, Date now) {
    const TMDestination* worst = nullptr;
    std::optional<BackupHealth> worstHealth;
    for (const auto& destination : settings.destinations) {
        auto health = BackupHealth::analyze(destination, now, BackupHealth::defaultSuccessWindow,
                                            BackupHealth::defaultGapTolerance);
        // Strictly greater keeps the first of equally bad destinations.
        if (!worstHealth || health.level() > worstHealth->level()) {
            worst = &destination;
            worstHealth = std::move(health);
        }
    }
    // Without any destination the body is empty.
    if (!worst) return {};
    // The name is the volume's, from outside: one line in a notification too.
    return QStringLiteral("%1: %2").arg(OutsideText::oneLine(QString::fromStdString(worst->displayName()), 80),
                                        QString::fromStdString(worstHealth->summary()));
}

}  // namespace

Notice notice(AlertKind kind, const TMSettings& settings, const AlertFacts& facts, const AlertChoices& choices) {
    switch (kind) {
        case AlertKind::healthWorse:
            // Critical gets the stronger title; every other level gets the milder one.
            return {facts.level == BackupHealth::Level::critical ? QStringLiteral("Backups at risk")
                                                                  : QStringLiteral("Backups need attention"),
                    worstDestination(settings, facts.now)};
        case AlertKind::backupEnded:
            return {QStringLiteral("Backup didn\u2019t complete"),
                    QStringLiteral("A backup ended without making a new backup.")};
        case AlertKind::noRecentBackup: {
            // Whole days round down and at least one day is shown: 36 hours gives 1 day, 72 hours
            // gives 3 days.
            const auto wholeDays = std::chrono::duration_cast<std::chrono::hours>(choices.noBackupFor).count() / 24;
            return {QStringLiteral("No backup for %1").arg(days(static_cast<int>(std::max<long long>(1, wholeDays)))),
                    QStringLiteral("Last backup %1.").arg(
                        QString::fromStdString(Fmt::relative(facts.newestBackup, facts.now)))};
        }
    }
    return {};
}

}  // namespace AlertRules

}  // namespace kestrix::app
