/*
 * Checks when backup alerts are raised, first on the pure decision and then through the app's
 * models. AlertRules::decide takes the previous AlertState, one reading as AlertFacts, and the
 * AlertChoices, and it returns the kinds to tell and the next state; each test passes that state
 * into the following call. The model tests drive an AppModel inside a Rig and read the
 * notifications that RecordingServices kept. A new AlertsModel over the same model acts as a
 * restart and must not repeat what was already told, and the tray menu must read and write the
 * same choices.
 */
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <vector>

#include "Kestrix/Model/AlertsModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Shell/TrayMenu.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/RecordingServices.h"
#include "tests/app/TestWorlds.h"

using namespace std::chrono_literals;

namespace kestrix::apptest {

using app::AlertChoices;
using app::AlertFacts;
using app::AlertKind;
using app::AlertsModel;
using app::AlertState;
using app::AppModel;
using Level = BackupHealth::Level;

namespace {

// A fixed instant, so every date and every age in the cases is exact.
const Date kStart = Date(std::chrono::seconds(1'700'000'000));

// One reading in a case, with the alert kinds it is expected to tell, in order.
struct Step {
    Level level = Level::healthy;
    // An empty optional is a status that could not be read, and the cases expect it not to count
    // as the end of a backup.
    std::optional<bool> running = false;
    std::optional<Date> newest = kStart;
    std::chrono::seconds at{0};  // since kStart
    // True when the person at this machine stopped the backup; the case expects such an end not to
    // be told.
    bool stoppedHere = false;
    std::vector<AlertKind> told;
};

// Varies only the health level. The backup is idle and its newest backup has age zero, so no other
// kind can be told.
Step health(Level level, std::vector<AlertKind> told = {}) { return Step{level, false, kStart, 0s, false, told}; }
Step backup(std::optional<bool> running, std::optional<Date> newest, std::vector<AlertKind> told = {},
            bool stoppedHere = false) {
    return Step{Level::healthy, running, newest, 0s, stoppedHere, told};
}
// Varies the reading's time since kStart, so the newest backup's age drives the no-recent-backup
// kind.
Step at(std::chrono::seconds since, std::optional<Date> newest, std::vector<AlertKind> told = {}) {
    return Step{Level::healthy, false, newest, since, false, told};
}

const auto kHealth = AlertKind::healthWorse;
const auto kEnded = AlertKind::backupEnded;
const auto kStale = AlertKind::noRecentBackup;

// With 10 bytes used of 100 the disk has room enough to be healthy, so only the snapshot dates
// move its health.
TMDestination destination(std::string id, std::vector<Date> snapshots) {
    TMDestination d;
    d.id = std::move(id);
    d.volumeName = d.id;
    d.bytesUsed = 10;
    d.bytesAvailable = 90;
    d.snapshotDates = std::move(snapshots);
    return d;
}

TMSettings settingsWith(std::vector<Date> snapshots) {
    TMSettings settings;
    settings.destinations.push_back(destination("Backup Disk", std::move(snapshots)));
    return settings;
}

BackupStatus running(bool on) {
    BackupStatus status = BackupStatus::idle();
    status.isRunning = on;
    return status;
}

QStringList titles(const RecordingServices& platform) {
    QStringList out;
    for (const auto& notification : platform.notifications) out << notification.title;
    return out;
}

QStringList entries(const QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

QAction* entry(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

}  // namespace

class AlertsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Each case is a sequence of readings and what each one tells.
    void eachTransitionIsToldOnce() {
        const Date d1 = kStart, d2 = kStart + 1h;
        AlertChoices none;
        none.healthWorse = none.backupEnded = none.noRecentBackup = false;
        struct Case {
            const char* name;
            AlertChoices choices;
            std::vector<Step> steps;
        };
        // In the three-day case d1 is exactly 72h old at 72h, which is not yet past three days. At
        // 72h + 1s it is past, and it is told once. A new newest at d1 + 96h restarts the count,
        // so 96h + 72h + 2s tells again and 200h does not. In "the new backup is listed while it
        // still runs" the end at d2 tells nothing, so the end is compared with the newest backup
        // from when the run began.
        const std::vector<Case> cases = {
            {"worse step by step, told once each",
             {},
             {health(Level::healthy), health(Level::warning, {kHealth}), health(Level::warning),
              health(Level::critical, {kHealth}), health(Level::critical)}},
            {"better, then worse again", {}, {health(Level::warning, {kHealth}), health(Level::healthy), health(Level::warning, {kHealth})}},
            {"a bad machine at the first reading", {}, {health(Level::critical, {kHealth}), health(Level::critical)}},
            {"straight to critical and down to warning", {}, {health(Level::critical, {kHealth}), health(Level::warning)}},
            {"a backup ends with a new backup", {}, {backup(true, d1), backup(true, d1), backup(false, d2)}},
            {"a backup ends without one", {}, {backup(true, d1), backup(false, d1, {kEnded}), backup(false, d1)}},
            {"the first backup of all fails", {}, {backup(true, std::nullopt), backup(false, std::nullopt, {kEnded})}},
            {"the new backup is listed while it still runs", {}, {backup(true, d1), backup(true, d2), backup(false, d2)}},
            {"stopped by the person here", {}, {backup(true, d1), backup(false, d1, {}, true)}},
            {"an unreadable status is no end", {}, {backup(true, d1), backup(std::nullopt, d1), backup(false, d2)}},
            {"an unreadable status, then the end without one",
             {},
             {backup(true, d1), backup(std::nullopt, d1), backup(false, d1, {kEnded})}},
            {"no backup for three days: once per newest backup, again after another pause",
             {},
             {at(48h, d1), at(72h, d1), at(72h + 1s, d1, {kStale}), at(96h, d1), at(97h, d1 + 96h),
              at(96h + 72h + 2s, d1 + 96h, {kStale}), at(200h, d1 + 96h)}},
            {"without any backup there is no pause to count", {}, {at(0s, std::nullopt), at(1000h, std::nullopt)}},
            {"turned off, nothing is told", none,
             {health(Level::warning), health(Level::critical), backup(true, d1), backup(false, d1), at(100h, d1)}},
        };
        for (const auto& c : cases) {
            AlertState state;
            int index = 0;
            for (const auto& step : c.steps) {
                AlertFacts facts{step.level, step.running, step.newest, step.stoppedHere, kStart + step.at};
                auto decision = app::AlertRules::decide(state, facts, c.choices);
                const QByteArray where = QByteArray(c.name) + " at reading " + QByteArray::number(index++);
                QVERIFY2(decision.tell == step.told, where.constData());
                // Carrying the state forward is what lets a kind be told once per change; without
                // it every reading would be judged like the first.
                state = decision.state;
            }
        }
    }

    // A kind turned on again while its reason still holds tells it then, once.
    void turnedOnLaterTellsWhatStillHolds() {
        AlertChoices off;
        off.noRecentBackup = false;
        // A healthy machine whose newest backup, at kStart, is 100h old at the reading, which is
        // past the default three days.
        AlertFacts stale{Level::healthy, false, kStart, false, kStart + 100h};
        auto first = app::AlertRules::decide({}, stale, off);
        QVERIFY(first.tell.empty());
        // The same reading with the kind back on tells it now, and a third call with the returned
        // state tells nothing.
        auto second = app::AlertRules::decide(first.state, stale, AlertChoices{});
        QVERIFY(second.tell == std::vector<AlertKind>{kStale});
        QVERIFY(app::AlertRules::decide(second.state, stale, AlertChoices{}).tell.empty());
    }

    // Polls fed to the model: one notification per transition, none repeated after a restart,
    // and a click opens the overview.
    void pollsAndARestartTellEachOnce() {
        Rig<ScriptedMachine> rig;
        auto& model = rig.model;
        Date now = kStart;
        model.setClock([&] { return now; });
        int overviews = 0;
        // Plays one poll through the model: settings, then status, then machineRead, which the
        // AlertsModel answers.
        auto reading = [&](TMSettings settings, bool isRunning) {
            model.setSettings(std::move(settings));
            model.setStatus(running(isRunning));
            emit model.machineRead();
        };
        const std::vector<Date> hourly{kStart - 3h, kStart - 2h, kStart - 1h};
        {
            AlertsModel alerts(model, rig.platform, [&] { ++overviews; });
            reading(settingsWith(hourly), false);
            reading(settingsWith(hourly), true);
            QCOMPARE(titles(rig.platform), QStringList{});
            reading(settingsWith(hourly), false);  // ended, no new backup
            QCOMPARE(titles(rig.platform), QStringList{QStringLiteral("Backup didn\u2019t complete")});
            QCOMPARE(rig.platform.notifications[0].body, QStringLiteral("A backup ended without making a new backup."));
            // Three days and a bit later the newest backup is more than 48 hours old: critical,
            // and more than three days old.
            now = kStart + 72h;
            reading(settingsWith(hourly), false);
            reading(settingsWith(hourly), false);
            QCOMPARE(titles(rig.platform), (QStringList{QStringLiteral("Backup didn\u2019t complete"),
                                                        QStringLiteral("Backups at risk"),
                                                        QStringLiteral("No backup for 3 days")}));
            QCOMPARE(rig.platform.notifications[1].body, QStringLiteral("Backup Disk: No recent backup"));
            QCOMPARE(rig.platform.notifications[2].body, QStringLiteral("Last backup 3 days ago."));
            rig.platform.notifications[2].clicked();
            QCOMPARE(overviews, 1);
        }
        // A restart: a new model of the alerts over the same settings tells nothing again.
        AlertsModel restarted(model, rig.platform, [&] { ++overviews; });
        reading(settingsWith(hourly), false);
        QCOMPARE(rig.platform.notifications.size(), 3);
        // A new backup, then healthy; three days later both are told again.
        std::vector<Date> later = hourly;
        // A backup at now makes the newest backup zero hours old, which returns health to healthy
        // and restarts the three-day count.
        later.push_back(now);
        reading(settingsWith(later), false);
        // 72h + 1min later, both health and staleness have a fresh reason, so both are told again;
        // mid(3) skips the three earlier titles.
        now += 72h + 1min;
        reading(settingsWith(later), false);
        QCOMPARE(titles(rig.platform).mid(3),
                 (QStringList{QStringLiteral("Backups at risk"), QStringLiteral("No backup for 3 days")}));
    }

    // Each kind off through the model's choices (kept in the settings), and the chosen time.
    void choicesAreKeptAndObeyed() {
        Rig<ScriptedMachine> rig;
        auto& model = rig.model;
        Date now = kStart + 30h;
        model.setClock([&] { return now; });
        AlertsModel alerts(model, rig.platform, [] {});
        QCOMPARE(alerts.noBackupDays(), 3);
        QSignalSpy changed(&alerts, &AlertsModel::choicesChanged);
        alerts.setNoBackupDays(1);
        alerts.setEnabled(AlertKind::healthWorse, false);
        // Setting a value it already has emits nothing, so two real changes give two signals.
        alerts.setEnabled(AlertKind::healthWorse, false);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(alerts.choiceTitle(AlertKind::noRecentBackup), QStringLiteral("No backup for 1 day"));
        // Five days is not among the offered lengths (1, 2, 3, 7, 14), so the choice stays at one
        // day.
        alerts.setNoBackupDays(5);  // not offered
        QCOMPARE(alerts.noBackupDays(), 1);
        // Read back by a later start.
        AlertsModel later(model, rig.platform, [] {});
        QVERIFY(!later.isEnabled(AlertKind::healthWorse));
        QVERIFY(later.isEnabled(AlertKind::backupEnded));
        QCOMPARE(later.noBackupDays(), 1);

        model.setSettings(settingsWith({kStart}));
        model.setStatus(running(false));
        alerts.evaluate();
        // 30 hours without a backup: past one day, not yet critical.
        QCOMPARE(titles(rig.platform), QStringList{QStringLiteral("No backup for 1 day")});
        // At 49h the health kind would be told, but it is off, and the stale kind was already told
        // for this newest backup.
        now = kStart + 49h;  // critical, but that kind is off
        alerts.evaluate();
        QCOMPARE(rig.platform.notifications.size(), 1);
    }

    // The tray's menu (the window's, without a tray) turns each kind off and chooses the time.
    void theMenuHoldsTheChoices() {
        Rig<ScriptedMachine> rig;
        AlertsModel alerts(rig.model, rig.platform, [] {});
        app::TrayMenu tray(rig.model, rig.platform, [] {});
        tray.setAlerts(&alerts);
        QVERIFY(entries(tray.menu()).contains(QStringLiteral("Alerts")));
        QMenu* menu = tray.alertsMenu();
        // Three toggles, one per kind, with the stale toggle titled by the current length; then a
        // separator, a label, and one entry per offered length.
        QCOMPARE(entries(menu), (QStringList{"Health gets worse", "A backup ends without a new backup",
                                             "No backup for 3 days", "—", "No backup for:", "1 day", "2 days",
                                             "3 days", "7 days", "14 days"}));
        QVERIFY(entry(menu, QStringLiteral("Health gets worse"))->isChecked());
        QVERIFY(entry(menu, QStringLiteral("3 days"))->isChecked());
        // Triggering a checked toggle turns that kind off and leaves the other kinds as they were.
        entry(menu, QStringLiteral("A backup ends without a new backup"))->trigger();
        QVERIFY(!alerts.isEnabled(AlertKind::backupEnded));
        QVERIFY(alerts.isEnabled(AlertKind::healthWorse));
        entry(menu, QStringLiteral("7 days"))->trigger();
        QCOMPARE(alerts.noBackupDays(), 7);
        // populate rebuilds the entries from the model, so the check marks and the stale toggle's
        // title follow the new choices.
        tray.populate();
        QVERIFY(!entry(menu, QStringLiteral("A backup ends without a new backup"))->isChecked());
        QVERIFY(entry(menu, QStringLiteral("No backup for 7 days"))->isChecked());
        QVERIFY(entry(menu, QStringLiteral("7 days"))->isChecked());
        QVERIFY(!entry(menu, QStringLiteral("3 days"))->isChecked());
    }

    // A real backup on a simulated machine: one that completes is no news; one stopped from
    // outside is told once, however many polls follow, and not again after a restart.
    void aBackupStoppedOutsideIsToldOnce() {
        // Paces of 100 ms while a backup runs and 300 ms when idle keep the polls quick on the
        // simulated machine.
        Rig<SimWorld> rig(AppModel::Intervals{100ms, 300ms});
        auto& model = rig.model;
        auto alerts = std::make_unique<AlertsModel>(model, rig.platform, [] {});
        const QString ended = QStringLiteral("Backup didn\u2019t complete");
        bool done = false;
        // A whole read comes first, so the model knows the destination and its backups before
        // polling starts.
        model.refresh([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        model.startPolling();
        const auto backups = [&] { return model.selectedDestination()->snapshotDates.size(); };
        const std::size_t before = backups();

        rig.machine.startBackup(1);
        QVERIFY(waitFor([&] { return backups() == before + 1 && !model.status().isRunning; }));
        // 700 ms spans more than two idle polls, which leaves time for a wrong notification to
        // appear.
        QTest::qWait(700);
        QVERIFY(!titles(rig.platform).contains(ended));

        rig.machine.startBackup(60);
        QVERIFY(waitFor([&] { return model.status().isRunning; }));
        rig.machine.stopBackup();
        QVERIFY(waitFor([&] { return titles(rig.platform).contains(ended); }));
        // Several more polls see the same ended backup, and it is still told only once.
        QTest::qWait(1000);  // several polls
        QCOMPARE(titles(rig.platform).count(ended), 1);

        // The replacing AlertsModel acts as a restart; after a full refresh and more polls, the
        // stop is still not told again.
        alerts = std::make_unique<AlertsModel>(model, rig.platform, [] {});
        done = false;
        model.refresh([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QTest::qWait(700);
        QCOMPARE(titles(rig.platform).count(ended), 1);
        model.stopPolling();
    }
};

KESTRIX_APP_TEST(AlertsTest);

}  // namespace kestrix::apptest

#include "AlertsTest.moc"
