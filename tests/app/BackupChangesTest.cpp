/*
 * Tests the model and sheet that show what changed between a backup and the one before it.
 * ChangesWorld builds a simulated world reached through a logging script, with its own cache file
 * and a DiffEngine over both. It can seed the cache with synthetic comparisons, so a test knows
 * exact counts and paths and can tell from the log whether "compare" ran. The tests drive
 * BackupChangesModel::load directly or through a BackupChangesSheet shown on a Rig whose fdaStatus
 * is set granted. They check texts, date matching, cache reuse keyed by pair and options, the
 * depth limit, export, filtering past the loaded rows, cancelling and superseded loads.
 */
#include <QCheckBox>

#include <algorithm>
#include <QDir>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QAbstractItemModelTester>
#include <QTest>

#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "Kestrix/Sheets/StorageMapSheet.h"
#include "Kestrix/Sheets/TreemapModel.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "Kestrix/Sheets/ChangesExport.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/ExportedChanges.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::BackupChangesModel;
using app::BackupChangesSheet;
using std::chrono::seconds;

namespace {

// A simulated world reached through a stand-in tool that logs each command and, with the flag
// file "slow-compare", takes two seconds before comparing; its own cache in a temporary folder.
struct ChangesWorld {
    // The script logs the first argument of every call to calls.log, sleeps two seconds before
    // "compare" while the flag file exists, then execs the world's own tool. The engine uses the
    // script, so the backups listed here already log one "listbackups" line, which is why
    // cachedPairRunsNoComparison clears the log first.
    explicit ChangesWorld(const QStringList& options = {}) : world(options) {
        const QString wrapper = dir.filePath(QStringLiteral("tmutil"));
        QFile script(wrapper);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"$1\" >> '%1/calls.log'\n"
                                    "if [ \"$1\" = compare ] && [ -f '%1/slow-compare' ]; then sleep 2; fi\n"
                                    "exec '%2/usr/bin/tmutil' \"$@\"\n")
                         .arg(dir.path(), world.root())
                         .toUtf8());
        script.close();
        // Without the owner's execute bit, TMUtilRunner could not run the script.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        store = std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString());
        engine = std::make_shared<DiffEngine>(TMUtilRunner(wrapper.toStdString()), store, 500);
        backups = engine->availableBackups();
    }
    // Each call makes a fresh model sharing this world's pool, engine and store, so everything it
    // caches lands in the same file.
    std::unique_ptr<BackupChangesModel> model() { return std::make_unique<BackupChangesModel>(pool, engine, store); }
    QStringList calls() const {
        QFile log(dir.filePath(QStringLiteral("calls.log")));
        log.open(QIODevice::ReadOnly);
        // SkipEmptyParts means a missing log gives an empty list and the trailing newline adds no
        // entry.
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCalls() const { QFile::remove(dir.filePath(QStringLiteral("calls.log"))); }
    void setSlow(bool on) const {
        const QString flag = dir.filePath(QStringLiteral("slow-compare"));
        // The script checks the flag on each compare, so this affects only comparisons started
        // afterwards.
        if (on) QFile(flag).open(QIODevice::WriteOnly);
        else QFile::remove(flag);
    }
    // Dereferences the backup's date, so the listed backup must have one.
    Date dateOf(std::size_t i) const { return *backups[i].date; }

    // Stores a finished comparison of backups i−1 and i with `count` changes, as the sheet's own
    // options would have stored it.
    void storeComparison(std::size_t i, int count) const { storePair(i - 1, i, count, 4); }
    // The same for any two backups, compared `depth` levels deep.
    void storePair(std::size_t older, std::size_t newer, int count, int depth) const {
        const auto& from = backups[older];
        const auto& to = backups[newer];
        // The cache key comes from these depth-dependent options, so a pair stored at depth 3 is
        // not found by a depth-4 lookup.
        const auto options = CompareOptions::fast(depth);
        const Comparison c = Comparison::make(from.path, to.path, from.date, to.date, depth, options.cacheKey(),
                                              std::chrono::system_clock::now());
        // The comparison is begun, filled and then finished with no error message, so the cache
        // holds it as a completed comparison.
        store->beginComparison(c);
        std::vector<ChangeRecord> records;
        for (int n = 0; n < count; ++n) {
            // Record n gets the path file(10000+n).txt, so 25,000 records run from file10000 to
            // file34999. Every third one, n % 3 == 0, is a modification whose only changed field
            // is mtime; the rest are additions. For 2,500 records that makes 834 metadata-only
            // changes, and for 25,000 it makes 8,334.
            records.push_back(ChangeRecord::make(std::nullopt, c.id, "/Users/u/file" + std::to_string(10000 + n) + ".txt",
                                                 n % 3 == 0 ? ChangeKind::modified : ChangeKind::added, false, 100 + n, 10,
                                                 n % 3 == 0 ? std::optional<std::vector<std::string>>({"mtime"})
                                                            : std::nullopt));
        }
        store->appendChanges(records, c.id);
        store->finishComparison(c.id, std::nullopt);
    }

    QTemporaryDir dir;
    SimWorld world;
    QThreadPool pool;
    std::shared_ptr<BackupStore> store;
    std::shared_ptr<DiffEngine> engine;
    std::vector<DiffEngine::AvailableBackup> backups;
};

