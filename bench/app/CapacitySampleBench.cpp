// The UI thread's longest stall while the capacity card's samples are recorded: a cache that
// already holds a year of hourly samples, a new sample due every 50 ms (the model's clock moves an
// hour each time) and each followed by the read of thirty days and the forecast. The baseline is
// the same probe on an idle loop; the goal is an absolute one: below a 16 ms frame.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/CapacityModel.h"
#include "Kestrix/Support/DesktopServices.h"
#include "Kestrix/Support/QuietServices.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/DatabaseQueue.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Comparison/RowMapping.h"
#include "bench/app/StallProbe.h"

namespace {

using namespace std::chrono_literals;
using namespace kestrix;
using namespace kestrix::app;

const Date kStart = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};

TMSettings oneDestination() {
    TMDestination d;
    d.id = "D1";
    d.bytesUsed = 600'000'000'000;
    d.bytesAvailable = 400'000'000'000;
    d.snapshotDates.assign(40, kStart);
    TMSettings s;
    s.destinations.push_back(d);
    return s;
}

// A year of hourly samples, written in one transaction.
void fillYear(const std::string& path) {
    auto queue = KestrixDatabase::makeQueue(path);
    queue->write([](DatabaseQueue::Connection& c) {
        SQLite::Statement insert(c.database(),
                                 "INSERT INTO capacitySample (destinationID, sampledAt, bytesUsed, bytesAvailable, "
                                 "backupCount) VALUES ('D1', ?, ?, ?, 40)");
        for (int hour = 24 * 365; hour >= 1; --hour) {
            const Date at = kStart - std::chrono::hours(hour);
            insert.bind(1, RowMapping::encodeDate(at));
            insert.bind(2, static_cast<std::int64_t>(500'000'000'000 + hour * 1000));
            insert.bind(3, static_cast<std::int64_t>(400'000'000'000));
            insert.exec();
            insert.reset();
        }
    });
}

void CapacitySample_baseline(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(bench::longestStall([] { return false; }, 3s));
}

void CapacitySample_recording(benchmark::State& state) {
    QTemporaryDir folder;
    const std::string cache = folder.filePath(QStringLiteral("cache.sqlite")).toStdString();
    fillYear(cache);
    DesktopServices desktop;
    QuietServices platform(desktop);
    QThreadPool pool;
    AppModel model(Sources::world(folder.path().toStdString()), platform, pool);
    Date now = kStart;
    model.setClock([&] { return now; });
    model.setSettings(oneDestination());
    CapacityModel capacity(model, cache);
    int recorded = 0;
    QTimer due;
    due.setInterval(50);
    QObject::connect(&due, &QTimer::timeout, [&] {
        now += std::chrono::hours(1);
        capacity.sample();
        ++recorded;
    });
    for (auto _ : state) {
        due.start();
        state.SetIterationTime(bench::longestStall([] { return false; }, 3s));
        due.stop();
    }
    state.counters["samples"] = recorded;
}

}  // namespace

BENCHMARK(CapacitySample_baseline)->Name("CapacitySample:baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CapacitySample_recording)
    ->Name("CapacitySample:recording a sample every 50 ms")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
