/*
 * Exercises the background comparison of every pair of consecutive backups. RecordedMachine runs a
 * simulated machine through a logging shell script, so a test can count the tool commands the
 * application ran and read back its private comparison cache. BackFillRig builds an AppModel over
 * that machine and waits for its first refresh, and ShownTimeline puts a TimelineView of the
 * selected destination on screen. The tests cover the progress texts, the following flow, pausing
 * while a backup runs, and the menu entry and diagnostics card. The flow is a finished pass
 * letting each chart bar open its changes or storage map from the cache without a "compare" call.
 */
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <set>
#include <string>

#include "Kestrix/Model/BackFillModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/DiagnosticsCard.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/LargestChanges.h"
#include "Kestrix/Sheets/StorageMapSheet.h"
#include "Kestrix/Sheets/TreemapModel.h"
#include "Kestrix/Shell/MainWindow.h"
#include "KestrixKit/Comparison/BackupChanges.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::BackFillModel;
using State = BackFillModel::State;

namespace {

// A simulated machine whose tool is reached through a stand-in that logs every command before
// passing it on (a comparison a second later with the flag file "slow-compare"), with the
// application's cache in a folder of its own.
struct RecordedMachine {
    // Writes an executable script into the temporary folder. On each call it appends its first
    // argument, the command name, to calls.log and sleeps a second before "compare" while the flag
    // file exists. It then execs the simulated world's own tmutil with every argument, with %1 as
    // this folder and %2 as the world's root.
    RecordedMachine() {
        const QString wrapper = dir.filePath(QStringLiteral("tmutil"));
        QFile script(wrapper);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1/calls.log'\n"
                                    "if [ \"$1\" = compare ] && [ -f '%1/slow-compare' ]; then sleep 1; fi\n"
                                    "exec '%2/usr/bin/tmutil' \"$@\"\n")
                         .arg(dir.path(), world.root())
                         .toUtf8());
        script.close();
        // The owner's execute bit is what lets TMUtilRunner run the script directly.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        tool = wrapper.toStdString();
    }
    // Copies the world's sources but routes the tool through the logging script and puts the cache
    // in this rig's folder, so counts and cached pairs belong to this test alone.
    app::Sources sources() const {
        app::Sources s = world.sources();
        s.runner = TMUtilRunner(tool);
        s.comparisonCache = dir.filePath(QStringLiteral("cache.sqlite")).toStdString();
        return s;
    }
    // Counts log lines equal to the command. Before any call, or after clearCalls, the log is
    // absent: it reads as empty, splits into one empty string and counts 0 for any non-empty
    // command.
    int calls(const QString& command) const {
        QFile log(dir.filePath(QStringLiteral("calls.log")));
        log.open(QIODevice::ReadOnly);
        return static_cast<int>(QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')).count(command));
    }
    // The script's ">>" recreates the log on the next call, so counting restarts from zero.
    void clearCalls() const { QFile::remove(dir.filePath(QStringLiteral("calls.log"))); }
    // Opening for writing creates an empty flag file, and the temporary QFile closes it at once.
    // The script checks the flag on every compare, so only comparisons started afterwards are
    // slowed.
    void setSlow() const { QFile(dir.filePath(QStringLiteral("slow-compare"))).open(QIODevice::WriteOnly); }
    // The pairs of consecutive backups the cache holds as a backup's changes sheet asks for them.
    int cachedPairs() const {
        BackupStore store(*sources().comparisonCache);
        // The backups are listed through the world's own tool rather than the script, so this
        // check adds no "listbackups" line to calls.log. A second BackupStore is opened on the
        // same cache file for the lookups.
        const auto backups = DiffEngine(TMUtilRunner(world.root().toStdString() + "/usr/bin/tmutil"),
                                        std::make_shared<BackupStore>(*sources().comparisonCache), 500)
                                 .availableBackups();
        int cached = 0;
        for (std::size_t i = 1; i < backups.size(); ++i) {
            // Only comparisons stored under BackupChanges::options() count, so pairs cached under
            // other options do not.
            if (store.completedComparison(backups[i - 1].path, backups[i].path, BackupChanges::options())) ++cached;
        }
        return cached;
    }

    QTemporaryDir dir;
    SimWorld world;
    std::string tool;
};

struct BackFillRig {
    // The members are declared with model last because its initializer reads machine, platform and
    // pool. Turning the setting on before the refresh means a BackFillModel built afterwards
    // starts enabled.
    explicit BackFillRig(bool enabled, app::AppModel::Intervals intervals = {}) : model(machine.sources(), platform, pool, intervals) {
        if (enabled) platform.settings[QString::fromLatin1(BackFillModel::settingKey)] = true;
        QSignalSpy refreshed(&model, &app::AppModel::isRefreshingChanged);
        model.refresh();
        // Waiting for the change signal first keeps the next check from passing on the state
        // before the refresh began.
        QVERIFY(refreshed.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRefreshing(), 20000);
        // The pass and the sheets read backups, which needs fdaStatus() granted after the first
        // refresh.
        QCOMPARE(model.fdaStatus(), FDAStatus::granted);
    }

