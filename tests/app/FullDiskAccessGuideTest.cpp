/*
 * Tests the Full Disk Access guide sheet for both of its targets. Each test builds a Rig over a
 * ScriptedMachine or SimWorld and hands its model and platform to the guide. It then drives the
 * guide through showing, timers, model changes and clicks, and checks the text, the files touched
 * and the platform requests. For the helper target, a loop writes a refresh file and rereads the
 * manifest export until entries appear; the app target instead follows the model's FDA status. The
 * layout test swaps in the application's style and restores Fusion and the palette afterwards.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QLayout>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QTest>

#include <sys/stat.h>

#include "Kestrix/Components/AppStyle.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Shell/MainWindow.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::FullDiskAccessGuide;
using Target = FullDiskAccessGuide::Target;

namespace {

// Written to the export path to act as the helper's output; once a pass reads it, the model's
// manifest holds exactly one entry.
const QByteArray kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><date>2024-03-05T08:15:42Z</date>"
    "<dict><key>xid</key><integer>7</integer></dict></array></plist>\n";

// Moves a system path under the machine's root by plain concatenation, so systemPath must begin
// with '/'; root "/tmp/r" plus "/Library/x" gives "/tmp/r/Library/x".
QString supportFile(const ScriptedMachine& machine, const char* systemPath) {
    return machine.root() + QString::fromLatin1(systemPath);
}

// The open result is not checked: a missing or unreadable file reads as empty, which the QTRY
// waits treat as not yet written.
QByteArray contents(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// With the zero-initialised stat, a failed lstat yields inode 0. Equal inodes before and after a
// write show the file was rewritten in place, not replaced by a new file through a rename.
ino_t inode(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

}  // namespace

class FullDiskAccessGuideTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function, so this applies to each case separately.
    void init() { failOnQtWarnings(); }

    // Checks the static step lists and illustration text without building a widget.
    void texts() {
        QCOMPARE(FullDiskAccessGuide::steps(Target::app).size(), std::size_t{4});
        QCOMPARE(FullDiskAccessGuide::steps(Target::helper)[2].detail, std::optional<QString>());
        QCOMPARE(FullDiskAccessGuide::steps(Target::helper)[3].title, QStringLiteral("Come back and press Refresh"));
        QCOMPARE(FullDiskAccessGuide::illustrationLabel(Target::helper),
                 QStringLiteral("Illustration: drag kestrix-helper into the Full Disk Access list and turn its switch on."));
    }

    // While the helper still lacks access, every pass rewrites the existing refresh file in place
    // and re-reads the manifest; once the manifest has entries the pill turns and the passes stop.
    void helperLoopRewritesTheRefreshFileUntilTheManifestFills() {
        Rig<ScriptedMachine> rig;
        // The refresh file is created empty before the guide exists, so every pass must find and
        // reuse it; its inode is taken as the reference.
        const QString refresh = supportFile(rig.machine, "/Library/Application Support/Kestrix/refresh");
        QDir().mkpath(QFileInfo(refresh).path());
        QFile(refresh).open(QIODevice::WriteOnly);
        const ino_t before = inode(refresh);

        FullDiskAccessGuide guide(Target::helper, rig.model, rig.platform);
        // The 150 ms first interval lets several helper passes fit inside the 5-second waits
        // below.
        guide.setIntervals(std::chrono::milliseconds(150), std::chrono::milliseconds(2000));
        guide.show();
        // With an empty manifest, the helper guide is waiting from the moment it is shown.
        QVERIFY(guide.isWaiting());
        QCOMPARE(guide.statusText(), QStringLiteral("Waiting for access\u2026"));
        QTRY_VERIFY_WITH_TIMEOUT(!contents(refresh).isEmpty(), 5000);
        // A pass writes an ISO date, so the content must parse as a valid date rather than merely
        // be non-empty.
        QVERIFY(QDateTime::fromString(QString::fromUtf8(contents(refresh)), Qt::ISODate).isValid());
        QCOMPARE(inode(refresh), before);
        // A second pass writes it again.
        QFile(refresh).resize(0);
        // After the test empties the file, a later pass must fill it again with the inode
        // unchanged, which proves passes repeat.
        QTRY_VERIFY_WITH_TIMEOUT(!contents(refresh).isEmpty(), 5000);
        QCOMPARE(inode(refresh), before);

        // The helper gains access: its export appears, and the next pass reads it.
        QFile exported(supportFile(rig.machine, ManifestReader::exportPath));
        // Writing the export acts as the helper gaining access; nothing else changes between this
        // and the status flip.
        QVERIFY(exported.open(QIODevice::WriteOnly));
        exported.write(kManifest);
        exported.close();
        QTRY_COMPARE_WITH_TIMEOUT(guide.statusText(), QStringLiteral("Access granted"), 5000);
        QVERIFY(!guide.isWaiting());
        QCOMPARE(rig.model.manifest().size(), std::size_t{1});
        guide.close();
    }

    // The manifest is filled before construction, so the guide reports access at once. No
    // intervals are set because no pass should ever be needed.
    void helperAlreadyGrantedStartsNoPasses() {
        Rig<ScriptedMachine> rig;
        BackupManifestEntry entry;
        entry.completionDate = Date(std::chrono::seconds(1'700'000'000));
        rig.model.setManifest({entry});
        FullDiskAccessGuide guide(Target::helper, rig.model, rig.platform);
        guide.show();
        QCOMPARE(guide.statusText(), QStringLiteral("Access granted"));
        QVERIFY(!guide.isWaiting());
    }

    // The app guide never polls (isWaiting stays false), yet its label still says waiting. A
    // status change on the model updates the label synchronously, so no QTRY is used.
    void appGuideFollowsThePermissionAndCopiesThePath() {
        Rig<ScriptedMachine> rig;
        rig.model.setFdaStatus(FDAStatus::denied);
        FullDiskAccessGuide guide(Target::app, rig.model, rig.platform);
        guide.setIntervals(std::chrono::milliseconds(3000), std::chrono::milliseconds(300));
        guide.show();
        QVERIFY(!guide.isWaiting());
        auto* status = guide.findChild<QLabel*>(QStringLiteral("status"));
        QCOMPARE(status->text(), QStringLiteral("Waiting for access\u2026"));
        rig.model.setFdaStatus(FDAStatus::granted);
        QCOMPARE(status->text(), QStringLiteral("Access granted"));

        auto* copy = guide.findChild<QPushButton*>(QStringLiteral("copyPath"));
        QCOMPARE(copy->text(), QStringLiteral("Copy path"));
        // Clicking shows "Copied" and records the app path with the platform. The 300 ms second
        // interval returns the label well within the 2000 ms wait.
        copy->click();
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        QCOMPARE(rig.platform.copied, QStringList{QStringLiteral("/Applications/Kestrix.app")});
        QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("Copy path"), 2000);

        guide.findChild<QPushButton*>(QStringLiteral("openSettings"))->click();
        QCOMPARE(rig.platform.opened,
                 QStringList{QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles")});
        guide.findChild<QPushButton*>(QStringLiteral("revealApp"))->click();
        QCOMPARE(rig.platform.revealed, QStringList{QStringLiteral("/Applications/Kestrix.app")});
    }

    // The footer's items keep their own widths inside the fixed sheet and, side by side, their
    // 10-point gaps: for both targets and with either pill.
    void footerItemsNeitherTouchNorClip() {
        // The application's own style: its buttons are wider than plain Fusion's.
        const QPalette palette = QApplication::palette();
        // QApplication takes ownership of the style, and setting a style can change the palette.
        // The guard therefore restores Fusion and the saved palette, even when a QVERIFY returns
        // early.
        QApplication::setStyle(new app::AppStyle);
        const auto restore = qScopeGuard([&] {
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            QApplication::setPalette(palette);
        });
        // Four combinations: each target with the pill in both states.
        for (const Target target : {Target::app, Target::helper}) {
            for (const FDAStatus status : {FDAStatus::denied, FDAStatus::granted}) {
                Rig<ScriptedMachine> rig;
                rig.model.setFdaStatus(status);
                FullDiskAccessGuide guide(target, rig.model, rig.platform);
                guide.show();
                // Geometry is only final once the window is exposed; before that, widths and
                // positions would be meaningless.
                QVERIFY(QTest::qWaitForWindowExposed(&guide));
                QList<QWidget*> items;
                for (const char* name : {"openSettings", "revealApp", "copyPath", "statusPill"}) {
                    if (auto* item = guide.findChild<QWidget*>(QString::fromLatin1(name))) items.append(item);
                }
                // findChild returns null for absent names, so the helper sheet yields one item
                // fewer than the app sheet.
                QCOMPARE(items.size(), target == Target::app ? 4 : 3);
                for (qsizetype i = 0; i < items.size(); ++i) {
                    QWidget* item = items[i];
                    QVERIFY2(item->width() >= item->sizeHint().width(), qPrintable(item->objectName()));
                    const QRect box(item->mapTo(&guide, QPoint(0, 0)), item->size());
                    // Each item must stay 16 pixels inside both side edges and above the bottom
                    // edge.
                    QVERIFY2(box.left() >= 16 && box.right() < guide.width() - 16 && box.bottom() < guide.height(),
                             qPrintable(item->objectName()));
                    for (qsizetype j = 0; j < i; ++j) {
                        const QRect before(items[j]->mapTo(&guide, QPoint(0, 0)), items[j]->size());
                        // Items count as side by side when their vertical ranges overlap.
                        // QRect::right is left+width-1, so the gap is box.left-before.right-1: a
                        // box at x=130 after one spanning 20..119 has a gap of 10 and passes.
                        const bool sideBySide = box.top() <= before.bottom() && before.top() <= box.bottom();
                        QVERIFY2(!sideBySide || box.left() - before.right() - 1 >= 10, qPrintable(item->objectName()));
                    }
                }
            }
        }
    }

    void unlockCardOpensTheAppGuide() {
        // The rig starts with arguments meant to leave access missing, so the dashboard shows the
        // unlock card after the refresh.
        Rig<SimWorld> rig(app::AppModel::Intervals{}, QStringList{QStringLiteral("--fda"), QStringLiteral("missing")});
        app::MainWindow window(rig.model, rig.diagnostics, rig.platform);
        bool done = false;
        // refresh is asynchronous; done flips in its callback, and the extra event pass lets the
        // dashboard lay out the result.
        rig.model.refresh([&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCoreApplication::processEvents();  // the dashboard renders what arrived
        auto* card = window.dashboard()->findChild<QWidget*>(QStringLiteral("unlockCard"));
        QVERIFY(card != nullptr && card->isVisibleTo(window.dashboard()));
        // Its place in the column: right after the timeline.
        QLayout* column = card->parentWidget()->layout();
        QCOMPARE(column->indexOf(card), column->indexOf(window.dashboard()->timeline()) + 1);
        card->findChild<QPushButton*>(QStringLiteral("showMeHow"))->click();
        // The main window keeps the opened guide; after closing it, the window is polled until it
        // lets go of the guide.
        QVERIFY(window.guide() != nullptr);
        QCOMPARE(window.guide()->target(), Target::app);
        window.guide()->close();
        QTRY_VERIFY(window.guide() == nullptr);
    }
};

KESTRIX_APP_TEST(FullDiskAccessGuideTest);

}  // namespace kestrix::apptest

#include "FullDiskAccessGuideTest.moc"
