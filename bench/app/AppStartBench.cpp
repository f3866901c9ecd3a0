// Start to the first painted overview on the demo world, against a minimal Qt Widgets program's
// start to its first paint. Both are whole processes, started the same way; each prints a line
// once it has painted, and the time is taken from the start to that line (not to the exit).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "KestrixKit/Platform/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// The demo world, made once.
const std::string& demoWorld() {
    static QTemporaryDir folder;
    static const std::string root = [] {
        const std::string world = folder.filePath(QStringLiteral("world")).toStdString();
        auto r = kestrix::ChildProcess::run(KESTRIX_SIM, {"create", world, "--end", "now", "--helper", "installed"}, 5s);
        if (r.exitCode != 0) std::abort();
        return world;
    }();
    return root;
}

void runToFirstPaint(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> painted;
        auto r = kestrix::ChildProcess::run(program, arguments, 5s, [&](std::int64_t) {
            if (!painted) painted = std::chrono::steady_clock::now();
        });
        if (r.exitCode != 0 || !painted) {
            state.SkipWithError(("the program failed: " + r.err).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*painted - start).count());
    }
}

void AppStart_baseline(benchmark::State& state) { runToFirstPaint(state, MINIMAL_QT_WINDOW, {}); }

void AppStart_kestrix(benchmark::State& state) {
    runToFirstPaint(state, KESTRIX_APP, {"--root", demoWorld(), "--exit-after-first-paint"});
}

}  // namespace

BENCHMARK(AppStart_baseline)->Name("AppStart:baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(AppStart_kestrix)->Name("AppStart:kestrix to the painted overview")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
