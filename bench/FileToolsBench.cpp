// The file tools at the sizes the brief names.
//
// FileHistory: versions() over 1,000 backups against a bare lstat loop over the same full paths.
// With the volume given a probe is one lstat; without it each backup's root is listed first to
// find its volume, as the file history screen asks.
//
// DeletedBetween: versions() of a file that the last 400 of the 1,000 backups no longer hold (the
// baseline) against the same call followed by what the screen works out from it: the deletion and
// the backup that first held each version.
//
// StorageTree: build() over 1,000,000 change records against one hash-map update per record (the
// least a fold of paths can do), with the records sorted by path as the store returns them and
// shuffled.
//
// NameSearch: one keystroke's search of 300,000 names in a backup's volume (NameIndex::find)
// against the plainest search there is: every full path, kept lower-cased, scanned for each word;
// both stop at the 51st match. NameWalk: building that index, against a bare walk of the volume.
//
// Treemap: layout() of 100,000 items against the stable sort of those items by weight, and
// layout() of 100,000 items against 10,000, which stays near 10 × (log ratio) for an O(n log n)
// layout and would be near 100 for a quadratic one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/FileTools/FileTimeline.h"
#include "KestrixKit/FileTools/NameIndex.h"
#include "KestrixKit/FileTools/StorageTree.h"
#include "KestrixKit/FileTools/Treemap.h"
#include "KestrixKit/Text/SearchWords.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBackups = 1000;
const std::string kVolume = "Macintosh HD - Data";
const std::string kLogical = "/Users/alex/Documents/Projects/2024/report.txt";
// Held by the first 600 backups only, in two versions (changed at backup 300).
const std::string kDeleted = "/Users/alex/Documents/Projects/2024/draft.txt";
constexpr int kDeletedAt = 600;

// 1,000 backup roots, each holding the file as a hard link to one copy, as backups keep an
// unchanged file. Removed when the program ends.
struct Backups {
    kestrix::test::TempDir folder;
    std::vector<std::string> roots;
    std::vector<std::string> paths;

    Backups() {
        const fs::path original = folder / "original.txt";
        std::ofstream(original) << "contents";
        const fs::path draft = folder / "draft.txt";
        std::ofstream(draft) << "draft";
        const fs::path redraft = folder / "redraft.txt";
        std::ofstream(redraft) << "second draft";
        for (int i = 0; i < kBackups; ++i) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2024-01-%02d-%06d", 1 + i / 100, i % 100 * 100);
            const fs::path root = folder / (std::string(stamp) + ".backup") / (std::string(stamp) + ".backup");
            const fs::path file = root / kVolume / kLogical.substr(1);
            fs::create_directories(file.parent_path());
            fs::create_hard_link(original, file);
            if (i < kDeletedAt) fs::create_hard_link(i < kDeletedAt / 2 ? draft : redraft, root / kVolume / kDeleted.substr(1));
            roots.push_back(root.string());
            paths.push_back(file.string());
        }
    }
};

const Backups& backups() {
    static Backups b;
    return b;
}

