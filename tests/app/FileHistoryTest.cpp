/*
 * Drives FileHistoryModel and FileHistoryView against a simulated backup world whose tool runner
 * lists and reads its backups. Most tests write files under the world's disk, take more backups
 * with world.sim("backup"), then trace one logical path and check the versions (spans), how many
 * backups were probed or lacked the path, deletions and folder summaries. HistoryRig owns a model
 * together with the services and thread pool it works on. Scans and exports run on that pool, so
 * results are awaited by polling progress() or isExporting(), or by waiting for the pool and then
 * delivering posted events. Export, cancel, the picker, completion and the pure text helpers are
 * checked through the model and through widgets found by object name.
 */
#include <QAbstractItemModel>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/FileHistory/FileHistoryView.h"
#include "KestrixKit/Insight/Fmt.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::FileHistoryModel;

namespace {

// A file the world changes in its last backups: several versions.
const QString kTraced = QStringLiteral("/Users/alex/Documents/notes.txt");

// Owns one model over the world's tool runner. platform and pool are declared before model, so
// they are built before the model is constructed from them and destroyed after it; reordering the
// fields would hand the model unbuilt objects.
struct HistoryRig {
    explicit HistoryRig(const SimWorld& world) : model(world.sources().runner, platform, pool) {}
    RecordingServices platform;
    QThreadPool pool;
    FileHistoryModel model;

    // Reports whether progress() cleared within 30 seconds. False means the trace was still
    // running, not that it failed, so callers check error() separately.
    bool scanned(const QString& path) {
        model.setLogicalPath(path);
        model.scan();
        return waitFor([&] { return !model.progress(); }, 30000);
    }
};

// Writes `contents` at `path` under the world's disk, folders made as needed.
void put(const SimWorld& world, const QString& path, const QByteArray& contents) {
    // Logical paths are placed under the world's root. mkpath creates any missing parent folders,
    // and Truncate drops older contents so the file ends up holding exactly `contents`.
    QFile file(world.root() + path);
    QDir().mkpath(QFileInfo(file).path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// The texts of the labels named `name` in the view, top to bottom.
QStringList labelTexts(const QWidget& view, const QString& name) {
    QStringList texts;
    for (const QLabel* label : view.findChildren<QLabel*>(name)) texts << label->text();
    return texts;
}

// Formats a backup root's timestamp the way the view does, so label texts can be compared exactly.
// The optional is dereferenced, so the root must be one whose name carries a timestamp.
QString backupDateText(const std::string& root) {
    return QString::fromStdString(Fmt::timestamp(*BackupPath::timestampOfRoot(root)));
}

}  // namespace

class FileHistoryTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test, so any Qt warning raised during a test fails it.
    void init() { failOnQtWarnings(); }

    void traceFindsVersionsNewestFirst() {
        SimWorld world;
        // Two more backups, each after changing the file.
        QFile file(world.root() + kTraced);
        QDir().mkpath(QFileInfo(file).path());
        // Appending 100 bytes and then 200 bytes gives two versions, of 100 and 300 bytes, with a
        // backup after each.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write(QByteArray(100 * (i + 1), 'x'));
            file.close();
            // Keeps each change and the backup that follows it more than a second apart.
            QTest::qWait(1100);
            world.sim(QStringLiteral("backup"));
        }
        HistoryRig rig(world);
        QVERIFY(rig.scanned(kTraced));
        QVERIFY(!rig.model.error());
        QVERIFY(rig.model.hasSearched());
        // The world starts with eight backups and two were added, so ten are probed. The file is
        // in the two new ones only, which leaves eight missing and two versions; the newest is 100
        // + 200 = 300 bytes.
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
        // Gives anything the cancelled scan's pool work might still post time to arrive before the
        // results are compared.
        QTest::qWait(300);
        QCOMPARE(rig.model.spans(), spans);
        QCOMPARE(rig.model.probedCount(), 10);
        QVERIFY(!rig.model.progress());

        // Export refuses to overwrite its own source, and says so.
        const FileVersion latest = rig.model.spans().front().version;
        // The destination is the version's own path in the backup. The size check afterwards shows
        // the attempt did not truncate the source.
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
        // Exporting alone reveals nothing. Only revealExported hands the destination to the
        // platform, and it is recorded exactly once.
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
        // Each call rewrites the file at a new size (Truncate) before a backup, so every such
        // backup holds a new version.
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
        // prepare lists the backups on the pool. Waiting for the pool and then delivering posted
        // events lands that listing in the model before the first scan, so the scan already probes
        // with it.
        seen.model.prepare();
        seen.pool.waitForDone();
        QCoreApplication::sendPostedEvents();
        QVERIFY(seen.scanned(kTraced));
        // Eight starting backups plus one added gives nine probed and one version.
        QCOMPARE(seen.model.probedCount(), 9);
        QCOMPARE(seen.model.spans().size(), std::size_t{1});

        // A tenth backup adds a 200-byte version, then one listed backup is deleted, leaving nine.
        // seen still holds the listing it learned before both changes.
        changeAndBackUp(200);
        QDir backups(world.root() + QStringLiteral("/Volumes/.timemachine"));
        const QString destination = backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        QVERIFY(backups.cd(destination));
        // Name order gives a fixed choice: listed[1] is the second backup folder by name.
        const QStringList listed = backups.entryList({QStringLiteral("*.backup")}, QDir::Dirs, QDir::Name);
        QCOMPARE(listed.size(), 10);
        QVERIFY(QDir(backups.filePath(listed[1])).removeRecursively());

        // seen must agree with a rig that never traced before on every count and span, so data
        // left from its earlier trace must not leak into the result.
        QVERIFY(seen.scanned(kTraced));
        HistoryRig fresh(world);
        QVERIFY(fresh.scanned(kTraced));
        QVERIFY(!seen.model.error());
        // Nine backups remain, and the file has two versions, of 100 and 200 bytes.
        QCOMPARE(fresh.model.probedCount(), 9);
        QCOMPARE(fresh.model.spans().size(), std::size_t{2});
        QCOMPARE(seen.model.probedCount(), fresh.model.probedCount());
        QCOMPARE(seen.model.missingCount(), fresh.model.missingCount());
        QCOMPARE(seen.model.spans(), fresh.model.spans());
    }

