// A bar compared in the background: from the click on the timeline (the sheet as the timeline
// opens it: built on the first click and kept, closed, for the next) to its first painted rows, against the core's
// cache hit for the same bar (the backups listed, the nearest matched, its cached comparison and
// changes read: BackupChanges::nearest over an open cache).
//
// The world is made once by kestrix-sim (8 backups of 3000 files) and its cache filled by the
// application's background comparing, so the pair is stored exactly as it stores it.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/BackFillModel.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "Kestrix/Support/QuietServices.h"
#include "Kestrix/Support/DesktopServices.h"
#include "KestrixKit/Comparison/BackupChanges.h"
#include "KestrixKit/Platform/ChildProcess.h"

namespace kestrix::app {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds, asleep between events as the application's loop is: a
// loop that polls without waiting would take a core from the work it waits for. A timer wakes it
// now and then for conditions that change without an event.
template <typename Done>
void spinUntil(Done done) {
    QTimer wake;
    wake.start(10);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct PreCompared {
    PreCompared() : quiet(desktop) {
        root = dir.filePath(QStringLiteral("world")).toStdString();
        const auto made = ChildProcess::run(KESTRIX_SIM, {"create", root, "--files", "3000", "--backups", "8"}, 5s);
        if (made.exitCode != 0) {
            std::fprintf(stderr, "could not create the benchmark world: %s\n", made.err.c_str());
            std::abort();
        }
        Sources sources = Sources::world(root);
        sources.comparisonCache = dir.filePath(QStringLiteral("cache.sqlite")).toStdString();
        model = std::make_unique<AppModel>(sources, quiet, pool);
        model->refresh();
        spinUntil([&] { return !model->isRefreshing() && model->selectedDestination().has_value(); });
        quiet.setSetting(QString::fromLatin1(BackFillModel::settingKey), true);
        BackFillModel backFill(*model);
        spinUntil([&] { return backFill.state() == BackFillModel::State::idle && !backFill.jobBusy(); });
        destination = *model->selectedDestination();
    }

    QTemporaryDir dir;
    std::string root;
    DesktopServices desktop;
    QuietServices quiet;
    QThreadPool pool;
    std::unique_ptr<AppModel> model;
    TMDestination destination;
};

PreCompared& world() {
    static PreCompared instance;
    return instance;
}

void coreCacheHit(benchmark::State& state) {
    PreCompared& w = world();
    auto store = std::make_shared<BackupStore>(w.model->sources().comparisonCacheLocation());
    const DiffEngine engine(w.model->runner(), store, BackupChangesModel::batchSize);
    const Date bar = w.destination.snapshotDates.back();
    for (auto _ : state) {
        const auto result =
            BackupChanges::nearest(engine, *store, bar, BackupChanges::options(), BackupChangesModel::loadLimit);
        if (!result.comparison) state.SkipWithError("the bar was not compared in the background");
        benchmark::DoNotOptimize(result.changes.data());
    }
}

void clickToFirstRows(benchmark::State& state) {
    PreCompared& w = world();
    QWidget frame;
    auto* view = new TimelineView(*w.model, w.quiet, &frame);
    view->present(w.destination, *w.model->health());
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.show();
    const std::size_t bar = w.destination.snapshotDates.size() - 1;
    for (auto _ : state) {
        view->openChanges(bar);
        BackupChangesSheet* sheet = view->changesSheet();
        spinUntil([&] { return !sheet->model().isLoading(); });
        const QPixmap rows = sheet->list()->viewport()->grab();
        if (sheet->page() != QStringLiteral("results") || rows.isNull()) {
            state.SkipWithError("the sheet did not show the cached rows");
        }
        state.PauseTiming();
        sheet->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinUntil([&] { return view->changesSheet() == nullptr; });
        state.ResumeTiming();
    }
}

BENCHMARK(coreCacheHit)->Name("pre_compared_bar:baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(clickToFirstRows)->Name("pre_compared_bar:click_to_first_rows")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrix::app
