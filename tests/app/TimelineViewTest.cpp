/*
 * Widget-level tests of the timeline card and its chart on the offscreen platform, driven through
 * real mouse, key and accessibility events. Shown builds a TimelineView inside a plain frame for a
 * destination with hourly backups, shows it, and exposes the chart. The tests then check the
 * scroll window, hover selection, keyboard navigation, spoken texts and outlier marks. They also
 * check the changes sheet opened by a click, and how the metric picker, helper prompt and "Set
 * Up…" button follow the permission and the helper file.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::TimelineChart;
using app::TimelineView;
namespace T = app::Timeline;

namespace {

// All backups lie an hour apart from a fixed instant, so every interval is 1 hour and bar indices
// follow snapshot order.
TMDestination destinationWith(std::size_t backups) {
    TMDestination destination;
    destination.id = "D1";
    const Date start = Date(std::chrono::seconds(1'700'000'000));
    for (std::size_t i = 0; i < backups; ++i) destination.snapshotDates.push_back(start + std::chrono::hours(static_cast<int>(i)));
    return destination;
}

// A timeline card shown at a fixed size for a destination with `backups` hourly backups.
struct Shown {
    explicit Shown(std::size_t backups, FDAStatus permission = FDAStatus::granted) : destination(destinationWith(backups)) {
        // The permission is set before the view exists, so the view's first state already reflects
        // it.
        rig.model.setFdaStatus(permission);
        // Inside a plain frame: the offscreen platform cannot follow a top-level's size constraints.
        view = new TimelineView(rig.model, rig.platform, &frame);
        // The view is first sized with its empty-state hint, then sized again after showing, once
        // present() has filled it and the frame is exposed.
        view->resize(760, view->sizeHint().height());
        // An empty destination passes a default Date as the reference time because it has no last
        // snapshot.
        view->present(destination, BackupHealth::analyze(destination, destination.snapshotDates.empty()
                                                                          ? Date{}
                                                                          : destination.snapshotDates.back(),
                                                         3600, 2.5));
        frame.resize(780, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        view->resize(760, view->sizeHint().height());
    }
    // Valid only after construction has set view.
    TimelineChart& chart() const { return *view->chart(); }
    // Returns a point over the bar's centre x, halfway down the plot, which lands on the bar for
    // hover and click events.
    QPoint barPoint(std::size_t index) const {
        const QRectF plot = chart().plotRect();
        return QPoint(static_cast<int>(chart().xOf(static_cast<double>(index))), static_cast<int>(plot.center().y()));
    }

    // Declaration order matters: members are destroyed in reverse, so frame, which owns view, goes
    // before destination and rig, which view was built from.
    Rig<ScriptedMachine> rig;
    TMDestination destination;
    QWidget frame;
    TimelineView* view;
};

// isVisibleTo(root) judges visibility relative to root, so the result does not depend on whether
// root's window is on screen.
bool visibleText(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && label->text() == text) return true;
    }
    return false;
}

}  // namespace

class TimelineViewTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Each block ends its Shown before the next, so only one card exists at a time.
    void historyLengths() {
        {
            Shown none(0);
            QVERIFY(visibleText(none.view, QStringLiteral("Not enough history")));
            QVERIFY(!none.chart().isVisibleTo(none.view));
        }
        {
            Shown one(1);
            QCOMPARE(one.chart().window(), (T::Window{0, 1, false}));
            // A single backup has no previous one, so it gets no interval value.
            QVERIFY(!T::value(one.chart().entries()[0], T::Metric::interval));  // a marker, no bar
        }
        {
            Shown fits(56);
            QCOMPARE(fits.chart().window(), (T::Window{0, 56, false}));
            QVERIFY(!fits.chart().findChild<QScrollBar*>()->isVisible());
        }
        Shown scrolls(57);
        QCOMPARE(scrolls.chart().window(), (T::Window{13, 44, true}));
        auto* bar = scrolls.chart().findChild<QScrollBar*>();
        QVERIFY(bar->isVisible());
        // The scroll bar's value mirrors the window's first bar, and moving the bar moves the
        // window.
        QCOMPARE(bar->value(), 13);
        bar->setValue(0);
        QCOMPARE(scrolls.chart().window().first, std::size_t{0});
    }

    void hoverSelectsAndClickOpensTheSheet() {
        // Sixty backups make the chart scroll, with the newest 44 shown from bar 16.
        Shown shown(60, FDAStatus::denied);
        QSignalSpy selected(&shown.chart(), &TimelineChart::selectedIndexChanged);
        const std::size_t newest = 59;
        QTest::mouseMove(&shown.chart(), shown.barPoint(newest));
        // QTRY_COMPARE keeps the event loop running until the hover has been handled.
        QTRY_COMPARE(shown.chart().selectedIndex(), std::optional<std::size_t>(newest));
        QTest::mouseMove(&shown.chart(), shown.barPoint(20));
        QTRY_COMPARE(shown.chart().selectedIndex(), std::optional<std::size_t>(20));
        QVERIFY(selected.count() >= 2);
        QEvent leave(QEvent::Leave);
        // A Leave event clears the selection.
        QApplication::sendEvent(&shown.chart(), &leave);
        QVERIFY(!shown.chart().selectedIndex());

        // Without the permission the sheet opens locked and runs nothing.
        QTest::mouseClick(&shown.chart(), Qt::LeftButton, {}, shown.barPoint(30));
        QTRY_VERIFY(shown.view->changesSheet() != nullptr);
        auto* sheet = shown.view->changesSheet();
        QCOMPARE(sheet->page(), QStringLiteral("locked"));
        QVERIFY(!sheet->model().isLoading());
        // The rig's machine records no listbackups call, so the locked sheet started no backup
        // listing.
        QVERIFY(shown.rig.machine.calls(QStringLiteral("listbackups")).isEmpty());
        sheet->reject();
    }

    // The keyboard reaches every bar: the first arrow picks the newest, the arrows step and scroll
    // the window along, Home and End jump; Enter opens the bar as a click does.
    void keysSelectAndOpenBars() {
        Shown shown(60, FDAStatus::denied);
        TimelineChart& chart = shown.chart();
        QCOMPARE(chart.focusPolicy(), Qt::StrongFocus);
        chart.setFocus();
        QVERIFY(chart.hasFocus());
        QSignalSpy clicked(&chart, &TimelineChart::barClicked);
        QTest::keyClick(&chart, Qt::Key_Return);  // nothing selected: nothing opens
        QCOMPARE(clicked.count(), 0);
        const struct {
            Qt::Key key;
            std::size_t selected;
            std::size_t first;  // the window's first bar
        } steps[] = {{Qt::Key_Left, 59, 16}, {Qt::Key_Left, 58, 16}, {Qt::Key_Right, 59, 16}, {Qt::Key_Right, 59, 16},
                     {Qt::Key_Home, 0, 0},   {Qt::Key_Left, 0, 0},   {Qt::Key_Right, 1, 0},  {Qt::Key_End, 59, 16}};
        for (const auto& step : steps) {
            QTest::keyClick(&chart, step.key);
            QCOMPARE(chart.selectedIndex(), std::optional<std::size_t>(step.selected));
            QCOMPARE(chart.window().first, step.first);
        }
        // Forty-four steps left from 59 reach 15, one before the window's first bar of 16, so the
        // window scrolls to start at 15.
        for (int i = 0; i < 44; ++i) QTest::keyClick(&chart, Qt::Key_Left);
        QCOMPARE(chart.selectedIndex(), std::optional<std::size_t>(15));
        QCOMPARE(chart.window().first, std::size_t{15});
        // Enter, like Return, emits barClicked with the selected index.
        QTest::keyClick(&chart, Qt::Key_Enter);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.front().front().value<std::size_t>(), std::size_t{15});
        QTRY_VERIFY(shown.view->changesSheet() != nullptr);
        QCOMPARE(shown.view->changesSheet()->page(), QStringLiteral("locked"));
        shown.view->changesSheet()->reject();
    }

    void everyBarSpeaks() {
        Shown shown(3);
        QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(&shown.chart());
        QVERIFY(chart);
        // The chart's default metric is the time gap, and each bar is one accessible child.
        QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("Backup timeline, Time gap"));
        QCOMPARE(chart->text(QAccessible::Description),
                 QStringLiteral("Each bar is one backup. Swipe through them to hear the values."));
        QCOMPARE(chart->childCount(), 3);
        // This spoken value has no "longer than usual", unlike the rules test, where a gap was
        // added to the health.
        QCOMPARE(chart->child(2)->text(QAccessible::Value), QStringLiteral("1 hour since the previous backup"));
        QCOMPARE(chart->child(2)->text(QAccessible::Name), T::dateText(shown.destination.snapshotDates[2]));
        QCOMPARE(chart->indexOfChild(chart->child(1)), 1);
    }

    // A backup far larger than the usual is marked in the change-size metric, its callout says by
    // how much and, once known, which folder took most of it; Shift-click, Option-click and the
    // bar's menu go straight to its storage map, a plain click to its changes.
    void anUnusuallyLargeBarIsMarkedAndMapsInOneClick() {
        // Twelve backups of 5 MB, with bar 9 at 50 MB, so the median before bar 9 is 5 MB and bar
        // 9 is 10×.
        const TMDestination destination = destinationWith(12);
        std::vector<BackupManifestEntry> manifest;
        for (std::size_t i = 0; i < destination.snapshotDates.size(); ++i) {
            BackupManifestEntry entry;
            entry.completionDate = destination.snapshotDates[i];
            entry.changedCount = 10;
            entry.changedPhysicalSize = i == 9 ? 50'000'000 : 5'000'000;
            entry.changedLogicalSize = entry.changedPhysicalSize;
            manifest.push_back(entry);
        }
        QWidget frame;
        // The chart is tested alone, without a view, and fed entries directly through setData.
        auto* chart = new TimelineChart(&frame);
        chart->setData(T::entries(destination.snapshotDates, {}, manifest), {}, std::nullopt);
        chart->setPermission(FDAStatus::granted);
        chart->resize(760, chart->sizeHint().height());
        frame.resize(780, 300);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(chart->outliers(), (std::vector<T::Outlier>{{9, 10.0}}));

        const QString unusual = QStringLiteral("Unusually large: 10.0\u00d7 the usual");
        QVERIFY(!chart->calloutLines(9).contains(unusual));  // the time gaps say nothing of size
        chart->setMetric(T::Metric::changeSize);
        // Under change size, bar 9's callout gains the unusual line as its third of four; bar 8
        // keeps three lines.
        QCOMPARE(chart->calloutLines(9).size(), 4);
        QCOMPARE(chart->calloutLines(9)[2], unusual);
        QCOMPARE(chart->calloutLines(8).size(), 3);
        chart->setLargestFolders({{9, QStringLiteral("~/Movies/Exports")}});
        QCOMPARE(chart->calloutLines(9)[2], unusual + QStringLiteral(" \u00b7 most in ~/Movies/Exports"));
        QAccessibleInterface* bars = QAccessible::queryAccessibleInterface(chart);
        // The spoken value of a marked bar ends with the outlier note, and unmarked bars say
        // nothing of it.
        QVERIFY(bars->child(9)->text(QAccessible::Value).endsWith(QStringLiteral(", unusually large")));
        QVERIFY(!bars->child(8)->text(QAccessible::Value).contains(QStringLiteral("unusually")));
        // New data forgets the folders of the old.
        chart->setData(T::entries(destination.snapshotDates, {}, manifest), {}, std::nullopt);
        QVERIFY(chart->largestFolders().empty());

        QSignalSpy clicked(chart, &TimelineChart::barClicked);
        QSignalSpy mapped(chart, &TimelineChart::barMapRequested);
        // Computes a click point the same way as Shown::barPoint, but for this standalone chart.
        const auto point = [&](std::size_t index) {
            return QPoint(static_cast<int>(chart->xOf(static_cast<double>(index))),
                          static_cast<int>(chart->plotRect().center().y()));
        };
        // Shift-click and Alt-click (Option on macOS) request the storage map, while a plain click
        // on bar 3 emits barClicked.
        QTest::mouseClick(chart, Qt::LeftButton, Qt::ShiftModifier, point(9));
        QTest::mouseClick(chart, Qt::LeftButton, Qt::AltModifier, point(4));
        QTest::mouseClick(chart, Qt::LeftButton, {}, point(3));
        chart->select(7);
        // Shift+Return on the selected bar also requests its map, giving three map requests in
        // all.
        QTest::keyClick(chart, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(mapped.count(), 3);
        QCOMPARE(mapped[0][0].value<std::size_t>(), std::size_t{9});
        QCOMPARE(mapped[1][0].value<std::size_t>(), std::size_t{4});
        QCOMPARE(mapped[2][0].value<std::size_t>(), std::size_t{7});
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked[0][0].value<std::size_t>(), std::size_t{3});
    }

    // With the permission granted and no helper installed, the picker and the helper prompt both
    // show.
    void pickerAndPromptFollowThePermissionAndTheManifest() {
        Shown shown(5);
        auto* picker = shown.view->findChild<QWidget*>(QStringLiteral("metricPicker"));
        auto* prompt = shown.view->findChild<QWidget*>(QStringLiteral("helperPrompt"));
        QVERIFY(picker->isVisible());
        QVERIFY(prompt->isVisible());
        QVERIFY(visibleText(shown.view, QStringLiteral("Per-backup sizes need a one-time helper")));
        shown.view->findChild<QPushButton*>(QStringLiteral("changeSize"))->click();
        QCOMPARE(shown.view->metric(), T::Metric::changeSize);
        QCOMPARE(shown.chart().metric(), T::Metric::changeSize);

        // An installed helper without access gets the guide instead of the command.
        const QString helper = QString::fromStdString(shown.rig.model.helperExecutable());
        // Creating an empty file at the helper path is enough for the view to treat the helper as
        // installed.
        QDir().mkpath(QFileInfo(helper).path());
        QFile(helper).open(QIODevice::WriteOnly);
        // present() re-reads the model, so the prompt switches from the setup command to the
        // access guide.
        shown.view->present(shown.destination, {});
        QVERIFY(visibleText(shown.view, QStringLiteral("Grant the helper Full Disk Access")));
        QVERIFY(shown.view->findChild<QPushButton*>(QStringLiteral("showMeHow"))->isVisible());
        QVERIFY(!shown.view->findChild<QPushButton*>(QStringLiteral("setUp"))->isVisible());

        // Without the permission: no picker, no prompt, and the chart keeps the metric.
        shown.rig.model.setFdaStatus(FDAStatus::denied);
        // A denied permission hides the picker and prompt but leaves the chart's chosen metric in
        // place.
        shown.view->present(shown.destination, {});
        QVERIFY(!picker->isVisible());
        QVERIFY(!prompt->isVisible());
        QCOMPARE(shown.chart().metric(), T::Metric::changeSize);
    }

    // Pressing "Set Up…" again restarts the one timer: the copied state lasts its full time after
    // the second press, never cleared early by the first press's reset.
    void setUpTwiceKeepsTheCopiedStateAfterTheSecondPress() {
        Shown shown(5);
        // A 600 ms copied state keeps the timing checks short.
        shown.view->setCopiedInterval(std::chrono::milliseconds(600));
        auto* setUp = shown.view->findChild<QPushButton*>(QStringLiteral("setUp"));
        auto* command = shown.view->findChild<QLabel*>(QStringLiteral("command"));
        // Each press copies the command to the platform and shows it in the command label.
        setUp->click();
        QCOMPARE(setUp->text(), QStringLiteral("Copied \u2014 run it in Terminal"));
        QVERIFY(command->isVisible());
        QCOMPARE(command->text(), QStringLiteral("cd ~/Development/Kestrix && ./setup-helper.sh"));
        QTest::qWait(400);
        setUp->click();
        QTest::qWait(400);  // 800 ms after the first press, 400 ms after the second
        // At 800 ms the first press's 600 ms have passed, yet the state remains because the second
        // press restarted the timer, which now ends at 1000 ms.
        QVERIFY(shown.view->copiedCommand());
        QTRY_VERIFY_WITH_TIMEOUT(!shown.view->copiedCommand(), 2000);
        QCOMPARE(setUp->text(), QStringLiteral("Set Up\u2026"));
        QVERIFY(!command->isVisible());
        // Both presses copied the command, giving two identical entries.
        QCOMPARE(shown.rig.platform.copied,
                 QStringList(2, QStringLiteral("cd ~/Development/Kestrix && ./setup-helper.sh")));
    }
};

KESTRIX_APP_TEST(TimelineViewTest);

}  // namespace kestrix::apptest

#include "TimelineViewTest.moc"
