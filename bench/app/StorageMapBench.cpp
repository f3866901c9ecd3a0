// The storage map of a comparison with 200,000 changes.
//
// storage_map_paint: one repaint of the map of a folder with 20,000 items of varied sizes, 800 ×
// 500 points, against the baseline of a QPainter filling only the visible tiles' rectangles with
// their colours in an image of the same size. "repaint" is what an expose or a tooltip costs
// (the painted tiles are kept); "after a new layout" paints every tile, border and text again, as
// after opening a folder, a resize or a new selection.
//
// storage_map_stall: the UI thread's longest stall while the whole comparison is read from the
// store and its tree is built (a 1 ms timer probes the event loop), against the same probe on an
// idle loop. The build runs on the pool; the goal is an absolute one: below a 16 ms frame.
// "closing the map" is the time the UI thread spends destroying the model of a built map, as when
// the sheet closes; the tree itself is freed on the pool.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

#include "Kestrix/Sheets/TreemapModel.h"
#include "Kestrix/Sheets/TreemapView.h"
#include "bench/app/StallProbe.h"

namespace kestrix::app {
namespace {

constexpr int changeCount = 200'000;
constexpr int flatFolderItems = 20'000;
const std::string flatFolder = "/Users/u0/Downloads";

// A cache holding one finished comparison of 200,000 changes: a flat folder of 20,000 items whose
// sizes fall off like a power law, the rest spread over four homes three folders deep.
struct Fixture {
    Fixture() : store(std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString())) {
        const Comparison c = Comparison::make("/b/1", "/b/2", std::nullopt, std::nullopt, 0, "bench", Date{});
        store->beginComparison(c);
        std::vector<ChangeRecord> changes;
        changes.reserve(changeCount);
        for (int i = 0; i < changeCount; ++i) {
            std::string path;
            std::int64_t size;
            if (i < flatFolderItems) {
                path = flatFolder + "/file" + std::to_string(i);
                size = 4'000'000'000 / (i + 1) + i % 97;
            } else {
                path = "/Users/u" + std::to_string(i % 4) + "/d" + std::to_string(i % 50) + "/s" + std::to_string(i % 20) +
                       "/f" + std::to_string(i);
                size = 1000 + (i * 7919) % 5'000'000;
            }
            const auto kind = i % 5 == 0 ? ChangeKind::removed : ChangeKind::added;
            changes.push_back(ChangeRecord::make(std::nullopt, c.id, path, kind, false, size, std::nullopt, std::nullopt));
        }
        store->appendChanges(changes, c.id);
        store->finishComparison(c.id, std::nullopt);
        id = QString::fromStdString(c.id);
    }
    QTemporaryDir dir;
    std::shared_ptr<BackupStore> store;
    QString id;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void waitUntilLoaded(const TreemapModel& model) {
    while (model.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A map of the flat folder, laid out at 800 × 500.
struct Shown {
    Shown() : model(pool, fixture().store), view(model) {
        model.select(fixture().id);
        waitUntilLoaded(model);
        model.open(flatFolder);
        view.resize(800, 500);
        view.relayout();
        canvas = QImage(view.size(), QImage::Format_ARGB32_Premultiplied);
    }
    QThreadPool pool;
    TreemapModel model;
    TreemapView view;
    QImage canvas;
};

void paintBaseline(benchmark::State& state) {
    Shown shown;
    for (auto _ : state) {
        QPainter painter(&shown.canvas);
        for (const auto& tile : shown.view.tiles()) {
            const auto& r = tile.tile.rect;
            painter.fillRect(QRectF(r.x, r.y, r.width, r.height), tile.fill());
        }
        painter.end();
        benchmark::DoNotOptimize(shown.canvas.constBits());
    }
    state.counters["tiles"] = static_cast<double>(shown.view.tiles().size());
}

void paintRepaint(benchmark::State& state) {
    Shown shown;
    shown.view.render(&shown.canvas);
    for (auto _ : state) {
        shown.view.render(&shown.canvas);
        benchmark::DoNotOptimize(shown.canvas.constBits());
    }
}

void paintAfterLayout(benchmark::State& state) {
    Shown shown;
    for (auto _ : state) {
        QPainter painter(&shown.canvas);
        shown.view.paintTiles(painter);
        painter.end();
        benchmark::DoNotOptimize(shown.canvas.constBits());
    }
}

void stallBaseline(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(bench::longestStall([] { return false; }, std::chrono::seconds(2)));
}

void stallWhileBuilding(benchmark::State& state) {
    fixture();
    QThreadPool pool;
    for (auto _ : state) {
        TreemapModel model(pool, fixture().store);
        QElapsedTimer took;
        took.start();
        model.select(fixture().id);
        state.SetIterationTime(bench::longestStall([&] { return model.isLoading(); }, std::chrono::milliseconds(0)));
        state.counters["build_ms"] = static_cast<double>(took.elapsed());
        if (!model.tree() || model.tree()->root().changeCount != changeCount) state.SkipWithError("the tree is incomplete");
    }
}

void stallWhileClosing(benchmark::State& state) {
    fixture();
    QThreadPool pool;
    for (auto _ : state) {
        auto model = std::make_unique<TreemapModel>(pool, fixture().store);
        model->select(fixture().id);
        waitUntilLoaded(*model);
        if (!model->tree()) state.SkipWithError("no tree was built");
        QElapsedTimer took;
        took.start();
        model.reset();
        state.SetIterationTime(static_cast<double>(took.nsecsElapsed()) / 1e9);
        pool.waitForDone();
    }
}

BENCHMARK(paintBaseline)->Name("storage_map_paint:baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(paintRepaint)->Name("storage_map_paint:repaint")->Unit(benchmark::kMicrosecond);
BENCHMARK(paintAfterLayout)->Name("storage_map_paint:after a new layout")->Unit(benchmark::kMicrosecond);
BENCHMARK(stallBaseline)->Name("storage_map_stall:baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(stallWhileBuilding)
    ->Name("storage_map_stall:reading and building 200,000 changes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(stallWhileClosing)
    ->Name("storage_map_stall:closing the map of 200,000 changes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace kestrix::app
