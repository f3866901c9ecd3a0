// The UI thread while the compare screen's model runs a comparison of 200,000 changes and stores
// them: a 1 ms timer probes the event loop and the reported time is its longest stall beyond the
// 1 ms asked for (the goal: below a 16 ms frame). The baseline is the same probe on an idle loop.
// Counters: how often the progress line changed, the shortest time between two of the engine's
// reports reaching it, and the most CPU time the UI thread spent between two ticks (its own work,
// as opposed to waiting for a core on a loaded machine).
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Sheets/ChangesListModel.h"

namespace kestrix::app {
namespace {

constexpr int kChanges = 200000;

// A tool whose "compare" prints 200,000 added files.
struct BigComparison {
    BigComparison() {
        const std::string output = dir.filePath(QStringLiteral("compare.xml")).toStdString();
        {
            std::ofstream xml(output);
            xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Changes</key>\n<array>\n";
            for (int n = 0; n < kChanges; ++n) {
                xml << "<dict><key>AddedItem</key><dict><key>Path</key><string>" << to << "/Macintosh HD - Data/Users/u/P"
                    << n % 200 << "/file" << n << ".txt</string><key>Size</key><integer>" << 1000 + n
                    << "</integer></dict></dict>\n";
            }
            xml << "</array>\n</dict>\n</plist>\n";
        }
        tool = dir.filePath(QStringLiteral("tmutil"));
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\n[ \"$1\" = compare ] && exec cat '%1'\nexit 0\n")
                         .arg(QString::fromStdString(output))
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QTemporaryDir dir;
    QString tool;
    const std::string from = "/Volumes/.timemachine/X/2024-03-01-100000.backup/2024-03-01-100000.backup";
    const std::string to = "/Volumes/.timemachine/X/2024-03-02-100000.backup/2024-03-02-100000.backup";
};

// CPU time the calling thread has used, in nanoseconds.
qint64 threadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Probe {
    qint64 worst = 0;
    qint64 busiest = 0;
    qint64 shortestProgressGap = -1;
    int progressChanges = 0;
};

// Runs the event loop until `done` fires (or `duration` passes without it) with the probe on.
Probe probe(QObject* source, const char* done, std::chrono::milliseconds duration, const std::function<void()>& start) {
    QEventLoop loop;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = threadCpu();
    Probe result;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpu();
        result.worst = std::max(result.worst, now - last - 1'000'000);
        result.busiest = std::max(result.busiest, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    if (source) QObject::connect(source, done, &loop, SLOT(quit()));
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    clock.start();
    ticks.start();
    if (start) QTimer::singleShot(0, start);
    loop.exec();
    return result;
}

void idle(benchmark::State& state) {
    for (auto _ : state) {
        const Probe result = probe(nullptr, nullptr, std::chrono::seconds(6), {});
        state.SetIterationTime(static_cast<double>(result.worst) / 1e9);
        state.counters["longest_ui_busy_ms"] = static_cast<double>(result.busiest) / 1e6;
    }
}

void storing(benchmark::State& state) {
    BigComparison big;
    QTemporaryDir cacheDir;
    auto store = std::make_shared<BackupStore>(cacheDir.filePath(QStringLiteral("cache.sqlite")).toStdString());
    auto engine = std::make_shared<DiffEngine>(TMUtilRunner(big.tool.toStdString()), store, DiffModel::batchSize);
    QThreadPool pool;
    DiffModel model(pool, Sources::world(big.dir.path().toStdString()), engine, store);
    ChangesListModel rows(DiffModel::shownRows);
    QObject::connect(&model, &DiffModel::visibleChangesChanged, &rows,
                     [&] { rows.setChanges(model.sharedChanges(), model.visibleIndices()); });
    model.setFromPath(big.from);
    model.setToPath(big.to);
    Probe last;
    for (auto _ : state) {
        QElapsedTimer sinceChange;
        std::optional<QString> shown;
        Probe counts;
        auto connection = QObject::connect(&model, &DiffModel::changed, [&] {
            if (model.progressText() == shown) return;
            // The engine's reports only: the run's own first line and the clearing at its end
            // are not progress.
            const bool report = shown && model.progressText() && *shown != QStringLiteral("Comparing\u2026");
            shown = model.progressText();
            if (report && sinceChange.isValid()) {
                const qint64 gap = sinceChange.nsecsElapsed();
                if (counts.shortestProgressGap < 0 || gap < counts.shortestProgressGap) counts.shortestProgressGap = gap;
            }
            sinceChange.start();
            ++counts.progressChanges;
        });
        last = probe(&model, SIGNAL(runFinished()), std::chrono::minutes(5), [&] { model.run(false); });
        QObject::disconnect(connection);
        last.shortestProgressGap = counts.shortestProgressGap;
        state.counters["longest_ui_busy_ms"] = static_cast<double>(last.busiest) / 1e6;
        last.progressChanges = counts.progressChanges;
        if (!model.comparison() || model.comparison()->addedCount != kChanges || model.changes().size() != 20000) {
            state.SkipWithError("the comparison did not store every change");
        }
        state.SetIterationTime(static_cast<double>(last.worst) / 1e9);
    }
    state.counters["progress_changes"] = last.progressChanges;
    state.counters["shortest_progress_gap_ms"] = static_cast<double>(last.shortestProgressGap) / 1e6;
}

BENCHMARK(idle)->Name("compare_stall:baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(storing)
    ->Name("compare_stall:running and storing 200,000 changes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace kestrix::app