void FileHistory_baseline(benchmark::State& state) {
    const auto& b = backups();
    for (auto _ : state) {
        for (const auto& p : b.paths) {
            struct stat st;
            benchmark::DoNotOptimize(::lstat(p.c_str(), &st));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBackups);
}

void FileHistory_versionsWithVolume(benchmark::State& state) {
    const auto& b = backups();
    kestrix::FileHistoryScanner scanner;
    for (auto _ : state) benchmark::DoNotOptimize(scanner.versions(kLogical, kVolume, b.roots));
    state.SetItemsProcessed(state.iterations() * kBackups);
}

void FileHistory_versionsListingVolumes(benchmark::State& state) {
    const auto& b = backups();
    kestrix::FileHistoryScanner scanner;
    for (auto _ : state) benchmark::DoNotOptimize(scanner.versions(kLogical, std::nullopt, b.roots));
    state.SetItemsProcessed(state.iterations() * kBackups);
}

void DeletedBetween_baseline(benchmark::State& state) {
    const auto& b = backups();
    kestrix::FileHistoryScanner scanner;
    for (auto _ : state) benchmark::DoNotOptimize(scanner.versions(kDeleted, kVolume, b.roots));
    state.SetItemsProcessed(state.iterations() * kBackups);
}

void DeletedBetween_withOrigins(benchmark::State& state) {
    const auto& b = backups();
    kestrix::FileHistoryScanner scanner;
    for (auto _ : state) {
        const auto probes = scanner.versions(kDeleted, kVolume, b.roots);
        const auto deletion = kestrix::lastDeletion(probes);
        if (!deletion || deletion->firstWithout != static_cast<std::size_t>(kDeletedAt)) {
            state.SkipWithError("the deletion was not found where the fixture made it");
            break;
        }
        benchmark::DoNotOptimize(kestrix::firstHolders(probes));
    }
    state.SetItemsProcessed(state.iterations() * kBackups);
}

// ---- storage tree ------------------------------------------------------------------------------

std::vector<kestrix::ChangeRecord> records(bool sorted) {
    std::vector<kestrix::ChangeRecord> result;
    result.reserve(1'000'000);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> size(0, 10'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        // About 6 levels, 20 top folders, 50 per level below, files at the bottom.
        std::string path = "/Users/alex/f" + std::to_string(i % 20) + "/g" + std::to_string(i / 20 % 50) + "/h" +
                           std::to_string(i / 1000 % 50) + "/file-" + std::to_string(i) + ".dat";
        auto kind = static_cast<kestrix::ChangeKind>(i % 3);
        result.push_back(kestrix::ChangeRecord::make(std::nullopt, "bench", std::move(path), kind, false, size(random),
                                                     size(random) - 5'000'000, std::nullopt));
    }
    if (sorted) {
        std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    } else {
        std::shuffle(result.begin(), result.end(), random);
    }
    return result;
}

const std::vector<kestrix::ChangeRecord>& sortedRecords() {
    static const auto r = records(true);
    return r;
}

const std::vector<kestrix::ChangeRecord>& shuffledRecords() {
    static const auto r = records(false);
    return r;
}

void StorageTree_baseline(benchmark::State& state) {
    const auto& changes = sortedRecords();
    for (auto _ : state) {
        std::unordered_map<std::string, std::int64_t> sums;
        for (const auto& c : changes) sums[c.path] += c.sizeDelta.value_or(0);
        benchmark::DoNotOptimize(sums);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(changes.size()));
}

void StorageTree_buildSorted(benchmark::State& state) {
    const auto& changes = sortedRecords();
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::StorageTree::build(changes));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(changes.size()));
}

void StorageTree_buildShuffled(benchmark::State& state) {
    const auto& changes = shuffledRecords();
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::StorageTree::build(changes));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(changes.size()));
}

// ---- treemap -----------------------------------------------------------------------------------

std::vector<kestrix::TreemapItem> items(int n) {
    std::vector<kestrix::TreemapItem> result;
    result.reserve(static_cast<std::size_t>(n));
    std::mt19937 random(3);
    // Sizes spread over many orders of magnitude, as changed bytes are.
    std::lognormal_distribution<double> weight(10, 3);
    for (int i = 0; i < n; ++i) result.push_back({"id" + std::to_string(i), "item " + std::to_string(i), weight(random)});
    return result;
}

void Treemap_baseline(benchmark::State& state) {
    const auto input = items(100'000);
    for (auto _ : state) {
        std::vector<const kestrix::TreemapItem*> sorted;
        sorted.reserve(input.size());
        for (const auto& i : input) sorted.push_back(&i);
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->value > b->value; });
        benchmark::DoNotOptimize(sorted);
    }
}

void layout(benchmark::State& state, int n) {
    const auto input = items(n);
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::Treemap::layout(input, {0, 0, 1600, 1000}));
    state.SetItemsProcessed(state.iterations() * n);
}

