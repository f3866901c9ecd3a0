/*
 * Times the backup tool's compare under several conditions and formats the timings as a report.
 * recentPairs picks the newest adjacent backup pairs, and everyNth deals them out round-robin so
 * that each condition gets its own disjoint share of similar age. measure runs one condition's
 * pairs through runBounded, summing decoded change counts and failures under a mutex. propertySets
 * and concurrency build their conditions and call measure once for each, in order. report turns
 * the results into text, scaling each against the fastest successful per-pair time.
 */
#include "KestrixKit/FileTools/CompareBenchmark.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "KestrixKit/Platform/BoundedRunner.h"

namespace kestrix::CompareBenchmark {

namespace {

// A result with no pairs, no time and no change count, so report prints only its label, an empty
// argument line, "0 pairs" and the note; required 3 and found 2 gives "Need at least 3 backup
// pairs; found 2.".
BenchmarkResult tooFew(const std::string& label, std::size_t required, std::size_t found) {
    return BenchmarkResult{label, {}, 0, std::nullopt, 0,
                           "Need at least " + std::to_string(required) + " backup pairs; found " + std::to_string(found) + "."};
}

// Positions k, k + step, k + 2·step, … of `pairs`.
std::vector<Pair> everyNth(const std::vector<Pair>& pairs, std::size_t k, std::size_t step) {
    // For 6 pairs with step 3, k=0 takes 0 and 3, k=1 takes 1 and 4, and k=2 takes 2 and 5.
    std::vector<Pair> taken;
    for (std::size_t i = k; i < pairs.size(); i += step) taken.push_back(pairs[i]);
    return taken;
}

// Formats up to two doubles into a fixed 128-byte buffer, which snprintf cuts short if needed;
// patterns with one conversion leave b unused.
std::string format(const char* pattern, double a, double b = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

}  // namespace

// A default-constructed runner supplies the path, so this is the executable such a runner would
// use.
std::string systemTool() { return TMUtilRunner().executable(); }

std::vector<Pair> recentPairs(const std::vector<std::string>& backups, std::size_t limit) {
    std::vector<Pair> pairs;
    if (backups.size() < 2) return pairs;
    // Walks from the newest end: for [A, B, C, D] and limit 2, i=3 gives (C, D) and i=2 gives (B,
    // C); the i >= 1 bound stops before i - 1 would go below zero.
    for (std::size_t i = backups.size() - 1; i >= 1 && pairs.size() < limit; --i) pairs.push_back({backups[i - 1], backups[i]});
    return pairs;
}

BenchmarkResult measure(const std::string& label, const CompareOptions& options, const std::vector<Pair>& pairs,
                        int concurrency, StopToken stop, const std::string& tool) {
    // The clock starts before any tool runs, so seconds covers the whole condition, including
    // waits for a free slot.
    const auto start = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::int64_t changes = 0;
    std::size_t failures = 0;
    // The next pair in list order starts as soon as one is done, so exactly `concurrency` tools run
    // at a time until the list runs out.
    runBounded(pairs.size(), static_cast<std::size_t>(std::max(concurrency, 1)), stop, [&](std::size_t i) {
        // Each task keeps its own count and flag and takes the lock only to add them, so the tool
        // runs themselves are not serialised.
        std::int64_t count = 0;
        bool failed = false;
        try {
            const TMUtilRunner runner(tool);
            // Only recognised change records are counted; changes that named no item are left out.
            count = static_cast<std::int64_t>(
                TMUtilCompare::compare(runner, pairs[i].from, pairs[i].to, options, "benchmark", {}, stop)
                    .changes.size());
        } catch (const Cancelled&) {
            return;  // the whole measurement is thrown away below
        } catch (const Error&) {
            // A failed pair adds 0 changes and one failure, and the remaining pairs still run.
            failed = true;
        }
        std::lock_guard lock(mutex);
        changes += count;
        failures += failed ? 1 : 0;
    });
    // Checked once every task has returned, so partial totals from a stopped run are thrown away
    // instead of reported.
    if (stop.stop_requested()) throw Cancelled();

    BenchmarkResult result;
    result.label = label;
    result.arguments = options.arguments();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Always set here, even to 0, so report prints a change line for every measured condition.
    result.changeCount = changes;
    // Failed pairs count too, so secondsPerPair divides by every pair given.
    result.pairsUsed = static_cast<int>(pairs.size());
    // With 4 pairs, 4 failures gives "All 4 comparisons failed." and 1 failure gives "1 of 4
    // failed.".
    if (failures > 0 && failures == pairs.size()) {
        result.error = "All " + std::to_string(failures) + " comparisons failed.";
    } else if (failures > 0) {
        result.error = std::to_string(failures) + " of " + std::to_string(pairs.size()) + " failed.";
    }
    return result;
}

std::vector<BenchmarkResult> propertySets(const std::vector<std::string>& backups, int pairsPerCondition, int depth,
                                          const Progress& progress, StopToken stop, const std::string& tool) {
    // Size alone has no preset, so its options are built by hand with the same depth.
    CompareOptions sizeOnly;
    sizeOnly.properties = {CompareOptions::Property::size};
    sizeOnly.depth = depth;
    const std::pair<std::string, CompareOptions> conditions[] = {
        {"size + mtime (-st)", CompareOptions::fast(depth)},
        {"tmutil default (-@gmstu)", CompareOptions::tmutilDefault(depth)},
        {"size only (-s)", sizeOnly},
    };
    constexpr std::size_t count = std::size(conditions);
    // Asks for three times pairsPerCondition pairs, with a negative count taken as 0; 5 per
    // condition over 20 backups takes the newest 15 pairs.
    const auto pairs = recentPairs(backups, count * static_cast<std::size_t>(std::max(pairsPerCondition, 0)));
    // Each condition needs at least one pair, so fewer pairs than conditions gives only the
    // explanatory result.
    if (pairs.size() < count) return {tooFew("property sets", count, pairs.size())};
    std::vector<BenchmarkResult> results;
    // Conditions run one after another in listed order, each with one comparison at a time.
    for (std::size_t k = 0; k < count; ++k) {
        const auto taken = everyNth(pairs, k, count);
        if (taken.empty()) continue;
        const auto& [label, options] = conditions[k];
        if (progress) progress(label + " over " + std::to_string(taken.size()) + " pairs");
        results.push_back(measure(label, options, taken, 1, stop, tool));
    }
    return results;
}

std::vector<BenchmarkResult> concurrency(const std::vector<std::string>& backups, std::vector<int> levels,
                                         int pairsPerLevel, const CompareOptions& options, const Progress& progress,
                                         StopToken stop, const std::string& tool) {
    // Largest level first; labels and pair shares follow this sorted order, not the order given.
    std::sort(levels.begin(), levels.end(), std::greater<>());
    const std::size_t count = levels.size();
    const auto pairs = recentPairs(backups, static_cast<std::size_t>(std::max(pairsPerLevel, 0)) * count);
    // Each level needs at least two pairs, so levels {1, 2, 4} need 6; an empty level list needs
    // none and gives an empty result.
    if (pairs.size() < 2 * count) return {tooFew("concurrency", 2 * count, pairs.size())};
    std::vector<BenchmarkResult> results;
    for (std::size_t k = 0; k < count; ++k) {
        const auto taken = everyNth(pairs, k, count);
        if (taken.empty()) continue;
        const std::string level = std::to_string(levels[k]);
        if (progress) progress("concurrency " + level + " over " + std::to_string(taken.size()) + " pairs");
        // The level goes to measure unchanged, which runs a level below 1 as 1 while the label
        // keeps the number given.
        results.push_back(measure("concurrency " + level, options, taken, levels[k], stop, tool));
    }
    return results;
}

std::string report(const std::vector<BenchmarkResult>& results) {
    std::string text =
        "Kestrix — compare benchmark\n"
        "\n"
        "Each condition ran against its own disjoint set of backup pairs, so every\n"
        "measurement starts from a cold cache. Reading a tree over SMB warms local\n"
        "metadata caches enough to swamp what is being measured, so conditions\n"
        "cannot share pairs.\n"
        "\n"
        "Caveat: backup pairs differ in how much actually changed, so these\n"
        "numbers are noisy. Compare per-pair figures, and treat small differences\n"
        "as inconclusive.\n"
        "\n";
    // The fastest per-pair time among results with no error and a positive time; partly failed
    // conditions are left out because their error is set.
    std::optional<double> fastest;
    for (const BenchmarkResult& r : results) {
        const double perPair = r.secondsPerPair();
        if (!r.error && perPair > 0 && (!fastest || perPair < *fastest)) fastest = perPair;
    }
    for (const BenchmarkResult& r : results) {
        text += r.label + "\n";
        text += "    tmutil compare ";
        for (std::size_t i = 0; i < r.arguments.size(); ++i) {
            if (i) text += ' ';
            text += r.arguments[i];
        }
        text += " …\n";
        text += "    " + std::to_string(r.pairsUsed) + " pair" + (r.pairsUsed == 1 ? "" : "s") + "\n";
        if (r.error) text += "    NOTE: " + *r.error + "\n";
        // Timing lines are skipped for results with no time, such as tooFew's.
        if (r.seconds > 0) {
            text += format("    %.1f s total  ·  %.2f s/pair", r.seconds, r.secondsPerPair());
            // 3.0 s/pair against a fastest of 1.5 prints "2.00× fastest"; results with an error
            // also get a ratio when a fastest exists.
            if (fastest) text += format("  ·  %.2f× fastest", r.secondsPerPair() / *fastest);
            text += "\n";
        }
        if (r.changeCount) text += "    " + std::to_string(*r.changeCount) + " changes detected\n";
        text += "\n";
    }
    return text;
}

}  // namespace kestrix::CompareBenchmark