// Waits up to a minute for a load, including one that has to run a comparison.
void loaded(BackupChangesModel& model) { QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), 60000); }

}  // namespace

class BackupChangesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void texts() {
        // Elapsed time is minutes and seconds with no hours: 75 gives 1:15 and 3600 gives 60:00.
        QCOMPARE(BackupChangesModel::elapsedText(75), QStringLiteral("1:15"));
        QCOMPARE(BackupChangesModel::elapsedText(0), QStringLiteral("0:00"));
        QCOMPARE(BackupChangesModel::elapsedText(3600), QStringLiteral("60:00"));
        // No footer at 2,000 changes, the number of rows the list holds; 2,500 gives the "first
        // 2,000" note.
        QCOMPARE(BackupChangesSheet::footer(2000), std::optional<QString>());
        QCOMPARE(BackupChangesSheet::footer(2500),
                 std::optional<QString>(QStringLiteral("Showing the first 2,000 of 2,500. Narrow the filter to see more.")));
        // No metadata line when no change is metadata only.
        QCOMPARE(BackupChangesSheet::metadataLine(0, 10), std::optional<QString>());
        QCOMPARE(BackupChangesSheet::metadataLine(1200, 2500),
                 std::optional<QString>(
                     QStringLiteral("1200 of 2500 changes are metadata only (timestamps, extended attributes).")));
        // Without a total the text shows one count; with one it shows "shown of total".
        QCOMPARE(BackupChangesSheet::shownText(12345), QStringLiteral("12,345 shown"));
        QCOMPARE(BackupChangesSheet::shownText(3742, 200000), QStringLiteral("3,742 of 200,000 shown"));
        // The depth note: whether the limit left changes out follows from the backup's own count.
        Comparison limited;
        limited.depth = 4;
        limited.modifiedCount = 10;
        // The backup's own count of 23,000 exceeds the comparison's 10 changes, so the limit left
        // changes out. With an own count of 10 nothing is missing and there is no note. An unknown
        // count gives the more general note.
        QCOMPARE(BackupChangesModel::depthNote(limited, 23000),
                 std::optional<QString>(QStringLiteral(
                     "Showing changes up to 4 folders deep \u2014 some changes inside are not listed.")));
        QCOMPARE(BackupChangesModel::depthNote(limited, 10), std::optional<QString>());
        QCOMPARE(BackupChangesModel::depthNote(limited, std::nullopt),
                 std::optional<QString>(QStringLiteral("Limited to depth 4 \u2014 changes nested deeper are not listed.")));
        Comparison unlimited = limited;
        unlimited.depth = 0;
        // Depth 0 means no limit, so no note whatever the backup's count.
        QCOMPARE(BackupChangesModel::depthNote(unlimited, 23000), std::optional<QString>());
        const Date a = Date(seconds(1'700'000'000));
        const Date b = a + std::chrono::hours(1);
        // With a from date the subtitle is from → to. Without one it is the third argument's
        // timestamp alone.
        QCOMPARE(BackupChangesSheet::subtitle(a, b, b),
                 QString::fromStdString(Fmt::timestamp(a) + " \u2192 " + Fmt::timestamp(b)));
        QCOMPARE(BackupChangesSheet::subtitle(std::nullopt, b, a), QString::fromStdString(Fmt::timestamp(a)));
    }

    // 299 seconds from a listed backup matches it and compares it with the one before; 301 seconds
    // from every backup, or the first backup, runs no comparison.
    void matchingTheTargetDate() {
        ChangesWorld w;
        QVERIFY(w.backups.size() >= 4);
        auto model = w.model();
        // 299 seconds past backup 3 still resolves to it. The pair 2→3 is compared and all its
        // changes load, since their count equals totalChanges().
        model->load(w.dateOf(3) + seconds(299), 4);
        loaded(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        QCOMPARE(model->resolvedTo(), std::optional<Date>(w.dateOf(3)));
        QCOMPARE(model->resolvedFrom(), std::optional<Date>(w.dateOf(2)));
        QVERIFY(model->comparison().has_value());
        QCOMPARE(static_cast<std::int64_t>(model->changes().size()), model->comparison()->totalChanges());
        QVERIFY(w.calls().contains(QStringLiteral("compare")));

        w.clearCalls();
        // 301 seconds before backup 3 matches no backup, so the model reports the error and runs
        // no comparison.
        model->load(w.dateOf(3) - seconds(301), 4);
        loaded(*model);
        QCOMPARE(model->error(),
                 std::optional<QString>(QStringLiteral("Couldn't confidently match this point to a specific backup, so "
                                                       "no diff is shown rather than risk showing the wrong one.")));
        QVERIFY(!w.calls().contains(QStringLiteral("compare")));

        // The oldest backup has no earlier one: no from date, no error and no comparison.
        model->load(w.dateOf(0), 4);
        loaded(*model);
        QVERIFY(model->isOldest());
        QCOMPARE(model->error(), std::optional<QString>());
        QCOMPARE(model->resolvedTo(), std::optional<Date>(w.dateOf(0)));
        QVERIFY(!model->resolvedFrom());
        QVERIFY(!w.calls().contains(QStringLiteral("compare")));
    }

    // A pair compared before is shown from the cache: the tool lists the backups and compares nothing.
    void cachedPairRunsNoComparison() {
        ChangesWorld w;
        // Seeds the pair 1→2, the one the sheet for backup 2 looks up. Clearing the log removes
        // the constructor's own listing.
        w.storeComparison(2, 2500);
        w.clearCalls();
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        BackupChangesSheet sheet(w.dateOf(2), w.model(), app.model, app.platform);
        // The tester checks the rows model's consistency through every change below and reports
        // problems as test failures.
        QAbstractItemModelTester tester(&sheet.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        sheet.show();
        loaded(sheet.model());
        QCOMPARE(w.calls(), QStringList{QStringLiteral("listbackups")});
        QCOMPARE(sheet.page(), QStringLiteral("results"));
        // All 2,500 changes load, but the list holds 2,000 rows. The shown label counts all 2,500,
        // and the footer says what was left out.
        QCOMPARE(sheet.model().changes().size(), std::size_t{2500});
        QCOMPARE(sheet.rows().rowCount(), 2000);
        auto* footer = sheet.findChild<QLabel*>(QStringLiteral("footer"));
        QVERIFY(footer->isVisible());
        QCOMPARE(footer->text(), QStringLiteral("Showing the first 2,000 of 2,500. Narrow the filter to see more."));
        QCOMPARE(sheet.findChild<QLabel*>(QStringLiteral("shown"))->text(), QStringLiteral("2,500 shown"));
        // Visible because 834 of the seeded changes are mtime-only.
        QVERIFY(sheet.findChild<QLabel*>(QStringLiteral("metadata"))->isVisible());

        // Content changes only hides the mtime-only modifications.
        sheet.findChild<QCheckBox*>(QStringLiteral("contentOnly"))->setChecked(true);
        // Hiding the 834 mtime-only changes leaves 1,666, under the 2,000-row cap, so the footer
        // hides.
        QCOMPARE(sheet.model().visibleChanges().size(), std::size_t{2500 - 834});
        QVERIFY(!footer->isVisible());
        // A filter that hides everything.
        sheet.findChild<QLineEdit*>(QStringLiteral("filter"))->setText(QStringLiteral("no-such-path"));
        QCOMPARE(sheet.rows().rowCount(), 0);
        QCOMPARE(sheet.findChild<QLabel*>(QStringLiteral("emptyList"))->text(),
                 QStringLiteral("No changes match the current filters."));

        // The storage map opens for this comparison and maps all of its changes, filters aside.
        sheet.findChild<QPushButton*>(QStringLiteral("storageMap"))->click();
        auto* map = sheet.findChild<app::StorageMapSheet*>();
        QVERIFY(map);
        QCOMPARE(map->model().selectedComparisonID(), std::optional<QString>(QString::fromStdString(sheet.model().comparison()->id)));
        QTRY_VERIFY_WITH_TIMEOUT(!map->model().isLoading(), 30000);
        QVERIFY(map->model().tree());
        // The map counts all 2,500 changes even though the sheet's filters hide every row.
        QCOMPARE(map->model().tree()->root().changeCount, 2500);
        map->reject();
        sheet.reject();
    }

    // A change nested deeper than the sheet's four levels: the limited comparison leaves it out, the
    // backup's own count says so, and "Compare fully" compares the pair without a limit, cached
    // apart, and lists it.
    void depthLimitThatHidChanges() {
        // The helper option is passed to the simulated world. The file is created nested below the
        // four levels the sheet compares by default, and a new simulated backup is then made that
        // takes it in.
        ChangesWorld w({QStringLiteral("--helper"), QStringLiteral("installed")});
        const QString deep = w.world.root() + QStringLiteral("/Users/alex/Deep/a/b/deep.txt");
        QVERIFY(QDir().mkpath(QFileInfo(deep).path()));
        QFile file(deep);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("deep");
        file.close();
        QTest::qWait(1100);
        w.world.sim(QStringLiteral("backup"));
        // The new backup is relisted so the sheet's date and the manifest refer to it.
        w.backups = w.engine->availableBackups();
        const std::size_t newest = w.backups.size() - 1;
        const auto manifest = ManifestReader::readExport(w.world.sources().manifestExport);
        QCOMPARE(manifest.size(), w.backups.size());

        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        BackupChangesSheet sheet(w.dateOf(newest), w.model(), app.model, app.platform);
        // The manifest's changed count is the backup's own count that the depth note compares
        // against.
        sheet.setBackupChangeCount(manifest.back().changedCount);
        sheet.show();
        loaded(sheet.model());
        QCOMPARE(sheet.page(), QStringLiteral("results"));
        const Comparison limited = *sheet.model().comparison();
        QCOMPARE(limited.depth, 4);
        // The limited comparison finds fewer changes than the backup recorded, and deep.txt is not
        // among them.
        QVERIFY(limited.totalChanges() < manifest.back().changedCount);
        for (const auto& change : sheet.model().changes()) QVERIFY(change.path.find("deep.txt") == std::string::npos);
        auto* note = sheet.findChild<QLabel*>(QStringLiteral("depthNote"));
        auto* fully = sheet.findChild<QPushButton*>(QStringLiteral("compareFully"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(),
                 QStringLiteral("Showing changes up to 4 folders deep \u2014 some changes inside are not listed."));
        QVERIFY(fully->isVisible());

        w.clearCalls();
        // Compare fully reruns the pair with no depth limit, which must call "compare" because
        // that comparison is not cached yet.
        fully->click();
        loaded(sheet.model());
        QVERIFY(w.calls().contains(QStringLiteral("compare")));
        const Comparison full = *sheet.model().comparison();
        QCOMPARE(full.depth, 0);
        // A different id: the full comparison is stored alongside the limited one, not over it.
        QVERIFY(full.id != limited.id);
        QVERIFY(std::any_of(sheet.model().changes().begin(), sheet.model().changes().end(),
                            [](const ChangeRecord& c) { return c.path == "/Users/alex/Deep/a/b/deep.txt"; }));
        // With no limit there is nothing hidden, so the note and button go away.
        QVERIFY(!note->isVisible());
        QVERIFY(!fully->isVisible());
        // Both comparisons stay cached, each under its own options.
        QVERIFY(w.store->completedComparison(limited.fromPath, limited.toPath, CompareOptions::fast(4)));
        // fast() with no depth is the unlimited options, so each comparison is found under its own
        // options.
        QVERIFY(w.store->completedComparison(full.fromPath, full.toPath, CompareOptions::fast()));
        sheet.reject();
    }

    // The sheet's export holds what its list shows under the filters on screen, past the loaded
    // changes too: all 25,000, the 1,000 found beyond the loaded ones, the content changes only.
    void exportWritesTheWholeFilteredList() {
        ChangesWorld w;
        w.storeComparison(2, 25000);
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        auto model = w.model();
        // A 1 ms filter pause applies each filter change almost at once, so the export button
        // re-enables quickly.
        model->setFilterPause(std::chrono::milliseconds(1));
        BackupChangesSheet sheet(w.dateOf(2), std::move(model), app.model, app.platform);
        sheet.show();
        loaded(sheet.model());
        auto* search = sheet.findChild<QLineEdit*>(QStringLiteral("filter"));
        auto* contentOnly = sheet.findChild<QCheckBox*>(QStringLiteral("contentOnly"));
        QTemporaryDir out;
        const struct {
            QString search;
            bool contentOnly;
            int filter;
            std::size_t expected;
            const char* first;
            // A filter index of 0 writes CSV and 1 writes JSON. The content-only case removes
            // every third record from n=0, leaving 16,666, from file10001 (n=1) to file34998,
            // since n=24999 is mtime-only. The "file34" search matches n=24000 to 24999, 1,000
            // records.
            const char* last;
        } cases[] = {
            {QString(), false, 0, 25000, "/Users/u/file10000.txt", "/Users/u/file34999.txt"},
            {QStringLiteral("file34"), false, 1, 1000, "/Users/u/file34000.txt", "/Users/u/file34999.txt"},
            {QString(), true, 0, 16666, "/Users/u/file10001.txt", "/Users/u/file34998.txt"},
        };
        int n = 0;
        for (const auto& c : cases) {
            search->setText(c.search);
            contentOnly->setChecked(c.contentOnly);
            // The button is disabled while filtering is in progress, so each export starts only
            // once the new filters apply.
            QTRY_VERIFY(sheet.exportButton()->isEnabled());
            const QString path = out.filePath(QStringLiteral("changes%1.%2").arg(++n).arg(c.filter ? "json" : "csv"));
            // The recorded platform answers the save dialog with this path and format index.
            app.platform.saveAnswer = {path, c.filter};
            sheet.exportButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!sheet.exporter().isExporting(), 30000);
            const auto written = readExported(path, c.filter == 1);
            QCOMPARE(written.size(), c.expected);
            QCOMPARE(written.front().first, std::string(c.first));
            QCOMPARE(written.back().first, std::string(c.last));
            // The rows on screen are the file's first rows.
            const auto rows = shownChanges(sheet.rows());
            // The rows on screen, at most 2,000, must be the file's leading rows in the same
            // order.
            QVERIFY(std::equal(rows.begin(), rows.end(), written.begin()));
        }
        sheet.reject();
    }

    // A backup with more changes than the sheet loads: counts name the whole comparison, and the
    // filter asks the cache, reaching changes past the loaded ones.
    void filterReachesTheWholeComparison() {
        ChangesWorld w;
        w.storeComparison(2, 25000);
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        auto model = w.model();
        model->setFilterPause(std::chrono::milliseconds(1));
        BackupChangesSheet sheet(w.dateOf(2), std::move(model), app.model, app.platform);
        QAbstractItemModelTester tester(&sheet.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        sheet.show();
        loaded(sheet.model());
        // Only 20,000 of the 25,000 cached changes load, file10000 to file29999, while the counts
        // below describe the whole comparison.
        QCOMPARE(sheet.model().changes().size(), std::size_t{20000});
        auto* shown = sheet.findChild<QLabel*>(QStringLiteral("shown"));
        auto* footer = sheet.findChild<QLabel*>(QStringLiteral("footer"));
        QCOMPARE(shown->text(), QStringLiteral("25,000 of 25,000 shown"));
        QCOMPARE(footer->text(), QStringLiteral("Showing the first 2,000 of 25,000. Narrow the filter to see more."));
        // 8,334 is the count of records with n % 3 == 0 among 25,000.
        QCOMPARE(sheet.findChild<QLabel*>(QStringLiteral("metadata"))->text(),
                 QStringLiteral("8334 of 25000 changes are metadata only (timestamps, extended attributes)."));
        // file34000 … file34999 lie past the 20,000 loaded (file10000 … file29999).
        sheet.findChild<QLineEdit*>(QStringLiteral("filter"))->setText(QStringLiteral("file34"));
        // The 1,000 matches all lie past the loaded changes, so the count comes from asking the
        // cache. At 1,000 rows the list is under the cap, so no footer.
        QTRY_COMPARE(shown->text(), QStringLiteral("1,000 of 25,000 shown"));
        QCOMPARE(sheet.rows().rowCount(), 1000);
        QCOMPARE(sheet.rows().record(0).path, std::string("/Users/u/file34000.txt"));
        QVERIFY(!footer->isVisible());
        sheet.findChild<QCheckBox*>(QStringLiteral("contentOnly"))->setChecked(true);
        // 334 of the 1,000 matches are mtime-only, leaving 666.
        QTRY_COMPARE(shown->text(), QStringLiteral("666 of 25,000 shown"));
        sheet.reject();
    }

    // Cached pairs that end at the matched backup but start at another one, or were compared with
    // other options, are not the pair asked for: the listed pair is compared.
    void cachedNeighboursAreNotTheAnswer() {
        ChangesWorld w;
        QVERIFY(w.backups.size() >= 3);
        // Neither seeded pair is the one asked for: 0→2 starts at the wrong backup, and 1→2 at
        // depth 3 has a different cache key.
        w.storePair(0, 2, 7, 4);
        w.storePair(1, 2, 9, 3);
        w.clearCalls();
        auto model = w.model();
        model->load(w.dateOf(2), 4);
        loaded(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        // Neither seeded pair satisfies the lookup, so the listed pair 1→2 is compared at depth 4
        // and loaded in full.
        QVERIFY(w.calls().contains(QStringLiteral("compare")));
        QVERIFY(model->comparison().has_value());
        QCOMPARE(model->comparison()->fromPath, w.backups[1].path);
        QCOMPARE(model->comparison()->toPath, w.backups[2].path);
        QCOMPARE(model->comparison()->depth, std::int64_t{4});
        QCOMPARE(static_cast<std::int64_t>(model->changes().size()), model->comparison()->totalChanges());
    }

    // The clock runs only while work is shown; Cancel takes the running view away at once and
    // "Comparison cancelled." follows when the comparison ends.
    void clockAndCancel() {
        ChangesWorld w;
        // Each compare sleeps two seconds first, so the load is still running when elapsed is
        // sampled.
        w.setSlow(true);
        auto model = w.model();
        model->setTickInterval(std::chrono::milliseconds(50));
        model->load(w.dateOf(4), 4);
        QTRY_VERIFY_WITH_TIMEOUT(model->elapsed() >= 4, 10000);
        QVERIFY(model->progressText().has_value());
        // cancel() clears the progress text synchronously and freezes the clock, which is checked
        // after the error arrives.
        model->cancel();
        QVERIFY(!model->progressText());
        const int stopped = model->elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(model->error(), std::optional<QString>(QStringLiteral("Comparison cancelled.")), 10000);
        QCOMPARE(model->elapsed(), stopped);
        const auto all = w.store->allComparisons();
        QCOMPARE(all.size(), std::size_t{1});
        // The cancelled comparison stays in the cache, marked with the error message "Cancelled".
        QCOMPARE(all.front().errorMessage, std::optional<std::string>("Cancelled"));
    }

    // A load superseded by a newer one stops only its own clock and writes nothing.
    void supersededLoadWritesNothing() {
        ChangesWorld w;
        w.setSlow(true);
        auto model = w.model();
        model->setTickInterval(std::chrono::milliseconds(50));
        model->load(w.dateOf(4), 4);
        // Any of the three signs shows the first load is under way before it is superseded.
        QTRY_VERIFY_WITH_TIMEOUT(model->progressText() == QStringLiteral("Comparing\u2026") ||
                                     model->bytesReceived() > 0 || model->elapsed() > 6,
                                 10000);
        // The second load supersedes the first. Both sleep two seconds before comparing, so the
        // first one's ending falls inside the waits below.
        model->load(w.dateOf(5), 4);
        // The first comparison ends (cancelled) while the second runs: the clock keeps going.
        QTest::qWait(800);
        const int before = model->elapsed();
        QTest::qWait(500);
        QVERIFY(model->isLoading());
        // Elapsed must keep growing, so the superseded load's ending did not stop the newer clock.
        QVERIFY2(model->elapsed() > before, "the newer load's clock was stopped");
        // The superseded, cancelled load reports no error on the model.
        QCOMPARE(model->error(), std::optional<QString>());
        loaded(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        // Only the newer load's result is written: backup 5, with no error.
        QCOMPARE(model->resolvedTo(), std::optional<Date>(w.dateOf(5)));
    }
};

KESTRIX_APP_TEST(BackupChangesTest);

}  // namespace kestrix::apptest

#include "BackupChangesTest.moc"
