#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/FileHistory/FileHistoryView.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::FileHistoryModel;

namespace {

// A file the world changes in its last backups: several versions.
const QString kTraced = QStringLiteral("/Users/alex/Documents/notes.txt");

struct HistoryRig {
    explicit HistoryRig(const SimWorld& world) : model(world.sources().runner, platform, pool) {}
    RecordingServices platform;
    QThreadPool pool;
    FileHistoryModel model;

    bool scanned(const QString& path) {
        model.setLogicalPath(path);
        model.scan();
        return waitFor([&] { return !model.progress(); }, 30000);
    }
};

}  // namespace

class FileHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void traceFindsVersionsNewestFirst() {
        SimWorld world;
        // Two more backups, each after changing the file.
        QFile file(world.root() + kTraced);
        QDir().mkpath(QFileInfo(file).path());
        for (int i = 0; i < 2; ++i) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write(QByteArray(100 * (i + 1), 'x'));
            file.close();
            QTest::qWait(1100);
            world.sim(QStringLiteral("backup"));
        }
        HistoryRig rig(world);
        QVERIFY(rig.scanned(kTraced));
        QVERIFY(!rig.model.error());
        QVERIFY(rig.model.hasSearched());
        QCOMPARE(rig.model.probedCount(), 10);
        QCOMPARE(rig.model.spans().size(), std::size_t{2});
        QCOMPARE(rig.model.spans().front().version.size, std::optional<std::int64_t>(300));
        QCOMPARE(rig.model.missingCount(), 8);

        // A relative path is the same path on the Mac.
        QVERIFY(rig.scanned(kTraced.mid(1)));
        QCOMPARE(rig.model.spans().size(), std::size_t{2});

        // Cancelling keeps the earlier results and counts.
        const auto spans = rig.model.spans();
        rig.model.setLogicalPath(QStringLiteral("/Users/alex/Documents/other.txt"));
        rig.model.scan();
        QVERIFY(rig.model.progress());
        rig.model.cancel();
        QVERIFY(!rig.model.progress());
        QTest::qWait(300);
        QCOMPARE(rig.model.spans(), spans);
        QCOMPARE(rig.model.probedCount(), 10);
        QVERIFY(!rig.model.progress());

        // Export refuses to overwrite its own source, and says so.
        const FileVersion latest = rig.model.spans().front().version;
        rig.model.exportVersion(latest, QString::fromStdString(latest.path));
        QVERIFY(waitFor([&] { return !rig.model.isExporting(); }));
        QVERIFY(rig.model.error().has_value());
        QVERIFY2(rig.model.error()->startsWith(QStringLiteral("Export failed: ")), qPrintable(*rig.model.error()));
        QCOMPARE(QFileInfo(QString::fromStdString(latest.path)).size(), 300);
        QVERIFY(rig.platform.revealed.isEmpty());

        QCOMPARE(rig.model.exported(), std::optional<QString>());

        // A good destination is written, named, and revealed when asked.
        QTemporaryDir out;
        const QString destination = out.filePath(QStringLiteral("notes.txt"));
        rig.model.exportVersion(latest, destination);
        QVERIFY(waitFor([&] { return !rig.model.isExporting(); }));
        QVERIFY(!rig.model.error());
        QCOMPARE(QFileInfo(destination).size(), 300);
        QCOMPARE(rig.model.exported(), std::optional<QString>(destination));
        QVERIFY(rig.platform.revealed.isEmpty());
        rig.model.revealExported();
        QCOMPARE(rig.platform.revealed, QStringList{destination});
    }

    // A second trace probes the backups listed the first time while the tool lists them again;
    // backups made or removed in between must come out as a fresh trace sees them.
    void traceAfterTheBackupsChangedMatchesAFreshTrace() {
        SimWorld world;
        QFile file(world.root() + kTraced);
        QDir().mkpath(QFileInfo(file).path());
        auto changeAndBackUp = [&](int size) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(size, 'x'));
            file.close();
            QTest::qWait(1100);
            world.sim(QStringLiteral("backup"));
        };
        changeAndBackUp(100);
        // Shown before the first trace: the backups and their volume folders are listed ahead,
        // and each later trace probes with what the one before it learned.
        HistoryRig seen(world);
        seen.model.prepare();
        seen.pool.waitForDone();
        QCoreApplication::sendPostedEvents();
        QVERIFY(seen.scanned(kTraced));
        QCOMPARE(seen.model.probedCount(), 9);
        QCOMPARE(seen.model.spans().size(), std::size_t{1});

        changeAndBackUp(200);
        QDir backups(world.root() + QStringLiteral("/Volumes/.timemachine"));
        const QString destination = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        QVERIFY(backups.cd(destination));
        const QStringList listed = backups.entryList({QStringLiteral("*.backup")}, QDir::Dirs, QDir::Name);
        QCOMPARE(listed.size(), 10);
        QVERIFY(QDir(backups.filePath(listed[1])).removeRecursively());

        QVERIFY(seen.scanned(kTraced));
        HistoryRig fresh(world);
        QVERIFY(fresh.scanned(kTraced));
        QVERIFY(!seen.model.error());
        QCOMPARE(fresh.model.probedCount(), 9);
        QCOMPARE(fresh.model.spans().size(), std::size_t{2});
        QCOMPARE(seen.model.probedCount(), fresh.model.probedCount());
        QCOMPARE(seen.model.missingCount(), fresh.model.missingCount());
        QCOMPARE(seen.model.spans(), fresh.model.spans());
    }

    void blankPathDoesNothingAndAbsentFileIsNoError() {
        SimWorld world;
        HistoryRig rig(world);
        rig.model.setLogicalPath(QStringLiteral("   "));
        rig.model.scan();
        QVERIFY(!rig.model.progress());
        QVERIFY(rig.scanned(QStringLiteral("/Users/alex/nothing-here.txt")));
        QVERIFY(!rig.model.error());
        QVERIFY(rig.model.hasSearched());
        QVERIFY(rig.model.spans().empty());
        QCOMPARE(rig.model.probedCount(), 8);
        QCOMPARE(rig.model.missingCount(), 8);
    }

    // A large version takes a while to copy; its Cancel stops the copy, leaves the destination as
    // it was, and reports nothing.
    void cancellingAnExportLeavesTheDestinationAndReportsNothing() {
        Rig<ScriptedMachine> rig;
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.bin"));
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64{1} << 30));  // sparse: slow to copy, nothing on disk
        }
        const QString destination = dir.filePath(QStringLiteral("out.bin"));
        {
            QFile file(destination);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        QThreadPool pool;
        FileHistoryModel history(TMUtilRunner((rig.machine.root() + QStringLiteral("/usr/bin/tmutil")).toStdString()),
                                 rig.platform, pool);
        app::FileHistoryView view(history, rig.model);
        history.exportVersion(FileHistoryScanner::probe(big.toStdString(), dir.path().toStdString()), destination);
        QVERIFY(history.isExporting());
        auto* row = view.findChild<QWidget*>(QStringLiteral("exporting"));
        auto* cancel = view.findChild<QPushButton*>(QStringLiteral("cancelExport"));
        QVERIFY(row && cancel);
        QVERIFY(!row->isHidden());
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("exportText"))->text(),
                 QStringLiteral("Exporting \u201cout.bin\u201d\u2026"));
        cancel->click();
        QVERIFY(!history.isExporting());
        QVERIFY(row->isHidden());

        QVERIFY(pool.waitForDone(60000));
        QTest::qWait(50);  // anything the stopped copy posted has arrived
        QVERIFY(!history.error());
        QVERIFY(rig.platform.revealed.isEmpty());
        QFile kept(destination);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("big.bin"), QStringLiteral("out.bin")}));
    }

    // A setter given the value the model already holds changes and notifies nothing.
    void settingAnEqualValueNotifiesNothing() {
        Rig<ScriptedMachine> rig;
        FileHistoryModel history(rig.model.sources().runner, rig.platform, rig.pool);
        QSignalSpy changed(&history, &app::ObservableModel::changed);
        history.setLogicalPath(QStringLiteral("/Users/alex/a.txt"));
        history.setLogicalPath(QStringLiteral("/Users/alex/a.txt"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(history.logicalPath(), QStringLiteral("/Users/alex/a.txt"));
        history.setLogicalPath(QStringLiteral("/Users/alex/b.txt"));
        QCOMPARE(changed.count(), 2);
    }

    // The suggested paths name the machine's person, whoever runs the program.
    void hintNamesTheMachinesUser() {
        SimWorld world({QStringLiteral("--user"), QStringLiteral("sam")});
        const std::optional<QByteArray> user =
            qEnvironmentVariableIsSet("USER") ? std::optional(qgetenv("USER")) : std::nullopt;
        qputenv("USER", "not-this-account");
        RecordingServices platform;
        QThreadPool pool;
        app::AppModel model(world.sources(), platform, pool);
        FileHistoryModel history(world.sources().runner, platform, pool);
        app::FileHistoryView view(history, model);
        if (user) qputenv("USER", *user);
        else qunsetenv("USER");
        QCOMPARE(view.pathField()->placeholderText(), QStringLiteral("/Users/sam/\u2026"));
        bool hinted = false;
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            hinted |= label->text() ==
                      QStringLiteral("Enter a path as it appears on your Mac, for example /Users/sam/Documents/notes.txt");
        }
        QVERIFY(hinted);
    }

    void progressTexts() {
        QCOMPARE(FileHistoryModel::progressText(3, 40), QStringLiteral("Checking backup 3 of 40\u2026"));
    }
};

KESTRIX_APP_TEST(FileHistoryTest);

}  // namespace kestrix::apptest

#include "FileHistoryTest.moc"
