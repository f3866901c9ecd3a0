/*
 * Connects AlertRules to the running application: on each machineRead from AppModel it gathers the
 * facts, asks decide, stores the resulting state and posts one platform notification per kind
 * told. The remembered state is loaded from the platform settings at construction and written back
 * only when it changes, so a restart resumes the same transitions. The person's choices are not
 * cached: choices reads them from the settings on every call, and the setters store and emit
 * choicesChanged only on a real change. stopAsked_ carries a stop pressed here over to the
 * evaluation that sees the backup end.
 */
#include "Kestrix/Model/AlertsModel.h"

#include <algorithm>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

namespace {

// Setting keys for the person's choices; key() picks among the first three.
const QString kHealthWorse = QStringLiteral("AlertHealthWorse");
const QString kBackupEnded = QStringLiteral("AlertBackupEnded");
const QString kNoRecentBackup = QStringLiteral("AlertNoRecentBackup");
const QString kNoBackupDays = QStringLiteral("AlertNoBackupDays");
// What was told, so that a restart does not tell it again.
const QString kLevel = QStringLiteral("AlertToldLevel");
// Setting keys for the remembered AlertState fields, one per field.
const QString kWasRunning = QStringLiteral("AlertWasRunning");
const QString kNewestWhenStarted = QStringLiteral("AlertNewestWhenStarted");
const QString kStaleToldFor = QStringLiteral("AlertStaleToldFor");

// Maps a kind to the setting that enables it.
const QString& key(AlertKind kind) {
    switch (kind) {
        case AlertKind::healthWorse: return kHealthWorse;
        case AlertKind::backupEnded: return kBackupEnded;
        case AlertKind::noRecentBackup: return kNoRecentBackup;
    }
    // Reached only for a value outside the enumerators.
    return kHealthWorse;
}

// Dates as whole seconds since 1970; none as no value.
QVariant stored(const std::optional<Date>& date) {
    // An empty date is stored as an invalid QVariant, which date() reads back as none.
    if (!date) return {};
    // Sub-second parts are dropped, so a date read back may be earlier than the one stored by less
    // than a second.
    return QVariant::fromValue(
        static_cast<qlonglong>(std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count()));
}

std::optional<Date> date(const QVariant& value) {
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    // A missing or non-numeric setting gives none rather than the 1970 date.
    if (!value.isValid() || !ok) return std::nullopt;
    return Date(std::chrono::seconds(seconds));
}

}  // namespace

AlertsModel::AlertsModel(AppModel& model, PlatformServices& platform, std::function<void()> openOverview,
                         QObject* parent)
    : QObject(parent), model_(model), platform_(platform), openOverview_(std::move(openOverview)),
      state_(load(platform)) {
    // Every complete reading of the machine is judged.
    connect(&model_, &AppModel::machineRead, this, &AlertsModel::evaluate);
    connect(&model_, &AppModel::isStoppingChanged, this, [this] {
        // Only the rise is recorded: AppModel clears isStopping as soon as the backup is seen not
        // running, before machineRead, so the flag must outlive it and is cleared in evaluate
        // instead.
        if (model_.isStopping()) stopAsked_ = true;
    });
}

AlertState AlertsModel::load(const PlatformServices& platform) {
    AlertState state;
    bool ok = false;
    // A stored level that is not an integer or lies outside healthy..critical leaves the level
    // healthy.
    const int level = platform.setting(kLevel).toInt(&ok);
    if (ok && level >= 0 && level <= static_cast<int>(BackupHealth::Level::critical)) {
        state.level = static_cast<BackupHealth::Level>(level);
    }
    // Without a stored value no backup counts as running.
    state.wasRunning = platform.setting(kWasRunning, false).toBool();
    state.newestWhenStarted = date(platform.setting(kNewestWhenStarted));
    state.staleToldFor = date(platform.setting(kStaleToldFor));
    return state;
}

void AlertsModel::save() {
    // The level is stored as its integer value, which load checks against the enum's range.
    platform_.setSetting(kLevel, static_cast<int>(state_.level));
    platform_.setSetting(kWasRunning, state_.wasRunning);
    platform_.setSetting(kNewestWhenStarted, stored(state_.newestWhenStarted));
    platform_.setSetting(kStaleToldFor, stored(state_.staleToldFor));
}

AlertChoices AlertsModel::choices() const {
    AlertChoices choices;
    // Each kind is on unless the person turned it off.
    choices.healthWorse = platform_.setting(kHealthWorse, true).toBool();
    choices.backupEnded = platform_.setting(kBackupEnded, true).toBool();
    choices.noRecentBackup = platform_.setting(kNoRecentBackup, true).toBool();
    // The day count becomes hours: 3 days gives 72 hours.
    choices.noBackupFor = std::chrono::hours(24 * noBackupDays());
    return choices;
}

void AlertsModel::setEnabled(AlertKind kind, bool on) {
    // An unchanged value writes nothing and emits nothing.
    if (isEnabled(kind) == on) return;
    platform_.setSetting(key(kind), on);
    emit choicesChanged();
}

int AlertsModel::noBackupDays() const {
    bool ok = false;
    const int days = platform_.setting(kNoBackupDays, AlertRules::defaultNoBackupDays).toInt(&ok);
    // A hand-edited value outside the choices falls back to the default.
    const bool offered = std::find(dayChoices.begin(), dayChoices.end(), days) != dayChoices.end();
    // A non-integer or unoffered value such as 5 gives the default of 3.
    return ok && offered ? days : AlertRules::defaultNoBackupDays;
}

void AlertsModel::setNoBackupDays(int days) {
    // Values outside dayChoices are ignored, so only offered values are ever stored.
    if (days == noBackupDays() || std::find(dayChoices.begin(), dayChoices.end(), days) == dayChoices.end()) return;
    platform_.setSetting(kNoBackupDays, days);
    emit choicesChanged();
}

QString AlertsModel::choiceTitle(AlertKind kind) const {
    switch (kind) {
        case AlertKind::healthWorse: return QStringLiteral("Health gets worse");
        case AlertKind::backupEnded: return QStringLiteral("A backup ends without a new backup");
        // The title follows the chosen days, e.g. "No backup for 7 days".
        case AlertKind::noRecentBackup: return QStringLiteral("No backup for %1").arg(AlertRules::days(noBackupDays()));
    }
    return {};
}

void AlertsModel::evaluate() {
    // Unreadable settings say nothing of the health: judged at the next good reading.
    const auto& settings = model_.settings();
    if (!settings) return;
    AlertFacts facts;
    facts.level = model_.overallHealth();
    // A failed status read leaves the status idle: it says nothing about a running backup.
    if (!model_.lastError()) facts.isRunning = model_.status().isRunning;
    facts.newestBackup = AlertRules::newestBackup(*settings);
    // Lets the rule skip the backup-ended alert for a stop pressed in this application.
    facts.stoppedHere = stopAsked_;
    facts.now = model_.now();
    const AlertChoices chosen = choices();
    AlertDecision decision = AlertRules::decide(state_, facts, chosen);
    // Once the rule sees no running backup the stop belongs to the past; the end of a later backup
    // is told again.
    if (!decision.state.wasRunning) stopAsked_ = false;
    // Saved only on change, so readings that change nothing write no settings.
    if (decision.state != state_) {
        state_ = decision.state;
        save();
    }
    for (const AlertKind kind : decision.tell) {
        const auto notice = AlertRules::notice(kind, *settings, facts, chosen);
        // One notification per kind told, in the rule's order; a click on any of them runs
        // openOverview_.
        platform_.notify(notice.title, notice.body, openOverview_);
    }
}

}  // namespace kestrix::app
