// Opening the backup changes sheet on a pair compared before, with 20,000 stored changes: from
// the click (the sheet made and shown) to its first painted rows, against the core's own cache
// hit for the same pair (the engine's cached compare and the 20,000 changes read back).
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "Kestrix/Support/DesktopServices.h"
#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/CompareOptions.h"

namespace kestrix::app {
namespace {

constexpr int kChanges = 20000;

// A machine whose tool lists two backups, and a cache holding their comparison.
struct CachedPair {
    // Builds a fake tool and a cache that already holds the finished comparison of its two
    // backups.
    CachedPair() {
        // Two backup dates one hour apart.
        const Date older = Date(std::chrono::seconds(1'700'000'000));
        const Date newer = older + std::chrono::hours(1);
        // Each root has the form /Volumes/.timemachine/<id>/<stamp>.backup/<stamp>.backup, where
        // the stamp comes from BackupPath::formatStamp.
        auto root = [](Date date) {
            const std::string stamp = BackupPath::formatStamp(date);
            return "/Volumes/.timemachine/0A1B2C3D-0000-4000-8000-000000000001/" + stamp + ".backup/" + stamp + ".backup";
        };
        from = root(older);
        to = root(newer);
        target = newer;
        // The script sits at usr/bin/tmutil inside the temporary folder. That same folder is the
        // root passed to Sources::world in sheetFirstRows.
        const QString tool = dir.filePath(QStringLiteral("usr/bin/tmutil"));
        QDir().mkpath(QFileInfo(tool).path());
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        // For "listbackups" the script prints from and to, one per line; for any other command it
        // prints nothing.
        script.write(QStringLiteral("#!/bin/sh\n[ \"$1\" = listbackups ] && printf '%1\\n%2\\n'\n")
                         .arg(QString::fromStdString(from), QString::fromStdString(to))
                         .toUtf8());
        script.close();
        // The script is made executable for its owner, so the runner can start it.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        store = std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString());
        engine = std::make_shared<DiffEngine>(TMUtilRunner(tool.toStdString()), store, 500);
        // Stored under the key of CompareOptions::fast(4), the same options coreCacheHit passes to
        // compare, so that lookup matches this row.
        const Comparison c = Comparison::make(from, to, older, newer, 4, CompareOptions::fast(4).cacheKey(),
                                              std::chrono::system_clock::now());
        store->beginComparison(c);
        std::vector<ChangeRecord> records;
        for (int n = 0; n < kChanges; ++n) {
            // Paths are spread over 40 project folders, and every third change is modified while
            // the rest are added. For example, n=5 gives p5/file5.txt, added, with size 1005.
            records.push_back(ChangeRecord::make(std::nullopt, c.id,
                                                 "/Users/u/Projects/p" + std::to_string(n % 40) + "/file" + std::to_string(n) + ".txt",
                                                 n % 3 == 0 ? ChangeKind::modified : ChangeKind::added, false, 1000 + n, 10,
                                                 std::vector<std::string>{"size", "mtime"}));
        }
        // All 20,000 records go in one append, then the comparison is marked finished.
        store->appendChanges(records, c.id);
        store->finishComparison(c.id, std::nullopt);
    }

    // Declared before store, so it is destroyed after it: the cache is closed before the folder is
    // removed.
    QTemporaryDir dir;
    std::string from, to;
    Date target;
    std::shared_ptr<BackupStore> store;
    std::shared_ptr<DiffEngine> engine;
};

// Built once, on first use, and shared by both benchmarks.
CachedPair& pair() {
    static CachedPair instance;
    return instance;
}

void coreCacheHit(benchmark::State& state) {
    CachedPair& p = pair();
    for (auto _ : state) {
        const Comparison c = p.engine->compare(p.from, p.to, CompareOptions::fast(4), true);
        auto changes = p.store->changes(c.id, std::nullopt, std::nullopt, BackupChangesModel::loadLimit, 0);
        // Fails the run unless every stored change came back within loadLimit.
        if (changes.size() != kChanges) state.SkipWithError("the cached pair lost its changes");
        benchmark::DoNotOptimize(changes.data());
    }
}

void sheetFirstRows(benchmark::State& state) {
    CachedPair& p = pair();
    DesktopServices platform;
    QThreadPool pool;
    AppModel model(Sources::world(p.dir.path().toStdString()), platform, pool);
    // Full disk access is set to granted.
    model.setFdaStatus(FDAStatus::granted);
    for (auto _ : state) {
        // A new sheet each iteration, so every iteration measures an open from scratch.
        BackupChangesSheet sheet(p.target, std::make_unique<BackupChangesModel>(pool, p.engine, p.store), model, platform);
        // The sheet is shown and painted without appearing on screen.
        sheet.setAttribute(Qt::WA_DontShowOnScreen);
        QEventLoop wait;
        // Connected before show, so a load that finishes during show is not missed. The loop only
        // waits if loading is still under way.
        QObject::connect(&sheet.model(), &BackupChangesModel::loadFinished, &wait, &QEventLoop::quit);
        sheet.show();
        if (sheet.model().isLoading()) wait.exec();
        // Grabbing the viewport forces the rows to be painted, which is where the timing ends.
        const QPixmap rows = sheet.list()->viewport()->grab();
        // The list must hold exactly shownRows rows, and the grab must have produced an image.
        if (sheet.rows().rowCount() != static_cast<int>(BackupChangesModel::shownRows) || rows.isNull()) {
            state.SkipWithError("the sheet did not show the cached rows");
        }
        // The sheet is closed before it is destroyed at the end of the iteration.
        sheet.reject();
    }
}

BENCHMARK(coreCacheHit)->Name("changes_sheet_open:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(sheetFirstRows)->Name("changes_sheet_open:click_to_first_rows")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrix::app
