// A comparison cache holding many stored paths, for the benchmarks of searching it: filled once
// and kept between runs (a ".done" file beside it says it is whole), as filling it takes a while.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "tests/support/TempDir.h"

namespace kestrix::bench {

// Where such a cache named `stem` lives: in memory when the machine has it, and named after the
// newest migration, so a new schema fills a file of its own rather than measuring an old one.
inline std::string searchCachePath(const std::string& stem) {
    return (test::TempDir::memoryBacked() /
            (stem + "-" + std::string(KestrixDatabase::migrations().back().name) + ".sqlite"))
        .string();
}

// Unless already done: `comparisons` finished comparisons, the c-th with the header `header(c)`,
// each of `perComparison` changes made by `change(random, i, comparisonID)` from one generator
// seeded with `seed`.
inline void fillSearchCache(const std::string& path, int comparisons, int perComparison, unsigned seed,
                            const std::function<Comparison(int)>& header,
                            const std::function<ChangeRecord(std::mt19937&, int, const std::string&)>& change) {
    if (std::filesystem::exists(path + ".done")) return;
    KestrixDatabase::reset(path);
    BackupStore store(path);
    std::mt19937 random(seed);
    for (int c = 0; c < comparisons; ++c) {
        const Comparison h = header(c);
        store.beginComparison(h);
        std::vector<ChangeRecord> batch;
        for (int i = 0; i < perComparison; ++i) {
            batch.push_back(change(random, i, h.id));
            if (batch.size() == 10'000) {
                store.appendChanges(batch, h.id);
                batch.clear();
            }
        }
        store.appendChanges(batch, h.id);
        store.finishComparison(h.id, std::nullopt);
    }
    std::ofstream(path + ".done") << "1";
}

}  // namespace kestrix::bench
