// How long the backup tool's compare takes under different choices: which file properties are
// compared, and how many comparisons run at once.
//
// Reading a backup tree warms the system's metadata caches, which would flatter every later run
// over the same backups, so every condition is timed on its own disjoint set of backup pairs,
// interleaved so that each condition gets pairs of similar age.
//
// Each comparison runs through a runner of its own for `tool` (the system's backup tool unless a
// test names another). A stop request ends the running tools and throws Cancelled once every
// comparison has returned.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/FileTools/BenchmarkResult.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix::CompareBenchmark {

struct Pair {
    std::string from;  // the older backup root
    std::string to;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// Called with a line describing the condition about to be measured, on the benchmark's thread.
using Progress = std::function<void(const std::string&)>;

// The system's backup tool, resolved under the system root.
std::string systemTool();

// The last `limit` adjacent pairs of `backups` (oldest first), newest pair first.
std::vector<Pair> recentPairs(const std::vector<std::string>& backups, std::size_t limit);

// Size + mtime, the tool's default set and size only, each over its own `pairsPerCondition`
// recent pairs, one comparison at a time. Fewer than 3 pairs give a single explanatory result.
std::vector<BenchmarkResult> propertySets(const std::vector<std::string>& backups, int pairsPerCondition, int depth,
                                          const Progress& progress = {}, StopToken stop = {},
                                          const std::string& tool = systemTool());

// Each concurrency level (largest first) over its own `pairsPerLevel` recent pairs. Fewer than
// 2 pairs per level give a single explanatory result.
std::vector<BenchmarkResult> concurrency(const std::vector<std::string>& backups, std::vector<int> levels,
                                         int pairsPerLevel, const CompareOptions& options,
                                         const Progress& progress = {}, StopToken stop = {},
                                         const std::string& tool = systemTool());

// Compares every pair, at most `concurrency` at once (below 1 counts as 1), started in list order.
BenchmarkResult measure(const std::string& label, const CompareOptions& options, const std::vector<Pair>& pairs,
                        int concurrency, StopToken stop = {}, const std::string& tool = systemTool());

// The text of "benchmark.txt".
std::string report(const std::vector<BenchmarkResult>& results);

}  // namespace kestrix::CompareBenchmark
