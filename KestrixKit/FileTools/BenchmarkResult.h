// One measured condition of the compare benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrix {

struct BenchmarkResult {
    std::string label;                   // the condition's name; its identity
    std::vector<std::string> arguments;  // compare arguments, without "compare" and the two paths
    double seconds = 0;                  // wall-clock time of the whole condition
    std::optional<std::int64_t> changeCount;  // changes decoded over all its pairs; none when not measured
    int pairsUsed = 0;
    std::optional<std::string> error;    // why the condition failed in whole or in part

    const std::string& id() const { return label; }
    bool succeeded() const { return !error; }
    double secondsPerPair() const { return pairsUsed > 0 ? seconds / pairsUsed : seconds; }

    friend bool operator==(const BenchmarkResult&, const BenchmarkResult&) = default;
};

}  // namespace kestrix
