/*
 * Tests the exclusions model, its view and its rows: how tracked paths are stored in settings, how
 * each status maps to a switch or a badge, how excluding, including and stopping tracking go
 * through the machine's runner, and how the long list builds and reuses its row widgets.
 * ExclusionsRig wires a model to a machine's runner and preferences, a RecordingServices platform
 * whose settings map holds the tracked list, and its own thread pool. Model calls run in the
 * background, so tests wait until isBusy turns false. ScriptedMachine serves where no real folders
 * are needed; SimWorld serves where statuses must come from a folder tree.
 */
#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionList.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/Exclusions/ExclusionsView.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::ExclusionRow;
using app::ExclusionsModel;

namespace {

// platform and pool are declared before model, so they are constructed first and the model's
// constructor gets live references; the model is destroyed before them.
struct ExclusionsRig {
    template <typename Machine>
    explicit ExclusionsRig(const Machine& machine)
        : model(machine.sources().runner, machine.sources().preferences, platform, pool) {}
    RecordingServices platform;
    QThreadPool pool;
    ExclusionsModel model;

    // False when the model is still busy after the 20000 limit.
    bool refreshed() {
        model.refresh();
        return waitFor([&] { return !model.isBusy(); }, 20000);
    }
    // The tracked list exactly as the model wrote it under settingKey in the recording settings.
    QStringList stored() const { return platform.settings.value(QString::fromLatin1(ExclusionsModel::settingKey)).toStringList(); }
    // Returns a reference into the current statuses, valid only until the model replaces them; a
    // path without a status ends the run through qFatal.
    const ExclusionStatus& status(const QString& path) const {
        for (const auto& s : model.statuses()) {
            if (s.path == path.toStdString()) return s;
        }
        qFatal("no status for %s", qPrintable(path));
    }
};

}  // namespace

class ExclusionsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Order is by UTF-8 bytes: 'A' (0x41) before 'B' before 'a' (0x61), and é, whose first byte is
    // 0xC3, after 'z' (0x7A).
    void trackedListIsSortedByBytesAndUnique_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("duplicates") << QStringList{"/b", "/a", "/b", "/a"} << QStringList{"/a", "/b"};
        QTest::newRow("case is a byte") << QStringList{"/a", "/B", "/A"} << QStringList{"/A", "/B", "/a"};
        QTest::newRow("accents after ASCII") << QStringList{QStringLiteral("/\u00e9"), "/z"} << QStringList{"/z", QStringLiteral("/\u00e9")};
        // UTF-16 puts a surrogate pair before U+FF5E; UTF-8 bytes put it after.
        QTest::newRow("beyond the basic plane") << QStringList{QStringLiteral("/\U0001F600"), QStringLiteral("/\uFF5E")}
                                                << QStringList{QStringLiteral("/\uFF5E"), QStringLiteral("/\U0001F600")};
    }
    void trackedListIsSortedByBytesAndUnique() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, stored);
        ScriptedMachine machine;
        ExclusionsRig rig(machine);
        // The first path goes in alone and the rest in a second call, so duplicates and order must
        // also hold when new paths merge with stored ones; the static normalized must agree with
        // the stored result.
        rig.model.addPaths(input.mid(0, 1));
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }));
        rig.model.addPaths(input.mid(1));
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }));
        QCOMPARE(rig.stored(), stored);
        QCOMPARE(ExclusionsModel::normalized(input), stored);
    }

    // With nothing tracked, refresh runs no call on the machine, and the view shows its
    // emptyTracked label.
    void emptyListRunsNoTool() {
        ScriptedMachine machine;
        ExclusionsRig rig(machine);
        QVERIFY(rig.refreshed());
        QVERIFY(rig.model.statuses().empty());
        QVERIFY(machine.calls().isEmpty());
        app::ExclusionsView view(rig.model);
        QVERIFY(view.findChild<QLabel*>(QStringLiteral("emptyTracked")));
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("emptyTracked"))->text(),
                 QStringLiteral("Nothing tracked yet. Use Add Items to choose files or folders."));
    }

    // Switches and badges per reason, through a whole round of excluding, including and tracking.
    void switchesAndBadgesFollowTheReason() {
        SimWorld world;
        ExclusionsRig rig(world);
        const QString home = world.root() + QStringLiteral("/Users/alex");
        const QString documents = home + QStringLiteral("/Documents");
        const QString caches = home + QStringLiteral("/Library/Caches");
        QDir().mkpath(documents + QStringLiteral("/Notes"));
        const QString notes = documents + QStringLiteral("/Notes");

        // Documents is passed twice; the stored list keeps one copy, in byte order: "/Documents",
        // then "/Documents/Notes", then "/Library/Caches".
        rig.model.addPaths({documents, caches, documents, notes});
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        QCOMPARE(rig.stored(), (QStringList{documents, notes, caches}));
        QCOMPARE(rig.model.statuses().size(), std::size_t{3});
        QCOMPARE(rig.status(documents).state, ExclusionState::included);
        QVERIFY(rig.status(documents).canToggle());
        // The skip paths name the world's folders as they lie under the process's own system root,
        // which the test does not move: here the cache folder is excluded by the tool's default.
        QVERIFY(rig.status(caches).isExcluded());
        // An exclusion made by the tool's default cannot be switched, and it carries a badge; an
        // included folder has a switch and no badge.
        QVERIFY(!rig.status(caches).canToggle());
        QVERIFY(!ExclusionRow::badgeText(rig.status(caches)).isEmpty());
        QCOMPARE(ExclusionRow::badgeText(rig.status(documents)), QString());

        rig.model.setExcluded(true, documents);
        // Busy is set synchronously by setExcluded, before the background work finishes.
        QVERIFY(rig.model.isBusy());
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        QVERIFY(!rig.model.error());
        // The folder that was excluded directly carries its own marker and stays switchable; its
        // subfolder is excluded by inheritance and shows the "Inherited" badge.
        QCOMPARE(rig.status(documents).reason, std::optional(ExclusionReason::ownMarker));
        QVERIFY(rig.status(documents).canToggle());
        QCOMPARE(rig.status(notes).reason, std::optional(ExclusionReason::inherited));
        QCOMPARE(ExclusionRow::badgeText(rig.status(notes)), QStringLiteral("Inherited"));

        // Stopping tracking leaves the exclusion; tracking again shows it.
        rig.model.stopTracking(documents);
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        // Only Documents leaves the stored list; Notes stays tracked.
        QCOMPARE(rig.stored(), (QStringList{notes, caches}));
        rig.model.addPaths({documents});
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        QVERIFY(rig.status(documents).isExcluded());

        rig.model.setExcluded(false, documents);
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        QCOMPARE(rig.status(documents).state, ExclusionState::included);
        // Including Documents again returns it to included with the plain explanation.
        QCOMPARE(std::string(rig.status(documents).explanation()), std::string("Included in backups."));
    }

    // A switch's toggled() changes the model, which re-renders the list: the switch must outlive
    // its own signal, for Qt reports the new state to assistive technologies after it returns.
    // With them active, a switch deleted there crashed the application.
    void togglingASwitchWithAccessibilityActive() {
        // Accessibility stays active for the test; the Inactive guard's destructor turns it off
        // when the scope ends, even when a QVERIFY returns early.
        QAccessible::setActive(true);
        struct Inactive {
            ~Inactive() { QAccessible::setActive(false); }
        } inactive;
        SimWorld world;
        ExclusionsRig rig(world);
        const QString movies = world.root() + QStringLiteral("/Users/alex/Movies");
        QDir().mkpath(movies);
        rig.model.addPaths({movies});
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        // A plain frame holds the view: a window of its own would bring the offscreen platform's
        // note about size hints.
        QWidget frame;
        app::ExclusionsView view(rig.model, &frame);
        view.resize(700, 700);
        frame.resize(700, 700);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        // The first round clicks with the mouse, the second presses Space on the focused switch;
        // each round flips the state left by the one before.
        for (const bool keyboard : {false, true}) {
            // The QPointer turns null if the switch is deleted, which the check after the click
            // detects.
            QPointer<QAbstractButton> toggle = view.findChild<QAbstractButton*>(QStringLiteral("excludedSwitch"));
            QVERIFY(toggle);
            const bool wasExcluded = toggle->isChecked();
            if (keyboard) {
                toggle->setFocus(Qt::TabFocusReason);
                QTest::keyClick(toggle, Qt::Key_Space);
            } else {
                QTest::mouseClick(toggle, Qt::LeftButton);
            }
            QVERIFY2(toggle, "the switch outlives its own toggled()");
            QVERIFY(rig.model.isBusy());
            QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
            QVERIFY(!rig.model.error());
            QCOMPARE(rig.status(movies).isExcluded(), !wasExcluded);
            // The wait lets the deferred re-render finish before the shown switch is looked up.
            QTest::qWait(50);
            auto* shown = view.findChild<QAbstractButton*>(QStringLiteral("excludedSwitch"));
            QVERIFY(shown);
            QCOMPARE(shown->isChecked(), !wasExcluded);
            // A keyboard user keeps the focus on the item's switch across the re-render.
            if (keyboard && QApplication::focusWidget()) QCOMPARE(QApplication::focusWidget(), shown);
        }
    }

    // The same holds for every list rebuilt from a model: a widget may clear the layout that holds
    // it from inside its own signal; it leaves the window at once and is deleted from the event loop.
    void aWidgetMayClearItsOwnLayoutFromItsSignal() {
        // clearLayout runs inside the button's own clicked(): right after the click the button
        // still exists but no longer sits under holder, the layout is empty, and QTRY_VERIFY waits
        // for the event loop to delete it.
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        auto* button = new QPushButton(QStringLiteral("Remove"));
        layout->addWidget(button);
        QPointer<QPushButton> guard(button);
        QObject::connect(button, &QPushButton::clicked, &holder, [layout] { app::clearLayout(layout); });
        button->click();
        QVERIFY(guard);
        QVERIFY(!holder.isAncestorOf(guard));
        QCOMPARE(layout->count(), 0);
        QTRY_VERIFY(!guard);
    }

    // A reason of -1 means no reason. Only an excluded status with a system rule or inheritance
    // gets a badge; an own marker or an included status gets a switch instead, and an unknown
    // status gets neither.
    void badgePerReason_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("badge");
        QTest::newRow("system rule") << int(ExclusionState::excluded) << int(ExclusionReason::systemSkipPath) << QStringLiteral("System rule");
        QTest::newRow("inherited") << int(ExclusionState::excluded) << int(ExclusionReason::inherited) << QStringLiteral("Inherited");
        QTest::newRow("own marker: a switch") << int(ExclusionState::excluded) << int(ExclusionReason::ownMarker) << QString();
        QTest::newRow("unknown: nothing") << int(ExclusionState::unknown) << -1 << QString();
        QTest::newRow("included: a switch") << int(ExclusionState::included) << -1 << QString();
    }
    void badgePerReason() {
        QFETCH(int, state);
        QFETCH(int, reason);
        QFETCH(QString, badge);
        // The status starts without a reason, and one is set only for rows that give one.
        ExclusionStatus status{"/x", ExclusionState(state), std::nullopt};
        if (reason >= 0) status.reason = ExclusionReason(reason);
        QCOMPARE(ExclusionRow::badgeText(status), badge);
        // The callbacks do nothing, since only the row's children are checked: a switch exists
        // exactly when canToggle holds, and a badge exactly when its text is not empty.
        ExclusionRow row(status, [](bool) {}, [] {});
        QCOMPARE(row.findChild<QWidget*>(QStringLiteral("excludedSwitch")) != nullptr, status.canToggle());
        QCOMPARE(row.findChild<QLabel*>(QStringLiteral("badge")) != nullptr, !badge.isEmpty());
    }

    // Thousands of tracked items: only the rows in view are widgets, the column is as tall as all
    // of them, and scrolling brings the others in.
    void longListBuildsOnlyTheRowsInView() {
        // 3000 paths are written straight into settings, bypassing addPaths; the four-digit zero
        // padding makes byte order match numeric order, from item0000 to item2999.
        ScriptedMachine machine;
        ExclusionsRig rig(machine);
        QStringList paths;
        for (int n = 0; n < 3000; ++n) paths << QStringLiteral("/Users/alex/item%1").arg(n, 4, 10, QLatin1Char('0'));
        rig.platform.settings[QString::fromLatin1(ExclusionsModel::settingKey)] = paths;
        QVERIFY(rig.refreshed());
        QCOMPARE(rig.model.statuses().size(), std::size_t{3000});
        QWidget frame;
        app::ExclusionsView view(rig.model, &frame);
        view.resize(700, 700);
        frame.resize(700, 700);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        QCoreApplication::processEvents();
        auto* list = view.findChild<app::ExclusionList*>();
        QVERIFY(list);
        // Fewer than 40 row widgets exist, yet the list is taller than 3000 × 30 = 90000 pixels
        // and as tall as its heightForWidth.
        QVERIFY(view.findChildren<ExclusionRow*>().size() < 40);
        QVERIFY(list->height() > 3000 * 30);
        QCOMPARE(list->height(), list->heightForWidth(list->width()));

        auto* scroll = view.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // Scrolled to the bottom, the rows now in view must include the last path and not the
        // first, still with fewer than 40 widgets.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QVERIFY(view.findChildren<ExclusionRow*>().size() < 40);
        const QRect viewport(QPoint(0, 0), scroll->viewport()->size());
        QStringList inView;
        for (ExclusionRow* row : list->shownRows()) {
            // Each row's top-left corner is mapped into viewport coordinates, then intersected
            // with the viewport.
            const QRect onScreen(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
            if (row->isVisible() && viewport.intersects(onScreen)) inView << QString::fromStdString(row->status().path);
        }
        QVERIFY(!inView.isEmpty());
        QCOMPARE(inView.back(), paths.back());
        QVERIFY(!inView.contains(paths.front()));
    }

    // A row stays its item's across changes and shows the new status in place; a row reused for
    // another item acts for that item.
    void rowsAreUpdatedInPlace() {
        // "/a" comes first with the given state, followed by 200 included items "/b1000" to
        // "/b1199"; an excluded "/a" carries the inherited reason.
        auto statuses = [](ExclusionState first) {
            std::vector<ExclusionStatus> out;
            out.push_back({"/a", first, first == ExclusionState::excluded ? std::optional(ExclusionReason::inherited) : std::nullopt});
            for (int n = 0; n < 200; ++n) out.push_back({"/b" + std::to_string(1000 + n), ExclusionState::included, std::nullopt});
            return out;
        };
        QWidget frame;
        auto* scroll = new QScrollArea(&frame);
        scroll->setWidgetResizable(true);
        auto* list = new app::ExclusionList;
        scroll->setWidget(list);
        scroll->resize(600, 300);
        frame.resize(600, 300);
        list->setStatuses(statuses(ExclusionState::included));
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCoreApplication::processEvents();
        ExclusionRow* first = list->shownRows().front();
        QCOMPARE(first->status().path, std::string("/a"));
        QVERIFY(first->findChild<QWidget*>(QStringLiteral("excludedSwitch")));

        list->setStatuses(statuses(ExclusionState::excluded));
        // The same row widget remains first after the change; its switch is gone and an
        // "Inherited" badge has taken its place.
        QCOMPARE(list->shownRows().front(), first);
        QVERIFY(!first->findChild<QWidget*>(QStringLiteral("excludedSwitch")));
        QCOMPARE(first->findChild<QLabel*>(QStringLiteral("badge"))->text(), QStringLiteral("Inherited"));
        // Back to included: the explanation is in the secondary tone again, not the warning's it had.
        list->setStatuses(statuses(ExclusionState::included));
        // The explanation's text colour must return to the theme's secondary colour.
        QCOMPARE(first->findChild<QLabel*>(QStringLiteral("explanation"))->palette().color(QPalette::WindowText),
                 app::Theme::secondaryText(first->palette()));

        // Far down the list the same widgets stand for other items.
        QSignalSpy toggled(list, &app::ExclusionList::toggleRequested);
        QSignalSpy stopped(list, &app::ExclusionList::stopTrackingRequested);
        // At the bottom, the last shown row now stands for "/b1199", so its switch and stop button
        // must report that path.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        ExclusionRow* last = list->shownRows().back();
        QCOMPARE(last->status().path, std::string("/b1199"));
        last->findChild<QAbstractButton*>(QStringLiteral("excludedSwitch"))->click();
        last->findChild<QPushButton*>(QStringLiteral("stopTracking"))->click();
        QCOMPARE(toggled.size(), 1);
        // The item is included, so toggling asks to exclude it and the signal carries true.
        QCOMPARE(toggled.front(), (QVariantList{QStringLiteral("/b1199"), true}));
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.front().front().toString(), QStringLiteral("/b1199"));
    }

    // Excluding a path that does not exist fails: the model reports a non-empty error and keeps
    // its statuses as they were.
    void failedChangeShowsTheErrorAndKeepsStatuses() {
        SimWorld world;
        ExclusionsRig rig(world);
        const QString missing = world.root() + QStringLiteral("/Users/alex/Nowhere");
        rig.model.addPaths({missing});
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        const auto before = rig.model.statuses();
        rig.model.setExcluded(true, missing);
        QVERIFY(waitFor([&] { return !rig.model.isBusy(); }, 20000));
        QVERIFY(rig.model.error().has_value());
        QVERIFY(!rig.model.error()->isEmpty());
        QCOMPARE(rig.model.statuses(), before);
    }
};

KESTRIX_APP_TEST(ExclusionsTest);

}  // namespace kestrix::apptest

#include "ExclusionsTest.moc"
