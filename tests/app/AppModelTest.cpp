/*
 * Tests AppModel, which reads the backup machine's settings, status, manifest and disk-access
 * permission, stores them, and signals only when a stored value changes. Each test builds a Rig
 * over either a ScriptedMachine or a SimWorld. The ScriptedMachine's flags make calls fail, stall
 * or refuse, and its log records each call with its time; the SimWorld is a simulated machine. The
 * timed tests start polling with scaled-down intervals and check the spacing of the logged calls.
 * The rest check refreshes, derived values, permission rechecks and the backup commands.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

#include "Kestrix/Model/AppModel.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/RecordingServices.h"
#include "tests/app/TestWorlds.h"

using namespace std::chrono_literals;

// QTest data columns can hold these types only once they are declared as metatypes.
Q_DECLARE_METATYPE(std::optional<kestrix::TMSettings>)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace kestrix::apptest {

using app::AppModel;

namespace {

// Used and free bytes default to 10 and 90, a healthy amount of space; the rows below use 88/12 to
// make a destination warn and 96/4 to make it critical.
TMDestination destination(std::string id, std::vector<Date> snapshots, std::int64_t used = 10, std::int64_t free = 90) {
    TMDestination d;
    d.id = std::move(id);
    d.volumeName = d.id;
    d.bytesUsed = used;
    d.bytesAvailable = free;
    d.snapshotDates = std::move(snapshots);
    return d;
}

const Date kNow = Date(std::chrono::seconds(1'700'000'000));

// Hourly backups up to an hour ago: healthy.
std::vector<Date> hourly() {
    // Ten dates, from kNow - 10h through kNow - 1h, oldest first.
    std::vector<Date> dates;
    for (int i = 10; i >= 1; --i) dates.push_back(kNow - std::chrono::hours(i));
    return dates;
}

}  // namespace

class AppModelTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void refreshReadsTheWholeWorld() {
        Rig<SimWorld> rig(AppModel::Intervals{}, QStringList{QStringLiteral("--helper"), QStringLiteral("installed")});
        auto& model = rig.model;
        QSignalSpy refreshing(&model, &AppModel::isRefreshingChanged);
        bool done = false;
        model.refresh([&] { done = true; });
        // isRefreshing is already true when refresh returns and false once the callback has run,
        // so the spy sees exactly those two changes.
        QVERIFY(model.isRefreshing());
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(!model.isRefreshing());
        QCOMPARE(refreshing.count(), 2);
        QCOMPARE(model.fdaStatus(), FDAStatus::granted);
        QVERIFY(model.settings().has_value());
        QCOMPARE(model.settings()->destinations.size(), std::size_t{1});
        QCOMPARE(model.selectedDestinationID(), std::optional<std::string>(model.settings()->destinations[0].id));
        QVERIFY(!model.status().isRunning);
        QVERIFY(!model.lastError().has_value());
        // The simulated world yields eight manifest entries and eight backups on its single
        // destination.
        QCOMPARE(model.manifest().size(), std::size_t{8});
        QCOMPARE(model.selectedDestination()->snapshotDates.size(), std::size_t{8});

        // Reading the same world again changes nothing, so nobody is told of any field.
        QSignalSpy settings(&model, &AppModel::settingsChanged), manifest(&model, &AppModel::manifestChanged),
            status(&model, &AppModel::statusChanged), permission(&model, &AppModel::fdaStatusChanged);
        done = false;
        model.refresh([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(settings.count() + manifest.count() + status.count() + permission.count(), 0);
    }

    void equalStoresNotifyNobody() {
        Rig<ScriptedMachine> rig;
        auto& model = rig.model;
        QSignalSpy changed(&model, &AppModel::changed);
        // Each store repeats the value a fresh model already holds, so none of them emits.
        model.setStatus(BackupStatus::idle());
        model.setLastError(std::nullopt);
        model.setFdaStatus(FDAStatus::indeterminate);
        model.setManifest({});
        model.setSettings(std::nullopt);
        QCOMPARE(changed.count(), 0);
        // The first new error emits once, and storing the same error again emits nothing.
        model.setLastError(QStringLiteral("x"));
        model.setLastError(QStringLiteral("x"));
        QCOMPARE(changed.count(), 1);
    }

    // One row per case of destination choice and overall health. The overall value is the rawValue
    // of the worst level: 0 healthy, 1 warning, 2 critical.
    void derivedValues_data() {
        QTest::addColumn<std::optional<TMSettings>>("settings");
        QTest::addColumn<std::optional<std::string>>("selected");
        QTest::addColumn<QString>("expectedDestination");
        QTest::addColumn<int>("expectedOverall");

        TMSettings none;
        QTest::newRow("no settings") << std::optional<TMSettings>() << std::optional<std::string>() << QString() << 0;
        QTest::newRow("no destinations") << std::optional<TMSettings>(none) << std::optional<std::string>("A") << QString() << 0;

        TMSettings two;
        two.destinations = {destination("A", hourly()), destination("B", hourly())};
        QTest::newRow("selected B") << std::optional<TMSettings>(two) << std::optional<std::string>("B") << "B" << 0;
        // A selected id that no destination has falls back to the first destination, and so does
        // having no selection.
        QTest::newRow("gone falls back to the first") << std::optional<TMSettings>(two) << std::optional<std::string>("Z")
                                                      << "A" << 0;
        QTest::newRow("none selected") << std::optional<TMSettings>(two) << std::optional<std::string>() << "A" << 0;

        TMSettings mixed;
        mixed.destinations = {destination("healthy", hourly()), destination("filling", hourly(), 88, 12),
                              destination("full", hourly(), 96, 4)};
        // Overall health takes the worst destination even when another one is selected; here
        // "full" at 96/4 makes it 2.
        QTest::newRow("worst is critical") << std::optional<TMSettings>(mixed) << std::optional<std::string>("filling")
                                           << "filling" << 2;
        TMSettings warned;
        warned.destinations = {destination("healthy", hourly()), destination("filling", hourly(), 88, 12)};
        QTest::newRow("worst is warning") << std::optional<TMSettings>(warned) << std::optional<std::string>() << "healthy"
                                          << 1;
    }

    void derivedValues() {
        QFETCH(std::optional<TMSettings>, settings);
        QFETCH(std::optional<std::string>, selected);
        QFETCH(QString, expectedDestination);
        QFETCH(int, expectedOverall);
        Rig<ScriptedMachine> rig;
        auto& model = rig.model;
        // The clock is fixed at kNow so hourly backups are an hour old, which leaves space alone
        // to set the levels.
        model.setClock([] { return kNow; });
        model.setSettings(settings);
        model.setSelectedDestinationID(selected);
        const auto chosen = model.selectedDestination();
        QCOMPARE(chosen ? QString::fromStdString(chosen->id) : QString(), expectedDestination);
        // Health has a value exactly when a destination is chosen.
        QCOMPARE(model.health().has_value(), chosen.has_value());
        QCOMPARE(BackupHealth::rawValue(model.overallHealth()), expectedOverall);
    }

    void failedStatusReadIsRecordedAndClearedByTheNextSuccess() {
        Rig<ScriptedMachine> rig;
        auto& machine = rig.machine;
        auto& model = rig.model;
        // With the running flag set, each status read reports a running backup.
        machine.setFlag(QStringLiteral("running"), true);
        bool done = false;
        model.refreshStatus([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(model.status().isRunning);

        // A failing read records the error and stores a status that is not running, instead of
        // keeping the old one.
        machine.setFlag(QStringLiteral("fail"), true);
        done = false;
        model.refreshStatus([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(!model.status().isRunning);
        QVERIFY(model.lastError().has_value());
        QVERIFY2(model.lastError()->contains(QStringLiteral("The backup service is not answering.")),
                 qPrintable(*model.lastError()));

        // The next successful read clears the error and stores the running status again.
        machine.setFlag(QStringLiteral("fail"), false);
        done = false;
        model.refreshStatus([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(!model.lastError().has_value());
        QVERIFY(model.status().isRunning);
    }

    // 2 s while running, then one reload of settings and manifest when the backup ends, then 20 s;
    // here scaled down to 100 ms and 700 ms.
    void pollingFollowsTheBackup() {
        Rig<ScriptedMachine> rig(AppModel::Intervals{100ms, 700ms});
        auto& machine = rig.machine;
        auto& model = rig.model;
        machine.setFlag(QStringLiteral("running"), true);
        bool done = false;
        model.refreshStatus([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        // Clearing the log leaves only the calls made by the polling loop.
        machine.clearLog();

        const double started = nowSeconds();
        model.startPolling();
        QVERIFY(waitFor([&] { return machine.calls(QStringLiteral("status")).size() >= 4; }));
        auto reads = machine.calls(QStringLiteral("status"));
        // Each bound sits 10 ms under its interval so that timer jitter is tolerated.
        QVERIFY2(reads[0].at - started >= 0.09, "the first read comes one interval after the start");
        for (int i = 1; i < 4; ++i) {
            const double spacing = reads[i].at - reads[i - 1].at;
            // Gaps below 0.6 s show the loop kept the running pace, not the 0.7 s idle one.
            QVERIFY2(spacing >= 0.09 && spacing < 0.6, qPrintable(QString::number(spacing)));
        }
        // No machinedirectory read is made while the backup runs.
        QCOMPARE(machine.calls(QStringLiteral("machinedirectory")).size(), 0);

        machine.setFlag(QStringLiteral("running"), false);
        // The end of the backup brings exactly one machinedirectory call, which is the reload of
        // settings and manifest.
        QVERIFY(waitFor([&] { return machine.calls(QStringLiteral("machinedirectory")).size() == 1; }));
        const double finished = machine.calls(QStringLiteral("machinedirectory"))[0].at;
        // Waits for two status reads after that reload, so the idle spacing can be measured.
        QVERIFY(waitFor([&] {
            int after = 0;
            for (const auto& call : machine.calls(QStringLiteral("status"))) after += call.at > finished ? 1 : 0;
            return after >= 2;
        }));
        QList<double> idleReads;
        for (const auto& call : machine.calls(QStringLiteral("status"))) {
            if (call.at > finished) idleReads << call.at;
        }
        QVERIFY2(idleReads[0] - finished >= 0.65, "after the backup the loop sleeps the idle interval");
        QVERIFY2(idleReads[1] - idleReads[0] >= 0.65, "and keeps to it");
        // Still one reload, so the idle polls do not reload again.
        QCOMPARE(machine.calls(QStringLiteral("machinedirectory")).size(), 1);
        model.stopPolling();
    }

    // A read cancelled half-way leaves what the model had: no empty manifest, no error.
    void cancelledReadKeepsTheManifest() {
        // A 50 ms running pace and a 10 s idle pace, so no idle poll falls within the test.
        Rig<ScriptedMachine> rig(AppModel::Intervals{50ms, 10s});
        auto& machine = rig.machine;
        auto& model = rig.model;
        BackupManifestEntry entry;
        entry.completionDate = kNow;
        // The manifest starts with one entry, which must survive the cancelled read.
        model.setManifest({entry});
        machine.setFlag(QStringLiteral("running"), true);
        bool done = false;
        model.refreshStatus([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        // The slow flag holds the manifest lookup for about three seconds.
        machine.setFlag(QStringLiteral("slow"), true);
        machine.clearLog();
        model.startPolling();
        // This is set after polling starts, so the first poll sees the backup end and begins the
        // slow reload.
        machine.setFlag(QStringLiteral("running"), false);
        // The backup ended: the loop now re-reads the (slow) manifest; stop it half-way.
        QVERIFY(waitFor([&] { return machine.calls(QStringLiteral("machinedirectory")).size() == 1; }));
        model.stopPolling();
        // This wait is longer than the slow lookup, so any late result would already have been
        // written.
        QTest::qWait(3500);
        QCOMPARE(model.manifest().size(), std::size_t{1});
        QVERIFY(!model.lastError().has_value());
    }

    // A second refresh takes over: the first one, superseded, never clears isRefreshing.
    void supersededRefreshWritesNothing() {
        Rig<ScriptedMachine> rig;
        auto& machine = rig.machine;
        auto& model = rig.model;
        // Each status read now takes about two seconds.
        machine.setFlag(QStringLiteral("slow-status"), true);
        QSignalSpy refreshing(&model, &AppModel::isRefreshingChanged);
        int firstDone = 0, secondDone = 0;
        model.refresh([&] { ++firstDone; });
        // The first refresh is still in its slow status read when the second one begins.
        QTest::qWait(300);
        QElapsedTimer sinceSecond;
        qint64 endedAfter = -1;
        // Records how long after the second refresh began isRefreshing turned false.
        connect(&model, &AppModel::isRefreshingChanged, this, [&] {
            if (!model.isRefreshing()) endedAfter = sinceSecond.elapsed();
        });
        sinceSecond.start();
        model.refresh([&] { ++secondDone; });
        QVERIFY(waitFor([&] { return secondDone == 1; }));
        QCOMPARE(firstDone, 1);  // its caller is told when the refresh that replaced it ends
        // Together, both refreshes flip isRefreshing once each way, so the superseded refresh
        // neither sets nor clears it a second time.
        QCOMPARE(refreshing.count(), 2);  // true once, false once
        // Ended by the second refresh's own (two-second) status read, not by the first one's end.
        QVERIFY2(endedAfter >= 1500, qPrintable(QString::number(endedAfter)));
        QVERIFY(!model.isRefreshing());
    }

    void grantingPermissionRefreshesEverything() {
        Rig<ScriptedMachine> rig;
        auto& machine = rig.machine;
        auto& model = rig.model;
        machine.setPermission(false);
        bool done = false;
        model.refresh([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(model.fdaStatus(), FDAStatus::indeterminate);

        // Still without permission: only the manifest is read again.
        machine.clearLog();
        QSignalSpy refreshing(&model, &AppModel::isRefreshingChanged);
        // A recheck that finds no grant reads only machinedirectory, with no status read and no
        // refresh.
        model.recheckPermission();
        QVERIFY(waitFor([&] { return machine.calls(QStringLiteral("machinedirectory")).size() == 1; }));
        QTest::qWait(200);
        QCOMPARE(machine.calls(QStringLiteral("status")).size(), 0);
        QCOMPARE(refreshing.count(), 0);

        // Granted: the whole state is read again.
        machine.setPermission(true);
        machine.clearLog();
        // Once access is granted, the recheck runs a whole refresh: isRefreshing goes true then
        // false, and there is one status read.
        model.recheckPermission();
        QVERIFY(waitFor([&] { return model.fdaStatus() == FDAStatus::granted; }));
        QVERIFY(waitFor([&] { return refreshing.count() == 2; }));
        QCOMPARE(machine.calls(QStringLiteral("status")).size(), 1);
    }

    // A backup the model never saw running (made outside the application, or started and ended
    // between two polls) is picked up by the next poll: settings and manifest together.
    void backupMadeBetweenPollsIsPickedUpByTheNextPoll() {
        Rig<SimWorld> rig(AppModel::Intervals{100ms, 400ms});
        auto& model = rig.model;
        bool done = false;
        model.refresh([&] { done = true; });
        // A twenty-second limit allows for the simulated world's first full read.
        QVERIFY(waitFor([&] { return done; }, 20000));
        QVERIFY(model.selectedDestination());
        const std::size_t backups = model.selectedDestination()->snapshotDates.size();
        const std::size_t entries = model.manifest().size();
        QVERIFY(backups > 0);
        model.startPolling();
        // Makes a backup in the simulated world, outside the model's own commands.
        rig.machine.sim(QStringLiteral("backup"));
        // The next poll picks up both the new backup and its manifest entry.
        QVERIFY(waitFor([&] { return model.selectedDestination()->snapshotDates.size() == backups + 1; }, 5000));
        QVERIFY(waitFor([&] { return model.manifest().size() == entries + 1; }, 5000));
        QVERIFY(!model.status().isRunning);
        model.stopPolling();
    }

    // In Lite mode every poll probes the permission again; a grant unlocks everything.
    void liteModeUnlocksOnTheNextPollAfterAccessIsGranted() {
        // The simulated world starts without disk access, so the model begins in Lite mode.
        Rig<SimWorld> rig(AppModel::Intervals{100ms, 300ms}, QStringList{QStringLiteral("--fda"), QStringLiteral("missing")});
        auto& model = rig.model;
        bool done = false;
        model.refresh([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }, 20000));
        QVERIFY(model.fdaStatus() != FDAStatus::granted);
        QSignalSpy refreshing(&model, &AppModel::isRefreshingChanged);
        model.startPolling();
        // Access is granted while polling runs, and no call to the model announces it.
        rig.machine.sim(QStringLiteral("fda"), {QStringLiteral("granted")});
        QVERIFY(waitFor([&] { return model.fdaStatus() == FDAStatus::granted; }, 3000));
        // The grant re-reads everything once.
        QVERIFY(waitFor([&] { return refreshing.count() == 2; }, 10000));
        QVERIFY(!model.isRefreshing());
        model.stopPolling();
    }

    // The window's activation while a refresh runs: the refresh may have probed before the grant,
    // so the probe is made again when it ends, and a fresh grant re-reads everything.
    void activationDuringARefreshIsNotLost() {
        Rig<ScriptedMachine> rig;
        auto& machine = rig.machine;
        auto& model = rig.model;
        machine.setPermission(false);
        machine.setFlag(QStringLiteral("slow"), true);
        // No completion callback is given; the test watches isRefreshing instead.
        model.refresh();
        // The probe is quick; the manifest's lookup holds the refresh for three seconds.
        QTest::qWait(500);
        QVERIFY(model.isRefreshing());
        QVERIFY(model.fdaStatus() != FDAStatus::granted);
        machine.setPermission(true);
        // Two rechecks arrive while the refresh runs, and the status-read count below shows they
        // bring one extra refresh, not two.
        model.recheckPermission();
        model.recheckPermission();
        QVERIFY(model.isRefreshing());
        QVERIFY(waitFor([&] { return model.fdaStatus() == FDAStatus::granted; }, 10000));
        // The grant brings a whole refresh (one more status read than the first refresh's).
        QVERIFY(waitFor([&] { return machine.calls(QStringLiteral("status")).size() == 2 && !model.isRefreshing(); }, 10000));
    }

    // After Back Up Now or Stop Backup the status is read at once and then closely until it
    // changes, whatever the usual pace; a stop is announced until the backup has ended.
    void backupCommandsAreFollowedUntilTheStatusChanges() {
        // The first two intervals, running and idle, are a minute each, so any status read within
        // the waits below comes from following the command.
        Rig<ScriptedMachine> rig(AppModel::Intervals{60s, 60s, 100ms, 10s});
        auto& machine = rig.machine;
        auto& model = rig.model;
        model.startPolling();
        model.startBackup();
        QVERIFY(waitFor([&] { return model.status().isRunning; }, 5000));
        // 0.2537 is the progress the scripted machine starts a backup with.
        QCOMPARE(model.status().percent, std::optional(0.2537));
        machine.setPercent(QStringLiteral("0.38"));
        // The new progress is read long before a one-minute poll would come.
        QVERIFY(waitFor([&] { return model.status().percent == std::optional(0.38); }, 3000));

        // A stop the tool takes a while to carry out.
        machine.setFlag(QStringLiteral("slow-stop"), true);
        QSignalSpy stopping(&model, &AppModel::isStoppingChanged);
        model.stopBackup();
        QVERIFY(model.isStopping());
        QTest::qWait(400);
        QVERIFY(model.status().isRunning);
        QVERIFY(model.isStopping());
        machine.setFlag(QStringLiteral("running"), false);
        // isStopping clears when the status shows the backup has ended, not when the stop command
        // returns.
        QVERIFY(waitFor([&] { return !model.status().isRunning; }, 3000));
        QVERIFY(!model.isStopping());
        QCOMPARE(stopping.count(), 2);
        model.stopPolling();
    }

    // Back Up Now and Stop Backup: the tool runs, then the status is read again; a refusal is
    // recorded and the status left alone.
    void backupCommandsRunTheToolAndRecordRefusals() {
        Rig<ScriptedMachine> rig;
        auto& machine = rig.machine;
        auto& model = rig.model;
        // With this flag the tool refuses every command.
        machine.setFlag(QStringLiteral("refuse"), true);
        QSignalSpy error(&model, &AppModel::lastErrorChanged);
        model.startBackup();
        // Waits up to ten seconds for the refusal to be recorded as the last error.
        QVERIFY(error.wait(10000));
        QCOMPARE(*model.lastError(), QStringLiteral("This requires Full Disk Access."));
        QTest::qWait(200);
        // After a refusal the status is not read again.
        QCOMPARE(machine.calls(QStringLiteral("status")).size(), 0);

        machine.setFlag(QStringLiteral("refuse"), false);
        // A command that succeeds clears the recorded error.
        model.startBackup();
        QVERIFY(waitFor([&] { return model.status().isRunning; }));
        QVERIFY(!model.lastError().has_value());
        model.stopBackup();
        QVERIFY(waitFor([&] { return !model.status().isRunning; }));
    }

    void revealsTheApplication() {
        Rig<ScriptedMachine> rig;
        auto& platform = rig.platform;
        auto& model = rig.model;
        // The reveal goes to the recording platform, which keeps the path it was given.
        model.revealAppInFinder();
        QCOMPARE(platform.revealed, QStringList{QStringLiteral("/Applications/Kestrix.app")});
    }
};

KESTRIX_APP_TEST(AppModelTest);

}  // namespace kestrix::apptest

#include "AppModelTest.moc"