    RecordedMachine machine;
    RecordingServices platform;
    QThreadPool pool;
    app::AppModel model;
};

// The timeline card of the rig's destination, on screen.
struct ShownTimeline {
    ShownTimeline(BackFillRig& rig, const TMDestination& destination)
        : view(new app::TimelineView(rig.model, rig.platform, &frame)) {
        view->present(destination, *rig.model.health());
        frame.resize(780, 600);
        frame.show();
        // Waiting for exposure lets the chart get its geometry before bars are opened or outliers
        // read.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
    }
    QWidget frame;
    app::TimelineView* view;
};

// Waits for a pass to begin and end.
void passDone(const BackFillModel& backFill) {
    // Waiting for comparing first keeps an idle state from before the pass started from ending the
    // wait early.
    QTRY_VERIFY_WITH_TIMEOUT(backFill.state() == State::comparing, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(backFill.state() == State::idle, 60000);
}

}  // namespace

class BackFillTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void texts() {
        // The first two fields, 12 and 30, are what the texts show as "12 of 30".
        const DiffEngine::BackfillProgress twelve{12, 30, 4, 1, "x"};
        const struct {
            State state;
            std::optional<DiffEngine::BackfillProgress> progress;
            std::optional<QString> text;
        } cases[] = {
            {State::idle, twelve, std::nullopt},
            {State::comparing, std::nullopt, QStringLiteral("Comparing backups in the background\u2026")},
            {State::comparing, twelve, QStringLiteral("Comparing backups in the background: 12 of 30")},
            {State::paused, std::nullopt, QStringLiteral("Background comparing paused while a backup runs")},
            {State::paused, twelve, QStringLiteral("Background comparing paused while a backup runs: 12 of 30")},
        };
        for (const auto& c : cases) QCOMPARE(BackFillModel::progressText(c.state, c.progress), c.text);
        // failedText picks singular or plural from the count: 1 gives "backup", 3 gives "backups".
        QCOMPARE(BackFillModel::failedText(1), QStringLiteral("1 backup could not be compared."));
        QCOMPARE(BackFillModel::failedText(3), QStringLiteral("3 backups could not be compared."));
    }

    // Off by default; turned on it compares every pair, and a bar of any of them then opens from
    // the cache: the sheet lists the backups but never runs a comparison.
    void aPreComparedBarOpensWithoutRunningTheTool() {
        BackFillRig rig(false);
        BackFillModel backFill(rig.model);
        QVERIFY(!backFill.isEnabled());
        // With the setting off, 200 ms pass with no comparison run.
        QTest::qWait(200);
        QCOMPARE(rig.machine.calls(QStringLiteral("compare")), 0);

        backFill.setEnabled(true);
        QCOMPARE(rig.platform.settings.value(QString::fromLatin1(BackFillModel::settingKey)).toBool(), true);
        passDone(backFill);
        const auto destination = rig.model.selectedDestination();
        QVERIFY(destination);
        // Each bar after the first is one pair, so with n backups there are n−1 pairs, and at
        // least two are required.
        const int pairs = static_cast<int>(destination->snapshotDates.size()) - 1;
        QVERIFY(pairs >= 2);
        QCOMPARE(rig.machine.cachedPairs(), pairs);
        // Equal counts of cached pairs and compare calls mean each pair was compared exactly once
        // during the pass.
        QCOMPARE(rig.machine.calls(QStringLiteral("compare")), pairs);
        QVERIFY(!backFill.problem());

        // Clearing the log here means the counts below cover only the opening of the sheets.
        rig.machine.clearCalls();
        ShownTimeline timeline(rig, *destination);
        app::TimelineView* view = timeline.view;
        std::set<std::string> shown;
        // Bar 0 is the oldest backup and has no earlier one, so bar i opens the pair i−1, i.
        for (std::size_t bar = 1; bar < destination->snapshotDates.size(); ++bar) {
            view->openChanges(bar);
            QTRY_VERIFY(view->changesSheet() != nullptr);
            app::BackupChangesSheet* sheet = view->changesSheet();
            QTRY_VERIFY_WITH_TIMEOUT(!sheet->model().isLoading(), 20000);
            QCOMPARE(sheet->page(), QStringLiteral("results"));
            QVERIFY(sheet->model().comparison());
            shown.insert(sheet->model().comparison()->id);
        }
        // Each bar shows its own comparison, so the distinct ids equal the number of pairs.
        QCOMPARE(static_cast<int>(shown.size()), pairs);
        QCOMPARE(rig.machine.calls(QStringLiteral("compare")), 0);
        // The sheets still list the backups, to resolve each bar's date, but compare nothing.
        QVERIFY(rig.machine.calls(QStringLiteral("listbackups")) > 0);
        // A bar opened after the sheet closed reads through the cache the first sheet opened.
        const std::shared_ptr<BackupStore> opened = view->changesSheet()->model().store();
        QVERIFY(opened);
        view->changesSheet()->reject();
        // reject() closes the sheet, and the view drops its pointer only once the sheet is gone.
        QTRY_VERIFY(view->changesSheet() == nullptr);
        view->openChanges(1);
        QTRY_VERIFY(view->changesSheet() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!view->changesSheet()->model().isLoading(), 20000);
        QCOMPARE(view->changesSheet()->page(), QStringLiteral("results"));
        QCOMPARE(view->changesSheet()->model().store(), opened);
        view->changesSheet()->reject();
    }

    // From a pre-compared bar, one request opens its storage map over its changes sheet, mapping
    // that bar's comparison; the sheet names the comparison's largest additions and modifications.
    void aBarOpensStraightToItsStorageMapAndNamesItsLargestChanges() {
        BackFillRig rig(true);
        BackFillModel backFill(rig.model);
        // The setting is on from the rig, so building the BackFillModel starts a pass. The wait
        // lasts until that pass has cached something and returned to idle.
        QTRY_VERIFY_WITH_TIMEOUT(rig.machine.cachedPairs() > 0 && backFill.state() == State::idle, 60000);
        const auto destination = rig.model.selectedDestination();
        QVERIFY(destination);
        // Cleared before the timeline is shown, so the compare count checked later covers only the
        // storage map.
        rig.machine.clearCalls();
        ShownTimeline timeline(rig, *destination);
        app::TimelineView* view = timeline.view;

        // Every unusually large bar was compared, so each has the folder that took most of it.
        const auto& outliers = view->chart()->outliers();
        QVERIFY(!outliers.empty());
        // Largest folders are read in the background, so the count is checked only once reading
        // ends.
        QTRY_VERIFY(!view->isReadingFolders());
        QCOMPARE(view->chart()->largestFolders().size(), outliers.size());
        // largestFolders is keyed by bar index, one entry per outlier bar.
        for (const auto& outlier : outliers) QVERIFY(view->chart()->largestFolders().count(outlier.index));

        // The newest bar, whose pair is the last two backups.
        const std::size_t bar = destination->snapshotDates.size() - 1;
        view->openStorageMap(bar);
        QTRY_VERIFY(view->changesSheet() != nullptr);
        app::BackupChangesSheet* sheet = view->changesSheet();
        QTRY_VERIFY_WITH_TIMEOUT(sheet->findChild<app::StorageMapSheet*>() != nullptr, 20000);
        auto* map = sheet->findChild<app::StorageMapSheet*>();
        QVERIFY(sheet->model().comparison());
        const QString id = QString::fromStdString(sheet->model().comparison()->id);
        // The map must select the same comparison the sheet loaded, and no compare call may have
        // run.
        QCOMPARE(map->model().selectedComparisonID(), std::optional<QString>(id));
        QCOMPARE(rig.machine.calls(QStringLiteral("compare")), 0);

        // The largest items, as the cache orders them, listed in the sheet.
        const auto expected = sheet->model().store()->largestChanges(id.toStdString(), 10);
        QVERIFY(!expected.empty());
        QTRY_COMPARE(sheet->largest()->changes(), expected);
        QVERIFY(sheet->largest()->isVisibleTo(sheet));
        for (std::size_t i = 1; i < expected.size(); ++i) QVERIFY(*expected[i - 1].size >= *expected[i].size);
        // Removals are not among the largest changes the sheet names.
        for (const auto& change : expected) QVERIFY(change.kind != ChangeKind::removed);

        // Asked again for the bar on display, the map opens at once.
        map->reject();
        // Reopening waits with the default QTRY timeout rather than the 20-second one used the
        // first time.
        QTRY_VERIFY(sheet->findChild<app::StorageMapSheet*>() == nullptr);
        view->openStorageMap(bar);
        QTRY_VERIFY(sheet->findChild<app::StorageMapSheet*>() != nullptr);
        sheet->findChild<app::StorageMapSheet*>()->reject();
        sheet->reject();
    }

    // While a backup runs nothing is compared; when it ends, the pass runs and takes in the
    // backup it made.
    void pausedWhileABackupRunsThenTakesTheNewBackup() {
        app::AppModel::Intervals fast;
        // Short polling intervals let the model notice the backup's end and the new backup within
        // the waits of rigWithBackup.
        fast.whileRunning = std::chrono::milliseconds(100);
        fast.otherwise = std::chrono::milliseconds(200);
        rigWithBackup(fast);
    }

    // The menu's entry shows and changes the setting; the card shows the progress, and its Cancel
    // stops the pass and turns comparing off.
    void menuAndCard() {
        BackFillRig rig(false);
        BackFillModel backFill(rig.model);
        app::DiagnosticsModel diagnostics(rig.model);
        app::MainWindow window(rig.model, diagnostics, rig.platform);
        window.addBackFill(backFill);
        QAction* entry = window.appMenu()->findChild<QAction*>(QStringLiteral("compareEveryBackup"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Compare every backup in the background"));
        QVERIFY(entry->isCheckable());
        QVERIFY(!entry->isChecked());
        // Slow comparisons keep the pass under way while the card is looked at.
        rig.machine.setSlow();
        entry->trigger();
        QVERIFY(backFill.isEnabled());
        QCOMPARE(rig.platform.settings.value(QString::fromLatin1(BackFillModel::settingKey)).toBool(), true);
        // Triggering the checkable entry turns the feature on and stores the setting at once. The
        // pass itself starts asynchronously, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(backFill.state() == State::comparing, 20000);
        app::DiagnosticsCard* card = window.dashboard()->diagnosticsCard();
        QTRY_VERIFY(card->findChild<QLabel*>(QStringLiteral("backFillProgress")) != nullptr);
        QVERIFY(card->findChild<QLabel*>(QStringLiteral("backFillProgress"))
                    ->text()
                    .startsWith(QStringLiteral("Comparing backups in the background")));
        auto* cancel = card->findChild<QPushButton*>(QStringLiteral("cancelBackFill"));
        QVERIFY(cancel);
        // The click's effects on the enabled flag, the entry, the state and the stored setting are
        // checked straight away. The label's removal and the end of the cancelled job are awaited.
        cancel->click();
        QVERIFY(!backFill.isEnabled());
        QVERIFY(!entry->isChecked());
        QCOMPARE(backFill.state(), State::idle);
        QCOMPARE(rig.platform.settings.value(QString::fromLatin1(BackFillModel::settingKey)).toBool(), false);
        QTRY_VERIFY(card->findChild<QLabel*>(QStringLiteral("backFillProgress")) == nullptr);
        // Waiting for the job to end keeps the cancelled work from running into the next model or
        // the rig's teardown.
        QTRY_VERIFY_WITH_TIMEOUT(!backFill.jobBusy(), 20000);

        // Remembered: a model made later starts as the setting says.
        rig.platform.settings[QString::fromLatin1(BackFillModel::settingKey)] = true;
        // The new model reads the setting when constructed, so it starts enabled and runs a whole
        // pass.
        BackFillModel later(rig.model);
        QVERIFY(later.isEnabled());
        passDone(later);
    }

private:
    // Starts a simulated backup and refreshes the status until the model reports it running. It
    // then records how many backups exist while the backup runs.
    void rigWithBackup(app::AppModel::Intervals intervals) {
        BackFillRig rig(true, intervals);
        rig.machine.world.startBackup(3);
        QSignalSpy status(&rig.model, &app::AppModel::statusChanged);
        rig.model.refreshStatus();
        QVERIFY(status.wait(10000));
        QVERIFY(rig.model.status().isRunning);
        const auto before = rig.model.selectedDestination()->snapshotDates.size();

        // A model made while a backup runs starts paused, with the paused text and no progress.
        BackFillModel backFill(rig.model);
        QCOMPARE(backFill.state(), State::paused);
        QCOMPARE(backFill.progressText(), std::optional<QString>(QStringLiteral("Background comparing paused while a backup runs")));
        // After 300 ms it is still paused and nothing has been compared.
        QTest::qWait(300);
        QCOMPARE(backFill.state(), State::paused);
        QCOMPARE(rig.machine.calls(QStringLiteral("compare")), 0);
        // Polling is what lets the model see the backup end and the new backup appear.
        rig.model.startPolling();
        QTRY_VERIFY_WITH_TIMEOUT(rig.model.selectedDestination()->snapshotDates.size() == before + 1, 20000);
        // With before+1 backups there are exactly before pairs, so all of them being cached means
        // the pass took in the new backup's pair too.
        QTRY_VERIFY_WITH_TIMEOUT(backFill.state() == State::idle && rig.machine.cachedPairs() == static_cast<int>(before),
                                 60000);
        // Polling is stopped before the rig is torn down.
        rig.model.stopPolling();
    }
};

KESTRIX_APP_TEST(BackFillTest);

}  // namespace kestrix::apptest

#include "BackFillTest.moc"