void Treemap_layout10k(benchmark::State& state) { layout(state, 10'000); }
void Treemap_layout100k(benchmark::State& state) { layout(state, 100'000); }

// A volume of 300,000 empty files in folders of a few hundred, made once and kept between runs.
const std::string& nameVolume() {
    static const std::string root = [] {
        const auto dir = kestrix::test::TempDir::memoryBacked() / "kestrix-bench-names-300k";
        if (std::filesystem::exists(dir / ".done")) return dir.string();
        std::filesystem::remove_all(dir);
        const char* const folders[] = {"Documents", "Pictures", "Music", "Projects", "Library/Caches", "Desktop"};
        const char* const stems[] = {"report", "notes", "invoice", "photo", "draft", "final", "budget", "holiday"};
        const char* const extensions[] = {"pdf", "txt", "heic", "jpg", "docx", "md"};
        for (int i = 0; i < 300'000; ++i) {
            const auto folder = dir / ("Users/user" + std::to_string(i % 5)) / folders[i % 6] /
                                std::to_string(2015 + i % 10) / ("set " + std::to_string(i / 500 % 60));
            if (i % 500 < 50) std::filesystem::create_directories(folder);
            std::ofstream(folder / (std::string(stems[i / 7 % 8]) + "_" + std::to_string(i) + "." + extensions[i / 3 % 6]));
        }
        std::ofstream(dir / ".done");
        return dir.string();
    }();
    return root;
}

const char* const kNameQueries[] = {"report", "notes 2019", "invoice pdf", "user3 pictures", "holiday_12",
                                    "draft md", "budget 20", "photo_3999", "final docx", "set 7"};

void NameSearch_baseline(benchmark::State& state) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nameVolume())) {
        std::string path = entry.path().string().substr(nameVolume().size());
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
        paths.push_back(std::move(path));
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto words = kestrix::searchWords(kNameQueries[turn++ % std::size(kNameQueries)]);
        std::size_t found = 0;
        for (const auto& path : paths) {
            if (std::all_of(words.begin(), words.end(), [&](const auto& w) { return path.find(w) != std::string::npos; }))
                if (++found == 51) break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["names"] = static_cast<double>(paths.size());
}

void NameSearch_find(benchmark::State& state) {
    const auto index = kestrix::NameIndex::build(nameVolume());
    std::size_t turn = 0;
    for (auto _ : state) benchmark::DoNotOptimize(index.find(kNameQueries[turn++ % std::size(kNameQueries)], 51));
    state.counters["names"] = static_cast<double>(index.size());
}

// Walking the volume, against the standard library's walk of it (which neither sorts nor keeps).
void NameWalk_baseline(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t names = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(nameVolume()); it != decltype(it)(); ++it) ++names;
        benchmark::DoNotOptimize(names);
    }
}

void NameWalk_build(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::NameIndex::build(nameVolume()).size());
}

}  // namespace

BENCHMARK(NameWalk_baseline)->Name("NameWalk:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(NameWalk_build)->Name("NameWalk:build")->Unit(benchmark::kMillisecond);
BENCHMARK(NameSearch_baseline)->Name("NameSearch:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(NameSearch_find)->Name("NameSearch:find")->Unit(benchmark::kMillisecond);

BENCHMARK(FileHistory_baseline)->Name("FileHistory:baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(FileHistory_versionsWithVolume)->Name("FileHistory:versions (volume given)")->Unit(benchmark::kMicrosecond);
BENCHMARK(FileHistory_versionsListingVolumes)->Name("FileHistory:versions (volume listed)")->Unit(benchmark::kMicrosecond);

BENCHMARK(DeletedBetween_baseline)->Name("DeletedBetween:baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(DeletedBetween_withOrigins)->Name("DeletedBetween:versions + deleted between")->Unit(benchmark::kMicrosecond);

BENCHMARK(StorageTree_baseline)->Name("StorageTree:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(StorageTree_buildSorted)->Name("StorageTree:build (sorted records)")->Unit(benchmark::kMillisecond);
BENCHMARK(StorageTree_buildShuffled)->Name("StorageTree:build (shuffled records)")->Unit(benchmark::kMillisecond);

BENCHMARK(Treemap_baseline)->Name("Treemap:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Treemap_layout100k)->Name("Treemap:layout")->Unit(benchmark::kMillisecond);
BENCHMARK(Treemap_layout10k)->Name("TreemapScaling:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Treemap_layout100k)->Name("TreemapScaling:layout (10× the items)")->Unit(benchmark::kMillisecond);