    void blankPathDoesNothingAndAbsentFileIsNoError() {
        SimWorld world;
        HistoryRig rig(world);
        // A path of only spaces counts as blank: scan starts nothing, so progress() is already
        // false.
        rig.model.setLogicalPath(QStringLiteral("   "));
        rig.model.scan();
        QVERIFY(!rig.model.progress());
        // A path that no backup holds is a finished search with no error. Each of the eight
        // starting backups is probed and counted missing.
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
        // The ScriptedMachine rig supplies the app model and platform for the view. The history
        // model gets a pool of its own, so the test can wait on exactly its copy work.
        Rig<ScriptedMachine> rig;
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.bin"));
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 1 << 30 bytes is 1 GiB. Left sparse, it reads as zeros, so the copy runs long enough
            // to be cancelled while using little disk.
            QVERIFY(file.resize(qint64{1} << 30));  // sparse: slow to copy, nothing on disk
        }
        const QString destination = dir.filePath(QStringLiteral("out.bin"));
        {
            QFile file(destination);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Existing bytes at the destination must still read "keep me" after the cancel.
            file.write("keep me");
        }
        QThreadPool pool;
        FileHistoryModel history(TMUtilRunner((rig.machine.root() + QStringLiteral("/usr/bin/tmutil")).toStdString()),
                                 rig.platform, pool);
        app::FileHistoryView view(history, rig.model);
        // Exports straight from a probed version of big.bin with no trace first. isExporting is
        // true as soon as exportVersion returns.
        history.exportVersion(FileHistoryScanner::probe(big.toStdString(), dir.path().toStdString()), destination);
        QVERIFY(history.isExporting());
        auto* row = view.findChild<QWidget*>(QStringLiteral("exporting"));
        auto* cancel = view.findChild<QPushButton*>(QStringLiteral("cancelExport"));
        QVERIFY(row && cancel);
        QVERIFY(!row->isHidden());
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("exportText"))->text(),
                 QStringLiteral("Exporting \u201cout.bin\u201d\u2026"));
        // The cancel shows at once in both the model and the view, without waiting for the copy on
        // the pool.
        cancel->click();
        QVERIFY(!history.isExporting());
        QVERIFY(row->isHidden());

        // The copy job must end within 60 seconds. After that, no error, no reveal, the old
        // destination bytes and no extra entry in the folder (hidden ones included) show that
        // nothing was written or reported.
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
        // Counts every changed() emission from the model's ObservableModel base.
        QSignalSpy changed(&history, &app::ObservableModel::changed);
        history.setLogicalPath(QStringLiteral("/Users/alex/a.txt"));
        history.setLogicalPath(QStringLiteral("/Users/alex/a.txt"));
        // The second, identical set emitted nothing: one notification for two calls.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(history.logicalPath(), QStringLiteral("/Users/alex/a.txt"));
        history.setLogicalPath(QStringLiteral("/Users/alex/b.txt"));
        QCOMPARE(changed.count(), 2);
    }

    // The suggested paths name the machine's person, whoever runs the program.
    void hintNamesTheMachinesUser() {
        // The world is started with a user name passed by --user, while USER names another account
        // during the model and view construction. The hint must follow the world, not the
        // environment.
        SimWorld world({QStringLiteral("--user"), QStringLiteral("sam")});
        // Saves the previous USER, if there is one, so it can be restored or unset exactly as it
        // was found.
        const std::optional<QByteArray> user =
            qEnvironmentVariableIsSet("USER") ? std::optional(qgetenv("USER")) : std::nullopt;
        qputenv("USER", "not-this-account");
        RecordingServices platform;
        QThreadPool pool;
        app::AppModel model(world.sources(), platform, pool);
        FileHistoryModel history(world.sources().runner, platform, pool);
        app::FileHistoryView view(history, model);
        // Restored before any check, so a failing comparison cannot leave the changed USER behind
        // for later tests.
        if (user) qputenv("USER", *user);
        else qunsetenv("USER");
        QCOMPARE(view.pathField()->placeholderText(), QStringLiteral("/Users/sam/\u2026"));
        // The hint sits in some label of the view and is found by its full text.
        bool hinted = false;
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            hinted |= label->text() ==
                      QStringLiteral("Enter a path as it appears on your Mac, for example /Users/sam/Documents/notes.txt");
        }
        QVERIFY(hinted);
    }

    void progressTexts() {
        // Pure formatting: the position, then the total, with a trailing ellipsis.
        QCOMPARE(FileHistoryModel::progressText(3, 40), QStringLiteral("Checking backup 3 of 40\u2026"));
        QCOMPARE(FileHistoryModel::contentsProgressText(3, 40),
                 QStringLiteral("Comparing folder contents in backup 3 of 40\u2026"));
    }

    // A file made, changed, then deleted: the screen names the last backup that held it and the
    // first without it, and for each version the backup that first held it.
    void deletedFileNamesItsBackupsAndEachVersionWhereItBegan() {
        SimWorld world;
        // None of the world's first eight backups holds the file, so the ninth (index 8) is the
        // first that does.
        put(world, kTraced, QByteArray(100, 'a'));
        QTest::qWait(1100);
        world.sim(QStringLiteral("backup"));  // 9th backup: the first version
        put(world, kTraced, QByteArray(200, 'b'));
        QTest::qWait(1100);
        world.sim(QStringLiteral("backup"));  // 10th: the second version
        world.sim(QStringLiteral("backup"));  // 11th: the second version again
        QVERIFY(QFile::remove(world.root() + kTraced));
        world.sim(QStringLiteral("backup"));  // 12th: without it
        world.sim(QStringLiteral("backup"));  // 13th: without it
        // Eight starting backups plus five added makes 13, indexed 0 to 12. Indices 8 to 12 are
        // the five taken here.
        const std::vector<std::string> listed = world.sources().runner.backupPaths();
        QCOMPARE(listed.size(), std::size_t{13});

        HistoryRig rig(world);
        QVERIFY(rig.scanned(kTraced));
        QVERIFY(!rig.model.error());
        QVERIFY(!rig.model.isFolder());
        QVERIFY(rig.model.deleted());
        // The last backup holding the file is the 11th (index 10), and the first without it is the
        // 12th (index 11). The 13th, also without it, does not move that boundary.
        QCOMPARE(rig.model.deleted()->lastHeld.backupRoot, listed[10]);
        QCOMPARE(rig.model.deleted()->firstWithout.backupRoot, listed[11]);
        QCOMPARE(rig.model.spans().size(), std::size_t{2});
        QCOMPARE(rig.model.firstHeld().size(), std::size_t{2});
        // The second version was first held at index 9. Index 10 repeats it within the same span.
        QCOMPARE(rig.model.firstHeld()[0].backupRoot, listed[9]);  // newest version first
        QCOMPARE(rig.model.firstHeld()[1].backupRoot, listed[8]);

        // A view built after the trace shows the deleted range, and one firstHeld label per
        // version in span order.
        app::AppModel app(world.sources(), rig.platform, rig.pool);
        app::FileHistoryView view(rig.model, app);
        QCOMPARE(labelTexts(view, QStringLiteral("deletedBetween")),
                 QStringList{QStringLiteral("Deleted between %1 and %2")
                                 .arg(backupDateText(listed[10]), backupDateText(listed[11]))});
        QCOMPARE(labelTexts(view, QStringLiteral("firstHeld")),
                 (QStringList{QStringLiteral("First in the backup of ") + backupDateText(listed[9]),
                              QStringLiteral("First in the backup of ") + backupDateText(listed[8])}));

        // A version's Export asks where through the desktop's save dialog, then copies it there.
        QTemporaryDir out;
        const QString destination = out.filePath(QStringLiteral("kept.txt"));
        // Scripts the answer to the save dialog before the click, because the click asks straight
        // away.
        rig.platform.saveAnswer = {destination, 0};
        auto* exportButton = view.findChild<QPushButton*>(QStringLiteral("export"));
        QVERIFY(exportButton);
        exportButton->click();
        // Exactly one dialog is raised, with the export title and a proposed path ending in the
        // traced file's name.
        QCOMPARE(rig.platform.saveRequests.size(), 1);
        QCOMPARE(rig.platform.saveRequests[0].title, QStringLiteral("Export this version out of the backup"));
        QVERIFY(rig.platform.saveRequests[0].proposedPath.endsWith(QFileInfo(kTraced).fileName()));
        // The copy runs in the background, so the test waits for exported() to name the
        // destination.
        QVERIFY(waitFor([&] { return rig.model.exported() == std::optional<QString>(destination); }));
        QVERIFY(QFileInfo(destination).size() > 0);

        // Back on the disk and backed up again: nothing is deleted any more.
        put(world, kTraced, QByteArray(300, 'c'));
        // Restoring the file and taking a 14th backup adds a third, 300-byte version and clears
        // the deletion, both in the model and in the view that already exists.
        world.sim(QStringLiteral("backup"));
        QVERIFY(rig.scanned(kTraced));
        QVERIFY(!rig.model.deleted());
        QVERIFY(labelTexts(view, QStringLiteral("deletedBetween")).isEmpty());
        QCOMPARE(rig.model.spans().size(), std::size_t{3});
    }

    // A folder's versions are what changed among the items directly inside it.
    void folderVersionsAreSummarisedByChangedChildren() {
        SimWorld world;
        const QString folder = QStringLiteral("/Users/alex/Project");
        // Three one-byte files, backed up twice without change, form the first folder version,
        // which spans two backups.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) put(world, folder + QLatin1Char('/') + QLatin1String(name), "1");
        QTest::qWait(1100);
        world.sim(QStringLiteral("backup"));
        world.sim(QStringLiteral("backup"));  // unchanged: the same version
        // One file changed, two added and one removed before the last backup make the second
        // version.
        put(world, folder + QStringLiteral("/a.txt"), "changed");
        put(world, folder + QStringLiteral("/d.txt"), "new");
        put(world, folder + QStringLiteral("/e.txt"), "new");
        QVERIFY(QFile::remove(world.root() + folder + QStringLiteral("/c.txt")));
        QTest::qWait(1100);
        world.sim(QStringLiteral("backup"));

        HistoryRig rig(world);
        QVERIFY(rig.scanned(folder));
        QVERIFY(!rig.model.error());
        QVERIFY(rig.model.isFolder());
        QVERIFY(!rig.model.deleted());
        // The newest version comes first; the older one spans the two unchanged backups. The
        // summaries follow that order: the newest lists its changes, and the oldest shows its item
        // count, 3.
        QCOMPARE(rig.model.spans().size(), std::size_t{2});
        QCOMPARE(rig.model.spans()[1].backupCount(), std::size_t{2});
        QCOMPARE(rig.model.summaries(),
                 (std::vector<QString>{QStringLiteral("2 added, 1 changed, 1 removed"), QStringLiteral("3 items")}));

        app::AppModel app(world.sources(), rig.platform, rig.pool);
        app::FileHistoryView view(rig.model, app);
        QCOMPARE(labelTexts(view, QStringLiteral("folderChanges")),
                 (QStringList{QStringLiteral("2 added, 1 changed, 1 removed"), QStringLiteral("3 items")}));
    }

    void folderSummaryTexts() {
        // Each case gives changesText the added, changed and removed counts. Zero parts are left
        // out, and all zeros give an empty string.
        struct Case {
            ChildChanges changes;
            QString expected;
        };
        const std::vector<Case> cases = {
            {{0, 0, 0}, QString()},
            {{12, 3, 1}, QStringLiteral("12 added, 3 changed, 1 removed")},
            {{0, 1, 0}, QStringLiteral("1 changed")},
            {{2, 0, 5}, QStringLiteral("2 added, 5 removed")},
        };
        for (const auto& c : cases) QCOMPARE(FileHistoryModel::changesText(c.changes), c.expected);
        // itemsText uses the singular only for exactly one; zero takes the plural.
        QCOMPARE(FileHistoryModel::itemsText(1), QStringLiteral("1 item"));
        QCOMPARE(FileHistoryModel::itemsText(0), QStringLiteral("0 items"));
        QCOMPARE(FileHistoryModel::itemsText(12), QStringLiteral("12 items"));
    }

    void chosenPathsReadAsPathsOnTheMac() {
        // A backup volume folder. logicalPathIn maps a path chosen inside it to the path on the
        // Mac.
        const QString volume = QStringLiteral("/b/2026-12-01-080000.backup/Macintosh HD - Data");
        struct Case {
            QString chosen;
            std::optional<QString> expected;
        };
        // Paths are normalised before mapping, so "./" and doubled slashes drop out, and the
        // volume itself maps to "/". A path outside the volume, one that climbs out with "..", a
        // sibling folder whose name only starts with the volume's name, and a plain Mac path all
        // give nullopt. The match is therefore by folder, not by string prefix.
        const std::vector<Case> cases = {
            {volume + QStringLiteral("/Users/alex/notes.txt"), QStringLiteral("/Users/alex/notes.txt")},
            {volume + QStringLiteral("/Users/./alex//notes.txt"), QStringLiteral("/Users/alex/notes.txt")},
            {volume, QStringLiteral("/")},
            {QStringLiteral("/b/2026-12-01-080000.backup/Other/notes.txt"), std::nullopt},
            {volume + QStringLiteral("/../Other/notes.txt"), std::nullopt},
            {volume + QStringLiteral(" 2/notes.txt"), std::nullopt},
            {QStringLiteral("/Users/alex/notes.txt"), std::nullopt},
        };
        for (const auto& c : cases) QCOMPARE(FileHistoryModel::logicalPathIn(volume, c.chosen), c.expected);
    }

    // "Choose…" opens the picker in the newest backup's volume and traces the file picked there;
    // the path field completes from the same volume, one folder at a time.
    void pickerAndCompletionReadTheNewestBackupsVolume() {
        SimWorld world;
        HistoryRig rig(world);
        app::AppModel app(world.sources(), rig.platform, rig.pool);
        app::FileHistoryView view(rig.model, app);
        auto* choose = view.findChild<QPushButton*>(QStringLiteral("choosePath"));
        QVERIFY(choose);
        // Choose stays disabled until prepare has listed the backups, because until then there is
        // no newest volume.
        QVERIFY(!choose->isEnabled());  // nothing listed yet
        rig.model.prepare();
        QVERIFY(waitFor([&] { return choose->isEnabled(); }));
        const std::vector<std::string> listed = world.sources().runner.backupPaths();
        const QString volume = *rig.model.newestVolume();
        // The volume lies inside the last listed backup, which the test treats as the newest.
        QVERIFY(volume.startsWith(QString::fromStdString(listed.back()) + QLatin1Char('/')));

        const QString picked = QStringLiteral("/Users/alex/Documents/picked.txt");
        // The scripted chooser returns a file inside that volume. The click must open the chooser
        // at the volume, set the logical path with the volume stripped, and start a trace.
        rig.platform.chosenFile = volume + picked;
        choose->click();
        QCOMPARE(rig.platform.choosersAt, QStringList{volume});
        QCOMPARE(rig.model.logicalPath(), picked);
        QVERIFY(rig.model.progress());
        QVERIFY(waitFor([&] { return !rig.model.progress(); }, 30000));
        QVERIFY(rig.model.hasSearched());

        // A file picked outside the backup changes nothing.
        rig.platform.chosenFile = world.root() + picked;
        // Outside the volume, logicalPathIn gives nothing, so the path stays as it was and no
        // trace starts.
        choose->click();
        QCOMPARE(rig.model.logicalPath(), picked);
        QVERIFY(!rig.model.progress());

        // complete() answers later, through completionsChanged. Each wait collects the answer to
        // the call just made.
        QSignalSpy listedNames(&rig.model, &FileHistoryModel::completionsChanged);
        rig.model.complete(QStringLiteral("/Us"));
        QVERIFY(listedNames.wait());
        QVERIFY(rig.model.completions().contains(QStringLiteral("/Users/")));
        // The view's completer shows exactly the model's list.
        QCOMPARE(view.pathCompleter()->model()->rowCount(), rig.model.completions().size());
        rig.model.complete(QStringLiteral("/Users/al"));
        QVERIFY(listedNames.wait());
        QVERIFY(rig.model.completions().contains(QStringLiteral("/Users/alex/")));
        rig.model.complete(QStringLiteral("/Users/alex/"));
        QVERIFY(listedNames.wait());
        // A trailing slash lists what is inside the user's home folder, and every entry carries
        // the full prefix.
        const QStringList home = rig.model.completions();
        QVERIFY(!home.isEmpty());
        for (const QString& name : home) QVERIFY2(name.startsWith(QStringLiteral("/Users/alex/")), qPrintable(name));
    }
};

KESTRIX_APP_TEST(FileHistoryTest);

}  // namespace kestrix::apptest

#include "FileHistoryTest.moc"
