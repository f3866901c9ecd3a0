// The runner against the bare system calls it wraps, on the same children.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"

// The parent's environment, handed to every child that posix_spawn starts.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// argv is taken by value, so the nullptr terminator goes onto a copy. posix_spawn does not search
// PATH, so the path must be absolute. A failed spawn aborts the whole run.
pid_t spawn(const char* path, std::vector<char*> argv, posix_spawn_file_actions_t* actions) {
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path, actions, nullptr, argv.data(), environ) != 0) std::abort();
    return pid;
}

void TrivialChild_baseline(benchmark::State& state) {
    for (auto _ : state) {
        // The first argv entry repeats the program path, as argv[0].
        pid_t pid = spawn("/bin/true", {const_cast<char*>("/bin/true")}, nullptr);
        int status;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}

// The same /bin/true child, started through the runner with no arguments, so the difference is the
// runner's own overhead.
void TrivialChild_run(benchmark::State& state) {
    kestrix::TMUtilRunner runner("/bin/true");
    for (auto _ : state) benchmark::DoNotOptimize(runner.run({}));
}

// 2^30 written as a string, for head's -c option.
constexpr const char* kGiB = "1073741824";

void StreamGiB_baseline(benchmark::State& state) {
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes stdout and the read end is closed, so the
        // parent is the only reader.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = spawn("/usr/bin/head", {const_cast<char*>("head"), const_cast<char*>("-c"), const_cast<char*>(kGiB),
                                            const_cast<char*>("/dev/zero")},
                          &actions);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must close its own write end, or read would never see end of file and the
        // loop would hang.
        close(fds[1]);
        std::string buffer;
        std::vector<char> chunk(1 << 16);
        ssize_t n;
        while ((n = read(fds[0], chunk.data(), chunk.size())) > 0) buffer.append(chunk.data(), static_cast<size_t>(n));
        close(fds[0]);
        int status;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(buffer.size());
    }
    // 2^30 bytes per iteration, so the result is reported as throughput.
    state.SetBytesProcessed(state.iterations() * (1LL << 30));
}

void StreamGiB_runRaw(benchmark::State& state) {
    kestrix::TMUtilRunner runner("/usr/bin/head");
    for (auto _ : state) {
        std::int64_t seen = 0;
        // The callback receives a count, and seen keeps only the last value passed.
        auto r = runner.runRaw({"-c", kGiB, "/dev/zero"}, 5s, [&](std::int64_t n) { seen = n; });
        benchmark::DoNotOptimize(r.standardOutput.size());
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(state.iterations() * (1LL << 30));
}

}  // namespace

BENCHMARK(TrivialChild_baseline)->Name("TrivialChild:baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(TrivialChild_run)->Name("TrivialChild:TMUtilRunner.run")->Unit(benchmark::kMicrosecond);
// Fixed at three iterations because each one moves a whole GiB.
BENCHMARK(StreamGiB_baseline)->Name("Stream1GiB:baseline")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StreamGiB_runRaw)->Name("Stream1GiB:TMUtilRunner.runRaw")->Unit(benchmark::kMillisecond)->Iterations(3);
