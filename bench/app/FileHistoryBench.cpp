// Tracing one file through 1,000 backups in the window: from "Trace" to the versions on screen
// (FileHistoryModel listing the backups through the world's tool, probing each, handing the
// results to the UI thread), against the core's versions() alone for the same file and world.
// The trace also reports how often its progress line changed (the shortest gap between two
// changes, in ms: at least ~100 is the goal) and the UI thread's longest stall during the trace,
// seen by the 1 ms timer probe of StallProbe (below 16 ms is the goal), beside the same probe's
// longest stall on an idle loop afterwards (what a busy machine alone costs).
//
// The world is built once per run by kestrix-sim; the traced file is the one, among the first
// files of the home folder, with the most versions.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/DesktopServices.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "bench/app/StallProbe.h"

namespace kestrix::app {
namespace {

constexpr int kBackups = 1000;

struct World {
    World() {
        root = dir.filePath(QStringLiteral("world"));
        QProcess sim;
        sim.start(QStringLiteral(KESTRIX_SIM),
                  {QStringLiteral("create"), root, QStringLiteral("--files"), QStringLiteral("20"), QStringLiteral("--backups"),
                   QString::number(kBackups), QStringLiteral("--end"), QStringLiteral("now")});
        if (!sim.waitForFinished(30 * 60 * 1000) || sim.exitCode() != 0) return;
        sources = Sources::world(root.toStdString());
        backups = sources.runner.backupPaths();
        // The file with the most versions among the first few of the home folder.
        std::size_t most = 0;
        QDirIterator files(root + QStringLiteral("/Users"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        for (int n = 0; n < 12 && files.hasNext(); ++n) {
            const std::string logical = files.next().mid(root.size()).toStdString();
            const auto spans = FileHistoryScanner::spans(scanner.versions(logical, std::nullopt, backups));
            if (spans.size() > most) {
                most = spans.size();
                path = logical;
            }
        }
    }
    bool ready() const { return backups.size() == kBackups && !path.empty(); }

    QTemporaryDir dir;
    QString root;
    Sources sources = Sources::world("/");
    std::vector<std::string> backups;
    FileHistoryScanner scanner;
    std::string path;
};

World& world() {
    static World instance;
    return instance;
}

// Starts a trace and runs the event loop until its results are in.
void traced(FileHistoryModel& model) {
    QEventLoop loop;
    QObject::connect(&model, &FileHistoryModel::changed, &loop, [&] {
        if (!model.progress()) loop.quit();
    });
    model.scan();
    loop.exec();
}

// The shared world, or none (the benchmark then skips) when kestrix-sim could not build it.
World* readyWorld(benchmark::State& state) {
    if (world().ready()) return &world();
    state.SkipWithError("kestrix-sim could not build the world");
    return nullptr;
}

void coreVersions(benchmark::State& state) {
    World* built = readyWorld(state);
    if (!built) return;
    World& w = *built;
    for (auto _ : state) benchmark::DoNotOptimize(w.scanner.versions(w.path, std::nullopt, w.backups));
}

void coreListingAndVersions(benchmark::State& state) {
    World* built = readyWorld(state);
    if (!built) return;
    World& w = *built;
    for (auto _ : state) benchmark::DoNotOptimize(w.scanner.versions(w.path, std::nullopt, w.sources.runner.backupPaths()));
}

void modelTrace(benchmark::State& state) {
    World* built = readyWorld(state);
    if (!built) return;
    World& w = *built;
    DesktopServices platform;
    QThreadPool pool;
    FileHistoryModel model(w.sources.runner, platform, pool);
    model.setLogicalPath(QString::fromStdString(w.path));
    // The section was shown a moment before the person typed the path and pressed Trace.
    model.prepare();
    pool.waitForDone();
    QCoreApplication::processEvents();

    // Progress lines as the screen would repaint them.
    QElapsedTimer clock;
    clock.start();
    std::optional<QString> shown;
    qint64 lastLine = -1, shortestGap = -1, lines = 0;
    QObject::connect(&model, &FileHistoryModel::changed, [&] {
        if (!model.progress() || model.progress() == shown) return;
        shown = model.progress();
        const qint64 now = clock.nsecsElapsed();
        if (lastLine >= 0 && (shortestGap < 0 || now - lastLine < shortestGap)) shortestGap = now - lastLine;
        lastLine = now;
        ++lines;
    });

    // Timed without the stall probe: its 1 ms timer would wake the UI thread a thousand times a
    // second, which no screen does, and the wake-ups compete with the trace for the two cores.
    std::size_t versions = 0;
    for (auto _ : state) {
        shown.reset();
        lastLine = -1;
        traced(model);
        versions = model.spans().size();
    }
    // The UI thread's longest stall over further traces, then the same probe on an idle loop for
    // as long as those took: what the machine alone costs.
    constexpr int probedTraces = 10;
    double traceStall = 0;
    QElapsedTimer probed;
    probed.start();
    for (int i = 0; i < probedTraces; ++i) {
        shown.reset();
        lastLine = -1;
        model.scan();
        // A scan runs exactly while its progress line is present.
        traceStall = std::max(traceStall, bench::longestStall([&] { return model.progress().has_value(); },
                                                              std::chrono::milliseconds(0)));
    }
    const double idleStall = bench::longestStall([] { return false; }, std::chrono::milliseconds(probed.elapsed()));
    if (model.error() || versions < 2) state.SkipWithError("the trace found no versions");
    state.counters["versions"] = static_cast<double>(versions);
    state.counters["progress_lines"] =
        static_cast<double>(lines) / static_cast<double>(state.iterations() + probedTraces);
    state.counters["shortest_progress_gap_ms"] = shortestGap < 0 ? -1 : static_cast<double>(shortestGap) / 1e6;
    state.counters["longest_stall_ms"] = traceStall * 1e3;
    state.counters["idle_loop_longest_stall_ms"] = idleStall * 1e3;
}

// A trace started before the section's own listing came back: nothing to probe ahead with.
void modelFirstTrace(benchmark::State& state) {
    World* built = readyWorld(state);
    if (!built) return;
    World& w = *built;
    DesktopServices platform;
    QThreadPool pool;
    std::size_t versions = 0;
    for (auto _ : state) {
        FileHistoryModel model(w.sources.runner, platform, pool);
        model.setLogicalPath(QString::fromStdString(w.path));
        traced(model);
        versions = model.spans().size();
    }
    if (versions < 2) state.SkipWithError("the trace found no versions");
}

BENCHMARK(coreVersions)->Name("file_history_1000:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(coreListingAndVersions)->Name("file_history_1000:core_listing_and_versions")->Unit(benchmark::kMillisecond);
BENCHMARK(modelTrace)->Name("file_history_1000:model_trace_to_results")->Unit(benchmark::kMillisecond);
BENCHMARK(modelFirstTrace)->Name("file_history_1000:model_first_trace_before_listing")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrix::app
