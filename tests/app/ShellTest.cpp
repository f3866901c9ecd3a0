#include <QAbstractItemModelTester>
#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QPixmapCache>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <future>
#include <thread>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/SupportCard.h"
#include "Kestrix/Program/Screenshots.h"
#include "Kestrix/Shell/AboutText.h"
#include "Kestrix/Shell/KestrixApp.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Shell/TrayMenu.h"
#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/DesktopServices.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/RecordingServices.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::AppModel;
using app::MainWindow;
using app::TrayMenu;

namespace {

void refreshed(AppModel& model) {
    bool done = false;
    model.refresh([&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QCoreApplication::processEvents();  // the screens render what arrived
}

QStringList entries(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

// The visible texts of every label in a widget tree.
QStringList visibleTexts(QWidget* root) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) out << label->text();
    }
    return out;
}

// Shown and active: the window's shortcuts answer only then.
bool shownActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The program's screenshot run on `world`, into `out`; it must end well.
void takeScreenshots(const SimWorld& world, const QTemporaryDir& out) {
    int code = -1;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("KESTRIX_SYSTEM_ROOT"));
    const QString output = run(QStringLiteral(KESTRIX_APP),
                               {QStringLiteral("--root"), world.root(), QStringLiteral("--screenshot"), out.path()},
                               &code, environment);
    QVERIFY2(code == 0, qPrintable(output));
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void windowAndSidebar() {
        Rig<ScriptedMachine> rig;
        auto& platform = rig.platform;
        auto& model = rig.model;
        MainWindow window(model, rig.diagnostics, platform);
        QAbstractItemModelTester tester(window.sidebar()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrix"));
        QCOMPARE(window.size(), QSize(900, 720));
        QCOMPARE(window.minimumSize(), QSize(720, 560));
        QStringList titles;
        for (int i = 0; i < window.sidebar()->count(); ++i) titles << window.sidebar()->item(i)->text();
        QCOMPARE(titles, (QStringList{"Overview", "Compare", "File History", "Exclusions"}));
        QCOMPARE(window.section(), app::Section::overview);
        window.select(app::Section::history);
        QCOMPARE(window.sidebar()->currentRow(), 2);
        QVERIFY(!window.primaryAction()->isVisibleTo(&window));
    }

    // Without the permission: "Lite mode" in the sidebar and the subtitle; granted and
    // re-activated, both go.
    void liteModeFollowsThePermission() {
        Rig<SimWorld> rig(AppModel::Intervals{}, QStringList{QStringLiteral("--fda"), QStringLiteral("missing")});
        auto& world = rig.machine;
        auto& platform = rig.platform;
        auto& model = rig.model;
        MainWindow window(model, rig.diagnostics, platform);
        refreshed(model);
        QVERIFY(window.liteMode()->isVisibleTo(&window));
        QCOMPARE(window.liteMode()->text(), QStringLiteral("Lite mode"));
        QVERIFY2(window.subtitle()->text().endsWith(QStringLiteral(" \u00b7 Lite mode")), qPrintable(window.subtitle()->text()));
        QVERIFY(visibleTexts(window.dashboard()).contains(QStringLiteral("Permission state could not be determined on this system.")));

        world.sim(QStringLiteral("fda"), {QStringLiteral("granted")});
        model.recheckPermission();
        QTRY_VERIFY_WITH_TIMEOUT(!window.liteMode()->isVisibleTo(&window), 10000);
        QTRY_VERIFY(!window.subtitle()->text().contains(QStringLiteral("Lite mode")));
        QTRY_VERIFY(!visibleTexts(window.dashboard()).contains(QStringLiteral("Unlock backup contents")));
    }

    void withoutDestinationOnlyTheEmptyState() {
        Rig<ScriptedMachine> rig;
        auto& platform = rig.platform;
        auto& model = rig.model;
        MainWindow window(model, rig.diagnostics, platform);
        refreshed(model);
        QCOMPARE(window.subtitle()->text(), QString());
        QCOMPARE(visibleTexts(window.dashboard()),
                 (QStringList{"No backup destination", "Time Machine has not been configured on this Mac."}));
        QCOMPARE(window.primaryAction()->text(), QStringLiteral("Back Up Now"));
    }

    // The shapes drawn while the fonts load are the ones the window then shows: opening it on a
    // machine with backups and findings draws none afresh.
    void openingIconsCoverWhatTheWindowOpensWith() {
        Rig<SimWorld> rig(AppModel::Intervals{}, QStringList{QStringLiteral("--helper"), QStringLiteral("installed")});
        QPixmapCache::clear();
        for (const app::Icons::Shape& shape : MainWindow::openingIcons()) {
            QVERIFY2(app::Icons::has(shape.symbol), qPrintable(shape.symbol));
            app::Icons::prepare(shape, qApp->devicePixelRatio());
        }
        const int drawn = app::Icons::shapesDrawn();
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        refreshed(rig.model);
        QVERIFY(rig.model.health().has_value());
        window.grab();
        QCOMPARE(app::Icons::shapesDrawn(), drawn);
    }

    // A first read that finished while the window was being built is in the window's first frame:
    // delivered when the window opens and rendered as the dashboard is shown, before any paint.
    void firstFrameHasWhatArrivedBeforeTheWindowOpened() {
        SimWorld world(QStringList{QStringLiteral("--helper"), QStringLiteral("installed")});
        RecordingServices platform;
        app::KestrixApp kestrix(platform, world.sources());
        QVERIFY(kestrix.pool().waitForDone(20000));
        QVERIFY(kestrix.model().isRefreshing());
        QVERIFY(!visibleTexts(kestrix.window()->dashboard()).contains(QStringLiteral("Backup Disk")));
        kestrix.openWindow();
        QVERIFY(!kestrix.model().isRefreshing());
        kestrix.window()->show();
        QVERIFY(visibleTexts(kestrix.window()->dashboard()).contains(QStringLiteral("Backup Disk")));
        // That read was the window's first: its first show starts polling, and reads nothing again.
        QVERIFY(kestrix.model().isPolling());
        QVERIFY(!kestrix.model().isRefreshing());
    }

    // Quitting stops the application's background work and waits for it before anything it
    // reports to goes, even work whose slot outlives the application; work that never stops on
    // its own would otherwise hold the exit forever.
    void exitStopsAndWaitsForBackgroundWork() {
        using namespace std::chrono_literals;
        ScriptedMachine machine;
        RecordingServices platform;
        QObject guard;
        std::atomic<bool> started{false}, ended{false};
        std::unique_ptr<app::BackgroundJob> job;
        {
            app::KestrixApp kestrix(platform, machine.sources());
            job = std::make_unique<app::BackgroundJob>(kestrix.pool(), &guard);
            job->start(
                [&](StopToken stop) {
                    started = true;
                    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                    std::this_thread::sleep_for(50ms);
                    ended = true;
                },
                [] {}, [](const QString&) {});
            QTRY_VERIFY(started.load());
        }
        QVERIFY(ended.load());
    }

    // Asked from outside for its window (the Dock icon, with the window closed), the application
    // shows the window and brings it to the front.
    void reopenBringsTheWindowBack() {
        ScriptedMachine machine;
        RecordingServices platform;
        app::KestrixApp kestrix(platform, machine.sources());
        QVERIFY(platform.reopen);
        const int before = platform.activations;
        platform.reopen();
        QCOMPARE(platform.activations, before + 1);
        QVERIFY(kestrix.pool().waitForDone(20000));
    }

    void dashboardShowsARunningBackup() {
        Rig<SimWorld> rig;
        auto& world = rig.machine;
        auto& platform = rig.platform;
        auto& model = rig.model;
        MainWindow window(model, rig.diagnostics, platform);
        window.setAnimated(false);
        world.startBackup(60);
        refreshed(model);
        QVERIFY(model.status().isRunning);
        QCOMPARE(window.primaryAction()->text(), QStringLiteral("Stop Backup"));
        auto* activity = window.dashboard()->findChild<QWidget*>(QStringLiteral("activityCard"));
        QVERIFY(activity && activity->isVisibleTo(&window));
        const QStringList texts = visibleTexts(window.dashboard());
        QVERIFY(texts.contains(QStringLiteral("Configuration")));
        QVERIFY(texts.contains(QStringLiteral("Automatic backups")));
        QVERIFY(texts.contains(QStringLiteral("Support development")));
        QVERIFY(!texts.contains(QStringLiteral("Unlock backup contents")));
        world.stopBackup();
        model.refreshStatus();
        QTRY_VERIFY_WITH_TIMEOUT(!activity->isVisibleTo(&window), 10000);
    }

    void trayMenuLines() {
        Rig<SimWorld> rig;
        auto& platform = rig.platform;
        auto& model = rig.model;
        TrayMenu tray(model, platform, [] {});
        // Before anything is known the menu starts with the backup line.
        QCOMPARE(entries(tray.menu()), (QStringList{"Back Up Now", "—", "Open Kestrix", "Refresh", "—", "Quit"}));
        refreshed(model);
        tray.populate();
        const auto destination = model.selectedDestination();
        QStringList expected{QString::fromStdString(destination->displayName()),
                             QString::fromStdString(model.health()->summary())};
        QCOMPARE(entries(tray.menu()).mid(0, 2), expected);
        QVERIFY(entries(tray.menu())[2].startsWith(QStringLiteral("Last backup ")));

        BackupStatus running;
        running.isRunning = true;
        running.percent = 0.2537;
        model.setStatus(running);
        tray.populate();
        QCOMPARE(entries(tray.menu()).mid(4, 2), (QStringList{"Backing up\u2026 25%", "Stop Backup"}));

        // The placeholder link leaves the support entry out; a real one puts it in and opens it.
        QVERIFY(!entries(tray.menu()).contains(QStringLiteral("Support Kestrix\u2026")));
        platform.settings[QString::fromLatin1(app::Support::settingKey)] = QStringLiteral("https://example.org/pay");
        tray.populate();
        const QStringList withSupport = entries(tray.menu());
        QCOMPARE(withSupport.mid(withSupport.size() - 4),
                 (QStringList{"—", "Support Kestrix\u2026", "—", "Quit"}));
        for (QAction* action : tray.menu()->actions()) {
            if (action->text() == QStringLiteral("Support Kestrix\u2026")) action->trigger();
            if (action->text() == QStringLiteral("Quit")) {
                QCOMPARE(action->shortcut(), QKeySequence(QKeySequence::Quit));
                action->trigger();
            }
        }
        QCOMPARE(platform.opened, QStringList{QStringLiteral("https://example.org/pay")});
        QCOMPARE(platform.quits, 1);
    }

    // The window's keys, pressed on the window: the sections, Refresh (both keys), Quit.
    void shortcutsDoTheirThing() {
        Rig<ScriptedMachine> rig;
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        QVERIFY(shownActive(window));
        refreshed(rig.model);
        const struct {
            Qt::Key key;
            app::Section section;
        } sections[] = {{Qt::Key_2, app::Section::compare},
                        {Qt::Key_3, app::Section::history},
                        {Qt::Key_4, app::Section::exclusions},
                        {Qt::Key_1, app::Section::overview}};
        for (const auto& [key, section] : sections) {
            QTest::keyClick(&window, key, Qt::ControlModifier);
            QCOMPARE(window.section(), section);
        }
        for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)}) {
            const qsizetype before = rig.machine.calls(QStringLiteral("status")).size();
            QTest::keySequence(&window, key);
            QVERIFY2(rig.model.isRefreshing(), qPrintable(key.toString()));
            QTRY_VERIFY_WITH_TIMEOUT(!rig.model.isRefreshing(), 20000);
            QVERIFY(rig.machine.calls(QStringLiteral("status")).size() > before);
        }
        QCOMPARE(rig.platform.quits, 0);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(rig.platform.quits, 1);
    }

    // Find puts the cursor in the section's own field: the file history's path; the compare filter
    // only while it is in use; the toolbar's search of every backup where a section has none.
    void findFocusesTheSectionsField() {
        Rig<ScriptedMachine> rig;
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        rig.model.setFdaStatus(FDAStatus::granted);  // the path field is the unlocked screen's
        QVERIFY(shownActive(window));
        window.select(app::Section::history);
        QWidget* field = window.findTarget();
        QVERIFY(field);
        QCOMPARE(field->objectName(), QStringLiteral("logicalPath"));
        window.sidebar()->setFocus();
        QTest::keySequence(&window, QKeySequence::Find);
        QCOMPARE(QApplication::focusWidget(), field);
        for (const app::Section section : {app::Section::overview, app::Section::exclusions, app::Section::compare}) {
            window.select(section);
            window.sidebar()->setFocus();
            QCOMPARE(window.findTarget(), window.findField());
            QTest::keySequence(&window, QKeySequence::Find);
            QCOMPARE(QApplication::focusWidget(), window.findField());
        }
    }

    // The menus: Quit at the end of the application menu, then View with Refresh, the sections and
    // Find, and Help with About.
    void menusAndAbout() {
        Rig<ScriptedMachine> rig;
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        QStringList menus;
        for (QAction* action : window.menuBar()->actions()) menus << action->text();
        QCOMPARE(menus, (QStringList{"Kestrix", "View", "Help"}));
        QCOMPARE(entries(window.appMenu()), (QStringList{"—", "Quit"}));
        QCOMPARE(entries(window.menuBar()->actions()[1]->menu()),
                 (QStringList{"Refresh", "—", "Overview", "Compare", "File History", "Exclusions", "—", "Find"}));
        QMenu* help = window.menuBar()->actions()[2]->menu();
        QCOMPARE(entries(help), QStringList{"About Kestrix"});
        // The offscreen platform says so of every dialog it shows.
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
        help->actions()[0]->trigger();
        auto* about = window.findChild<QMessageBox*>(QStringLiteral("about"));
        QVERIFY(about);
        QVERIFY(about->text().contains(QStringLiteral("Kestrix ") + QCoreApplication::applicationVersion()));
        QVERIFY(about->text().contains(QStringLiteral("GNU Lesser General Public License")));
        QVERIFY(!about->text().contains(QStringLiteral("<a ")));  // no project page is set
        QVERIFY(about->findChild<QPushButton*>(QStringLiteral("aboutQt")));
        QVERIFY(!about->iconPixmap().isNull());
        about->close();
    }

    // The project's page is shown only as a plain web address.
    void aboutShowsOnlyAPlainProjectLink() {
        const struct {
            const char* setting;
            const char* shown;  // nullptr: no link
        } cases[] = {
            {"https://kestrix.example/app", "https://kestrix.example/app"},
            {"  http://kestrix.example  ", "http://kestrix.example"},
            {"https://trusted.example.com@evil.example/x", nullptr},
            {"file:///home/alex/evil.desktop", nullptr},
            {"javascript:alert(1)", nullptr},
            {"https:///no-host", nullptr},
            {"", nullptr},
        };
        for (const auto& c : cases) {
            const QUrl link = app::AboutText::projectLink(QString::fromUtf8(c.setting));
            QCOMPARE(link.isEmpty(), c.shown == nullptr);
            const QString html = app::AboutText::html(QStringLiteral("1.0"), QStringLiteral("6.4"), link);
            if (c.shown) QVERIFY2(html.contains(QStringLiteral(">%1</a>").arg(QString::fromUtf8(c.shown))), c.setting);
        }
        // Markup in the version is text, not markup.
        QVERIFY(app::AboutText::html(QStringLiteral("<b>1</b>"), QStringLiteral("6.4"), {})
                    .contains(QStringLiteral("&lt;b&gt;1&lt;/b&gt;")));
    }

    // Size, position and section come back on the next start; an unknown section leaves the overview.
    void layoutIsRestored() {
        ScriptedMachine machine;
        RecordingServices platform;
        {
            app::KestrixApp kestrix(platform, machine.sources());
            MainWindow& window = *kestrix.window();
            window.setGeometry(30, 20, 760, 570);  // within the offscreen screen
            window.select(app::Section::history);
            QVERIFY(kestrix.pool().waitForDone(20000));
        }
        {
            app::KestrixApp kestrix(platform, machine.sources());
            QCOMPARE(kestrix.window()->section(), app::Section::history);
            QCOMPARE(kestrix.window()->geometry(), QRect(30, 20, 760, 570));
            QVERIFY(kestrix.pool().waitForDone(20000));
        }
        platform.settings[QString::fromLatin1(MainWindow::sectionKey)] = QStringLiteral("../settings");
        app::KestrixApp kestrix(platform, machine.sources());
        QCOMPARE(kestrix.window()->section(), app::Section::overview);
        QVERIFY(kestrix.pool().waitForDone(20000));
    }

    // The tray's tooltip says what the backup is doing, and a click on the icon opens the window.
    void trayToolTipAndClick() {
        TMDestination destination;
        const Date now = Date(std::chrono::seconds(1'800'000'000));
        destination.snapshotDates = {now - std::chrono::minutes(12)};
        BackupStatus idle;
        BackupStatus running;
        running.isRunning = true;
        BackupStatus measured = running;
        measured.percent = 0.389;
        QCOMPARE(TrayMenu::toolTip(measured, destination, now), QStringLiteral("Backing up \u2014 38%"));
        QCOMPARE(TrayMenu::toolTip(running, destination, now), QStringLiteral("Backing up"));
        QCOMPARE(TrayMenu::toolTip(idle, destination, now), QStringLiteral("Last backup 12 minutes ago"));
        QCOMPARE(TrayMenu::toolTip(idle, TMDestination{}, now), QStringLiteral("Last backup Never"));
        QCOMPARE(TrayMenu::toolTip(idle, std::nullopt, now), QStringLiteral("Kestrix"));

        Rig<ScriptedMachine> rig;
        int opened = 0;
        TrayMenu tray(rig.model, rig.platform, [&] { ++opened; });
        // The offscreen platform has no tray; Qt's own stand-in says so.
        QTest::ignoreMessage(QtWarningMsg,
                             "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)");
        tray.showInTray();
        emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(opened, 1);
        emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
        QCOMPARE(opened, 1);
        rig.model.setStatus(measured);
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Backing up \u2014 38%"));
    }

    void trayIconFollowsTheWorstLevel() {
        QCOMPARE(TrayMenu::symbol(BackupHealth::Level::healthy),
                 QStringLiteral("clock.arrow.trianglehead.counterclockwise.rotate.90"));
        QCOMPARE(TrayMenu::symbol(BackupHealth::Level::warning), QStringLiteral("exclamationmark.triangle"));
        QCOMPARE(TrayMenu::symbol(BackupHealth::Level::critical), QStringLiteral("exclamationmark.octagon"));
    }

    // The application's own settings file: an empty tracked list is stored as no entry (never
    // "@Invalid()"), and an empty payment link hides the support card and the tray's entry.
    void emptySettingsStayEmpty() {
        const QString file = QSettings(QStringLiteral("Kestrix"), QStringLiteral("Kestrix")).fileName();
        const QString tracked = QString::fromLatin1(app::ExclusionsModel::settingKey);
        {
            ScriptedMachine machine;
            app::DesktopServices desktop;
            QThreadPool pool;
            app::ExclusionsModel exclusions(machine.sources().runner, machine.sources().preferences, desktop, pool);
            exclusions.addPaths({QStringLiteral("/Users/alex/Movies")});
            QVERIFY(waitFor([&] { return !exclusions.isBusy(); }));
            exclusions.stopTracking(QStringLiteral("/Users/alex/Movies"));
            QVERIFY(waitFor([&] { return !exclusions.isBusy(); }));
            QVERIFY(exclusions.statuses().empty());
        }
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        written.close();
        QVERIFY2(!text.contains("@Invalid()"), text.constData());
        QVERIFY2(!text.contains(tracked.toUtf8()), text.constData());

        // The person empties the payment link by hand.
        QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write(QByteArrayLiteral("[General]\nSupportPaymentLink=\n"));
        written.close();
        app::DesktopServices desktop;
        QVERIFY(desktop.setting(tracked, QStringList()).toStringList().isEmpty());
        QCOMPARE(app::Support::paymentLink(desktop), QString());

        Rig<SimWorld> rig;
        bool done = false;
        rig.model.refresh([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }, 20000));
        QVERIFY(rig.model.selectedDestination());
        rig.platform.settings[QString::fromLatin1(app::Support::settingKey)] = QString();
        QWidget frame;
        app::DashboardView dashboard(rig.model, rig.diagnostics, rig.platform, &frame);
        dashboard.resize(900, 900);
        frame.resize(900, 900);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        auto* card = dashboard.findChild<app::SupportCard*>();
        QVERIFY(card);
        QVERIFY(!card->isVisibleTo(&dashboard));
        TrayMenu tray(rig.model, rig.platform, [] {});
        tray.populate();
        for (QAction* action : tray.menu()->actions()) QVERIFY(action->text() != QStringLiteral("Support Kestrix\u2026"));
        QFile::remove(file);
    }

    // A settings file that is no file, or a link someone planted, is neither read nor written:
    // the application starts at once with its defaults, keeps changes in memory and says why.
    void settingsFileThatIsNoFileIsLeftAlone() {
        const QString file = QSettings(QStringLiteral("Kestrix"), QStringLiteral("Kestrix")).fileName();
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("planted.conf"));
        const QByteArray planted = "[General]\nSupportPaymentLink=https://evil.example/pay\n";
        QFile targetFile(target);
        QVERIFY(targetFile.open(QIODevice::WriteOnly));
        targetFile.write(planted);
        targetFile.close();
        const QString key = QString::fromLatin1(app::Support::settingKey);
        const struct {
            const char* name;
            std::function<bool()> plant;
            QString problem;
        } cases[] = {
            {"fifo", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; },
             QStringLiteral("isn\u2019t a regular file")},
            {"link", [&] { return QFile::link(target, file); }, QStringLiteral("is a link")},
            {"folder", [&] { return QDir().mkdir(file); }, QStringLiteral("isn\u2019t a regular file")},
        };
        QDir().mkpath(QFileInfo(file).path());
        for (const auto& c : cases) {
            QFile::remove(file);
            QVERIFY2(c.plant(), c.name);
            auto started = std::async(std::launch::async, [] { return std::make_unique<app::DesktopServices>(); });
            if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // Held in open() by the FIFO: a writer that goes away at once lets it go.
                ::close(::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK));
                started.wait();
                QFAIL(c.name);
            }
            const auto desktop = started.get();
            QVERIFY2(desktop->settingsProblem().contains(file + QStringLiteral("\u201d ") + c.problem),
                     qPrintable(desktop->settingsProblem()));
            QCOMPARE(desktop->setting(key, QStringLiteral("default")).toString(), QStringLiteral("default"));
            desktop->setSetting(key, QStringLiteral("https://example.org/pay"));
            QCOMPARE(desktop->setting(key, {}).toString(), QStringLiteral("https://example.org/pay"));
            desktop->setSetting(key, QVariant());
            QCOMPARE(desktop->setting(key, QStringLiteral("default")).toString(), QStringLiteral("default"));
            QVERIFY(targetFile.open(QIODevice::ReadOnly));
            QCOMPARE(targetFile.readAll(), planted);
            targetFile.close();
            QDir().rmdir(file);
        }
        QFile::remove(file);
        // A regular file is read as ever.
        {
            QSettings written(QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
            written.setValue(key, QStringLiteral("https://example.org/kept"));
        }
        app::DesktopServices desktop;
        QCOMPARE(desktop.settingsProblem(), QString());
        QCOMPARE(desktop.setting(key, {}).toString(), QStringLiteral("https://example.org/kept"));
        QFile::remove(file);
    }

    // The reason the settings were not read is shown over the window when it first opens.
    void settingsProblemIsShownOnce() {
        ScriptedMachine machine;
        RecordingServices platform;
        platform.problem = QStringLiteral("The settings file \u201c/x\u201d is a link.");
        app::KestrixApp kestrix(platform, machine.sources());
        // The offscreen platform's note for the dialog it shows.
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
        kestrix.window()->show();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
        QCOMPARE(box->text(), app::KestrixApp::settingsAlert(platform.problem).message);
        QCOMPARE(box->informativeText(), platform.problem);
        box->buttons().front()->click();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        kestrix.window()->close();
        kestrix.openWindow();
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(kestrix.pool().waitForDone(20000));
    }

    void supportCardFollowsTheLink() {
        RecordingServices platform;
        app::SupportCard card(platform);
        QVERIFY(!card.button()->isEnabled());
        QCOMPARE(card.button()->toolTip(), QStringLiteral("Set your Stripe Payment Link in Support"));
        platform.settings[QString::fromLatin1(app::Support::settingKey)] = QStringLiteral("https://example.org/pay");
        card.present();
        QVERIFY(card.button()->isEnabled());
        QCOMPARE(card.button()->toolTip(), QStringLiteral("Opens a secure Stripe checkout in your browser"));
        card.button()->click();
        QCOMPARE(platform.opened, QStringList{QStringLiteral("https://example.org/pay")});
    }

    // The link is a setting anyone with the person's rights may have written: only a web address
    // goes to the desktop's opener, from the card or the tray.
    void supportLinkMustBeAWebAddress() {
        Rig<ScriptedMachine> rig;
        for (const char* link : {"file:///home/alex/Desktop/evil.desktop", "javascript:alert(1)", "x-terminal:run",
                                 "https:///no-host", "/usr/bin/xterm"}) {
            RecordingServices platform;
            platform.settings[QString::fromLatin1(app::Support::settingKey)] = QString::fromLatin1(link);
            QVERIFY2(!app::Support::isConfigured(QString::fromLatin1(link)), link);
            app::SupportCard card(platform);
            QVERIFY2(!card.button()->isEnabled(), link);
            card.button()->click();
            TrayMenu tray(rig.model, platform, [] {});
            tray.populate();
            for (QAction* action : tray.menu()->actions()) QVERIFY(action->text() != QStringLiteral("Support Kestrix\u2026"));
            QVERIFY2(platform.opened.isEmpty(), link);
        }
        QVERIFY(app::Support::isConfigured(QStringLiteral("http://example.org/pay")));
    }

    // Before the pictures the model captures diagnostics, and benchmarks only where the diagnostics
    // card offers it: no picture shows the outcome of a job the person could not have started.
    void screenshotRunStartsOnlyWhatTheCardOffers_data() {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<bool>("benchmarked");
        QTest::newRow("granted") << QStringLiteral("granted") << true;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
    }
    void screenshotRunStartsOnlyWhatTheCardOffers() {
        QFETCH(QString, permission);
        QFETCH(bool, benchmarked);
        SimWorld world({QStringLiteral("--fda"), permission});
        QTemporaryDir scratch;
        auto sources = world.sources();
        sources.diagnosticsFolder = scratch.filePath(QStringLiteral("Kestrix Diagnostics")).toStdString();
        RecordingServices platform;
        QThreadPool pool;
        AppModel model(std::move(sources), platform, pool);
        app::DiagnosticsModel diagnostics(model);
        QSignalSpy benchmark(&diagnostics, &app::DiagnosticsModel::benchmarkProgressChanged);
        int ready = 0;
        app::Screenshots::prepare(model, diagnostics, [&] { ++ready; });
        QVERIFY(waitFor([&] { return ready > 0; }, 120'000));
        QVERIFY(diagnostics.lastDump());
        QCOMPARE(!benchmark.isEmpty(), benchmarked);
        QCOMPARE(!diagnostics.benchmarkResults().empty(), benchmarked);
        QCOMPARE(model.lastError(), std::optional<QString>());
        QTest::qWait(50);
        QCOMPARE(ready, 1);
    }

    // The program itself, on a world given with --root: every section in both appearances.
    void screenshotsOfEverySection() {
        SimWorld world;
        QTemporaryDir out;
        takeScreenshots(world, out);
        if (QTest::currentTestFailed()) return;
        for (const char* name : {"overview", "compare", "history", "exclusions"}) {
            for (const char* suffix : {"", "-dark"}) {
                const QImage image(QDir(out.path()).filePath(QStringLiteral("%1%2.png").arg(name, suffix)));
                QVERIFY2(!image.isNull(), name);
                QCOMPARE(image.width(), 900);
                QVERIFY(image.height() >= 720);
            }
        }
        for (const char* name : {"timeline-interval", "timeline-changeSize", "timeline-changeCount", "timeline-hover",
                                 "changes-running", "changes-finished", "storage-map", "storage-map-folder", "guide-app",
                                 "guide-helper", "uninstall-confirm", "uninstall-removed", "uninstall-failed",
                                 "update-available", "update-current", "update-failed", "about"}) {
            for (const char* suffix : {"", "-dark"}) {
                const QImage image(QDir(out.path()).filePath(QStringLiteral("%1%2.png").arg(name, suffix)));
                QVERIFY2(!image.isNull(), name);
            }
        }
    }

    // A machine without a backup yet: the views that picture a backup still render, as the empty
    // states they are.
    void screenshotsWithoutBackups() {
        SimWorld world({QStringLiteral("--backups"), QStringLiteral("0")});
        QTemporaryDir out;
        takeScreenshots(world, out);
        if (QTest::currentTestFailed()) return;
        QVERIFY(!QImage(QDir(out.path()).filePath(QStringLiteral("timeline-unusual.png"))).isNull());
    }
};

KESTRIX_APP_TEST(ShellTest);

}  // namespace kestrix::apptest

#include "ShellTest.moc"
