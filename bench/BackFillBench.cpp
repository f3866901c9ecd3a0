// Comparing every backup in the background: the back-fill of 30 consecutive pairs, two at a time,
// as the application runs it (the changes sheet's options, one engine per pair), against the same
// 30 pairs compared one after another by the command line ("kestrix-cli compare", one process a
// pair, the same options). Each iteration starts from an empty cache, so every pair is compared.
//
// The world is made once per run by kestrix-sim with 31 backups of KESTRIX_BENCH_BACKFILL_FILES
// files (3000 by default) in a temporary folder. The simulator is KESTRIX_SIM and the command line
// KESTRIX_CLI, or the ones built next to this benchmark.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KestrixKit/Comparison/BackupChanges.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Platform/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrix;
using namespace std::chrono_literals;

constexpr int kPairs = 30;

// A program built beside this benchmark, unless `variable` names another.
std::string builtProgram(const char* variable, const std::string& folder, const std::string& name) {
    if (const char* env = std::getenv(variable); env && *env) return env;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    return (fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / folder / name).string();
}

struct BackFillWorld {
    test::TempDir dir;
    std::string root = (dir / "world").string();
    std::vector<std::string> roots;

    BackFillWorld() {
        const char* files = std::getenv("KESTRIX_BENCH_BACKFILL_FILES");
        const auto made = ChildProcess::run(builtProgram("KESTRIX_SIM", "simulator", "kestrix-sim"),
                                            {"create", root, "--files", files && *files ? files : "3000", "--backups",
                                             std::to_string(kPairs + 1)},
                                            5s);
        if (made.exitCode != 0) {
            std::fprintf(stderr, "could not create the benchmark world: %s\n", made.err.c_str());
            std::abort();
        }
        roots = TMUtilRunner(tool()).backupPaths();
        if (roots.size() != kPairs + 1) {
            std::fprintf(stderr, "the benchmark world lists %zu backups\n", roots.size());
            std::abort();
        }
    }
    std::string tool() const { return root + TMUtilRunner::executablePath; }
    // An empty cache for one iteration.
    std::string freshCache() const {
        const std::string file = (dir / "cache.sqlite").string();
        KestrixDatabase::reset(file);
        return file;
    }
};

BackFillWorld& world() {
    static BackFillWorld w;
    return w;
}

void oneAfterAnotherByTheCommandLine(benchmark::State& state) {
    BackFillWorld& w = world();
    const std::string cli = builtProgram("KESTRIX_CLI", "kestrix_cli", "kestrix-cli");
    const std::string depth = std::to_string(BackupChanges::openingDepth);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string cache = w.freshCache();
        state.ResumeTiming();
        for (std::size_t i = 1; i < w.roots.size(); ++i) {
            const auto r = ChildProcess::run(cli, {"--root", w.root, "--db", cache, "compare", w.roots[i - 1], w.roots[i],
                                                   "--depth", depth},
                                             5s);
            if (r.exitCode != 0) {
                state.SkipWithError(("kestrix-cli compare failed: " + r.err).c_str());
                return;
            }
        }
    }
    state.counters["pairs"] = kPairs;
}

void backFillTwoAtATime(benchmark::State& state) {
    BackFillWorld& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_shared<BackupStore>(w.freshCache());
        const DiffEngine engine(TMUtilRunner(w.tool()), store, DiffEngine::defaultBatchSize);
        state.ResumeTiming();
        const auto compared = engine.backfillAdjacentPairs(static_cast<int>(state.range(0)), BackupChanges::options());
        if (compared.size() != kPairs) {
            state.SkipWithError("the back-fill left pairs out");
            return;
        }
    }
    state.counters["pairs"] = kPairs;
}

}  // namespace

BENCHMARK(oneAfterAnotherByTheCommandLine)
    ->Name("backfill_30_pairs:baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(backFillTwoAtATime)
    ->Name("backfill_30_pairs:concurrency_2")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
