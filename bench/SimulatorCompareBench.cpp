// kestrix-sim's "compare" of two consecutive backups against a bare lstat walk of both trees.
//
// The world is built once per run in a temporary folder (KESTRIX_BENCH_SIM_FILES files, 20000 by
// default), or an existing world is used when KESTRIX_BENCH_SIM_WORLD names one. The simulator is
// KESTRIX_SIM, or the one built next to this benchmark.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes KESTRIX_SIM when it is set and not empty; otherwise goes two folders up from this
// benchmark's own executable, so a binary at build/bench/x yields build/simulator/kestrix-sim. If
// /proc/self/exe cannot be read, the bare name is returned. readlink does not add a terminating
// NUL, so the string is built from the returned length n.
std::string simulator() {
    if (const char* env = std::getenv("KESTRIX_SIM"); env && *env) return env;
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kestrix-sim";
    return (fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "simulator" /
            "kestrix-sim")
        .string();
}

// The world's root and the last two backup roots its own tmutil lists: the second-to-last line
// becomes older and the last becomes newer.
struct BenchWorld {
    std::string root;
    std::string older;
    std::string newer;
    // Empty when KESTRIX_BENCH_SIM_WORLD names an existing world; otherwise it holds the temporary
    // folder for the whole run.
    std::optional<kestrix::test::TempDir> owned;  // the world made for this run

    BenchWorld() {
        if (const char* env = std::getenv("KESTRIX_BENCH_SIM_WORLD"); env && *env) {
            root = env;
        } else {
            owned.emplace();
            root = (owned->path() / "world").string();
            const char* files = std::getenv("KESTRIX_BENCH_SIM_FILES");
            // Three backups are asked for so that the listing below finds at least two.
            auto r = kestrix::ChildProcess::run(
                simulator(), {"create", root, "--files", files && *files ? files : "20000", "--backups", "3"}, 5s);
            if (r.exitCode != 0) {
                std::fprintf(stderr, "could not create the benchmark world: %s\n", r.err.c_str());
                std::abort();
            }
        }
        // The world's own tmutil is run, not the system's, and it prints one backup root per line.
        // Empty lines are dropped.
        auto listed = kestrix::ChildProcess::run(root + "/usr/bin/tmutil", {"listbackups", "-m"}, 5s);
        std::vector<std::string> roots;
        std::istringstream in(listed.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) roots.push_back(line);
        }
        if (roots.size() < 2) {
            std::fprintf(stderr, "the benchmark world has fewer than two backups\n");
            std::abort();
        }
        older = roots[roots.size() - 2];
        newer = roots.back();
    }
};

// A function-local static, so the world is built by the first benchmark that asks for it and then
// shared by all three.
BenchWorld& world() {
    static BenchWorld w;
    return w;
}

// Reads every folder and lstats every entry, as any tree walk must.
std::int64_t walk(int folder) {
    std::int64_t count = 0;
    DIR* dir = ::fdopendir(folder);
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir)) {
        // Skips "." and "..", which would otherwise loop back into this folder or climb to its
        // parent.
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
        struct stat st;
        // Entries that lstat cannot read are neither counted nor descended into.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++count;
        if (S_ISDIR(st.st_mode)) {
            // fdopendir in the recursive call takes this descriptor, and that call's closedir
            // releases it.
            int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) count += walk(child);
        }
    }
    ::closedir(dir);
    // The count includes folders as well as files, but not the starting folder.
    return count;
}

std::int64_t walkTree(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : walk(fd);
}

void SimulatorCompare_baseline(benchmark::State& state) {
    BenchWorld& w = world();
    std::int64_t items = 0;
    for (auto _ : state) {
        // Sums the entries of both trees. The counter reports the value from the final iteration.
        items = walkTree(w.older) + walkTree(w.newer);
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(items);
}

// Builds "compare -X", then the extra letters, then both roots. For example, the fast variant runs
// "compare -X -st older newer".
void runCompare(benchmark::State& state, const std::vector<std::string>& letters) {
    BenchWorld& w = world();
    std::vector<std::string> args = {"compare", "-X"};
    args.insert(args.end(), letters.begin(), letters.end());
    args.push_back(w.older);
    args.push_back(w.newer);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = kestrix::ChildProcess::run(w.root + "/usr/bin/tmutil", args, 5s);
        if (r.exitCode != 0) {
            // After SkipWithError the loop must be left at once, so the benchmark breaks.
            state.SkipWithError("compare failed");
            break;
        }
        bytes = r.out.size();
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

void SimulatorCompare_default(benchmark::State& state) { runCompare(state, {}); }
void SimulatorCompare_fast(benchmark::State& state) { runCompare(state, {"-st"}); }

}  // namespace

// Real time is measured because the work happens in child processes and the kernel, and this
// process's CPU time would miss it.
BENCHMARK(SimulatorCompare_baseline)->Name("SimulatorCompare:baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SimulatorCompare_default)->Name("SimulatorCompare:compare -X")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SimulatorCompare_fast)->Name("SimulatorCompare:compare -X -st")->Unit(benchmark::kMillisecond)->UseRealTime();
