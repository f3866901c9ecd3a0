// The health analysis of a long destination history: 1,000 snapshot dates and 1,000 attempts.
// The baseline is the same analysis without attempts, so the ratios are what judging the attempts
// adds: for a history where about a tenth of the attempts failed, and for the worst case, where
// every attempt failed and each must be checked against every snapshot.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "KestrixKit/Insight/BackupHealth.h"

namespace {

using namespace std::chrono;

kestrix::TMDestination history(bool withAttempts) {
    kestrix::TMDestination destination;
    destination.id = "bench";
    destination.bytesUsed = 600'000'000'000;
    destination.bytesAvailable = 400'000'000'000;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> jitter(-600, 600);
    std::uniform_int_distribution<int> outcome(0, 9);
    auto date = kestrix::Date(seconds(1'700'000'000));
    for (int i = 0; i < 1000; ++i) {
        // Hourly backups with jitter and, now and then, a pause of a day.
        date += seconds(3600 + jitter(random)) + (i % 97 == 0 ? hours(24) : hours(0));
        const bool failed = outcome(random) == 0;
        if (withAttempts) destination.attemptDates.push_back(date - seconds(failed ? 2 * 3600 + 1 : 90));
        destination.snapshotDates.push_back(date);
    }
    std::sort(destination.attemptDates.begin(), destination.attemptDates.end());
    return destination;
}

void HealthAnalyze_baseline(benchmark::State& state) {
    const auto destination = history(false);
    const auto now = destination.snapshotDates.back() + hours(1);
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::BackupHealth::analyze(destination, now, 3600, 2.5));
}

void HealthAnalyze_allFailed(benchmark::State& state) {
    auto destination = history(false);
    const auto last = destination.snapshotDates.back();
    for (int i = 1; i <= 1000; ++i) destination.attemptDates.push_back(last + seconds(i));
    const auto now = last + hours(10);
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::BackupHealth::analyze(destination, now, 3600, 2.5));
}

void HealthAnalyze_analyze(benchmark::State& state) {
    const auto destination = history(true);
    const auto now = destination.snapshotDates.back() + hours(1);
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::BackupHealth::analyze(destination, now, 3600, 2.5));
}

}  // namespace

BENCHMARK(HealthAnalyze_baseline)->Name("HealthAnalyze:baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(HealthAnalyze_analyze)->Name("HealthAnalyze:BackupHealth.analyze")->Unit(benchmark::kMicrosecond);
BENCHMARK(HealthAnalyze_allFailed)->Name("HealthAnalyze:BackupHealth.analyze (all attempts failed)")->Unit(benchmark::kMicrosecond);
