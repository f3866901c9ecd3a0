// Turns a request to compare two backups into a stored, reusable Comparison: answered from the
// cache when an identical comparison finished before, otherwise run through the tool, decoded and
// stored in batches with progress reports. Also back-fills the cache for every pair of
// consecutive backups, several pairs at a time.
//
// The engine holds only its runner, store and batch size, so any number of its operations may run
// at once from any threads. Progress callbacks are called on the thread doing the work and must be
// thread-safe; a back-fill calls its callback from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

class BackfillCounters;

class DiffEngine {
public:
    // Records stored per transaction unless the owner chooses otherwise; a back-fill's pairs use it.
    static constexpr std::size_t defaultBatchSize = 500;

    // What one comparison reports while it runs.
    struct Running {
        std::int64_t bytesReceived = 0;  // tool output so far
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Decoding {
        friend bool operator==(const Decoding&, const Decoding&) = default;
    };
    struct Storing {
        std::int64_t done = 0;
        std::int64_t total = 0;
        friend bool operator==(const Storing&, const Storing&) = default;
    };
    struct Finished {
        Comparison comparison;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    using Progress = std::variant<Running, Decoding, Storing, Finished>;
    using ProgressCallback = std::function<void(const Progress&)>;

    struct BackfillProgress {
        std::int64_t completed = 0;
        std::int64_t total = 0;
        std::int64_t skipped = 0;
        std::int64_t failed = 0;
        std::string currentLabel;
        friend bool operator==(const BackfillProgress&, const BackfillProgress&) = default;
    };
    using BackfillCallback = std::function<void(const BackfillProgress&)>;

    struct AvailableBackup {
        std::string path;
        std::optional<Date> date;  // from the root's "<stamp>.backup" name
        friend bool operator==(const AvailableBackup&, const AvailableBackup&) = default;
    };

    DiffEngine(TMUtilRunner runner, std::shared_ptr<BackupStore> store, std::size_t batchSize);

    const TMUtilRunner& runner() const { return runner_; }
    const std::shared_ptr<BackupStore>& store() const { return store_; }
    std::size_t batchSize() const { return batchSize_; }

    // The backups in the listing's order; a failed listing is thrown.
    std::vector<AvailableBackup> availableBackups(StopToken stop = {}) const;

    // Compares the older backup root `from` with the newer `to`. With `useCache`, a comparison of
    // the pair with the same options that finished cleanly is returned without running the tool.
    // A run that fails or is cancelled is recorded as ended early ("Cancelled" for a cancellation)
    // with the batches stored so far, and the failure (or Cancelled) is thrown. When another run
    // of the same comparison begins meanwhile, that run owns the stored result and this one ends
    // with Cancelled without writing to it again.
    Comparison compare(const std::string& from, const std::string& to, const CompareOptions& options, bool useCache,
                       const ProgressCallback& progress = {}, StopToken stop = {}) const;

    // The `toPath` of a backup compared with the disk as it is now.
    static constexpr std::string_view liveSource = "/";

    // Compares the backup root `from` with the disk as it is now, stored as the pair (from,
    // liveSource) and dated when it ran. The disk keeps changing, so with `useCache` a stored
    // result is used only while no backup is newer than it: one that began before
    // `newestBackup` ran is run again. The tool names the disk's items by where this process
    // reaches them; `diskRoot` (the disk's "/" as such a path, "" for "/") is taken off, so they
    // read as paths on the disk. Failures, cancellation and progress as compare().
    Comparison compareWithSource(const std::string& from, const std::string& diskRoot, const CompareOptions& options,
                                 bool useCache, std::optional<Date> newestBackup,
                                 const ProgressCallback& progress = {}, StopToken stop = {}) const;

    // Compares every pair of consecutive backups not yet cached, newest pair first, at most
    // max(concurrency, 1) at once, each with its own runner and engine. Returns the comparisons in
    // the order they ended; failed pairs are counted, never thrown. Stopping cancels the running
    // pairs (they end early) and starts no more; the pairs that finished are returned.
    std::vector<Comparison> backfillAdjacentPairs(int concurrency, const CompareOptions& options,
                                                  const BackfillCallback& progress = {},
                                                  StopToken stop = {}) const;

private:
    using RunTool = std::function<std::vector<ChangeRecord>(const std::string& comparisonID,
                                                            const TMUtilRunner::OnBytes& onBytes, StopToken stop)>;
    // Begins `header`'s comparison, runs the tool through `tool`, stores its records in batches and
    // finishes it; a failure or a stop is recorded as the comparison's early end and thrown.
    Comparison runAndStore(const Comparison& header, const RunTool& tool, const ProgressCallback& progress,
                           StopToken stop) const;

    // One pair of a back-fill: served from the cache or compared, counted and reported; none when
    // the comparison failed or was stopped (the store records it as ended early).
    std::optional<Comparison> backfillPair(const std::string& olderPath, const std::string& newerPath,
                                           const CompareOptions& options, BackfillCounters& counters,
                                           const BackfillCallback& progress, StopToken stop) const;

    TMUtilRunner runner_;
    std::shared_ptr<BackupStore> store_;
    std::size_t batchSize_;
};

// The shared tally of one back-fill; increments are serialised, each returning the values right
// after it.
class BackfillCounters {
public:
    explicit BackfillCounters(std::int64_t total) : total_(total) {}
    DiffEngine::BackfillProgress record(bool skipped, bool failed, std::string label);

private:
    std::mutex mutex_;
    const std::int64_t total_;
    std::int64_t completed_ = 0;
    std::int64_t skipped_ = 0;
    std::int64_t failed_ = 0;
};

}  // namespace kestrix
