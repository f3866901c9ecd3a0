/*
 * Runs comparisons for DiffEngine. A request is answered from the store's completed comparisons
 * when allowed; otherwise it is begun in the store, run through the tool via a RunTool callback,
 * stored in batches of batchSize_ records and finished, reporting Running, Decoding, Storing and
 * Finished along the way. The RunToken from beginComparison goes with every store write of that
 * run, and any std::exception after the begin is recorded as the early end and rethrown. A
 * back-fill lists the roots, pairs neighbours newest first and runs the pairs through runBounded,
 * tallying them in shared BackfillCounters.
 */
#include "KestrixKit/Comparison/DiffEngine.h"

#include <algorithm>
#include <span>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "KestrixKit/Platform/BoundedRunner.h"

namespace kestrix {

namespace {

void report(const DiffEngine::ProgressCallback& progress, const DiffEngine::Progress& p) {
    // An empty std::function means no callback was given, so it is skipped.
    if (progress) progress(p);
}

std::vector<DiffEngine::AvailableBackup> withDates(const std::vector<std::string>& roots) {
    std::vector<DiffEngine::AvailableBackup> out;
    out.reserve(roots.size());
    // Each root keeps its listing position; its date is whatever BackupPath::timestampOfRoot
    // derives from the root.
    for (const auto& r : roots) out.push_back({r, BackupPath::timestampOfRoot(r)});
    return out;
}

// Every pair of consecutive roots as (older, newer), the newest pair first.
std::vector<std::pair<std::string, std::string>> adjacentPairsNewestFirst(const std::vector<std::string>& roots) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // i counts down from the root count to 2: roots A, B, C yield (B, C) and then (A, B). With
    // fewer than two roots the loop never runs, and stopping at 2 keeps the unsigned index from
    // going below zero.
    for (std::size_t i = roots.size(); i >= 2; --i) pairs.emplace_back(roots[i - 2], roots[i - 1]);
    return pairs;
}

// Marks the comparison as ended early with `message`. The failure that ended it is what the caller
// must see, so a store that cannot record the end as well does not replace it.
void recordEarlyEnd(BackupStore& store, const std::string& id, const std::string& message,
                    BackupStore::RunToken run) noexcept {
    // This is called from runAndStore's catch before the rethrow; noexcept plus this catch keep a
    // second failure from replacing the first.
    try {
        store.finishComparison(id, message, run);
    } catch (const std::exception&) {
        // Left unrecorded: the caller rethrows the failure that ended the comparison.
    }
}

}  // namespace

DiffEngine::DiffEngine(TMUtilRunner runner, std::shared_ptr<BackupStore> store, std::size_t batchSize)
    : runner_(std::move(runner)), store_(std::move(store)), batchSize_(std::max<std::size_t>(batchSize, 1)) {}

std::vector<DiffEngine::AvailableBackup> DiffEngine::availableBackups(StopToken stop) const {
    return withDates(runner_.backupPaths(std::move(stop)));
}

Comparison DiffEngine::compare(const std::string& from, const std::string& to, const CompareOptions& options,
                               bool useCache, const ProgressCallback& progress, StopToken stop) const {
    if (useCache) {
        // Only a cleanly finished comparison of the same pair and options counts. A hit is
        // reported as a single Finished, with no Running or Storing.
        if (auto cached = store_->completedComparison(from, to, options)) {
            report(progress, Finished{*cached});
            return *cached;
        }
    }
    // Depth 0 stands for unlimited. The options' cache key goes into the ID, so the same pair with
    // other options is a separate comparison.
    const Comparison header = Comparison::make(from, to, BackupPath::timestampOfRoot(from),
                                               BackupPath::timestampOfRoot(to), options.depth.value_or(0),
                                               options.cacheKey(), std::chrono::system_clock::now());
    return runAndStore(
        header,
        [&](const std::string& id, const TMUtilRunner::OnBytes& onBytes, StopToken s) {
            // Only the decoded records are taken from the tool's result.
            return TMUtilCompare::compare(runner_, from, to, options, id, onBytes, std::move(s)).changes;
        },
        progress, std::move(stop));
}

Comparison DiffEngine::compareWithSource(const std::string& from, const std::string& diskRoot,
                                         const CompareOptions& options, bool useCache,
                                         std::optional<Date> newestBackup, const ProgressCallback& progress,
                                         StopToken stop) const {
    const std::string live(liveSource);
    if (useCache) {
        auto cached = store_->completedComparison(from, live, options);
        // A cached run that started at 10:00 is reused when the newest backup is from 9:00, but
        // run again when it is from 11:00. With no newestBackup, any cached result is used.
        if (cached && (!newestBackup || cached->startedAt >= *newestBackup)) {
            report(progress, Finished{*cached});
            return *cached;
        }
    }
    const Date now = std::chrono::system_clock::now();
    // The disk has no date of its own, so toDate and startedAt are both this moment, which the
    // cache check above later compares with newestBackup.
    const Comparison header = Comparison::make(from, live, BackupPath::timestampOfRoot(from), now,
                                               options.depth.value_or(0), options.cacheKey(), now);
    return runAndStore(
        header,
        [&](const std::string& id, const TMUtilRunner::OnBytes& onBytes, StopToken s) {
            auto records = TMUtilCompare::compareWithSource(runner_, from, options, id, onBytes, std::move(s)).changes;
            // For "" or "/" the disk is already reached at the root, so paths need no change.
            if (!diskRoot.empty() && diskRoot != "/") {
                for (ChangeRecord& r : records) {
                    // The '/' check keeps a sibling such as /Volumes/Disk2 from matching the root
                    // /Volumes/Disk. With that root, /Volumes/Disk/a/b becomes /a/b, and its
                    // parentPath is recomputed from the shortened path.
                    if (r.path.size() > diskRoot.size() && r.path.starts_with(diskRoot) && r.path[diskRoot.size()] == '/') {
                        r.path.erase(0, diskRoot.size());
                        r.parentPath = ChangeRecord::parentPathOf(r.path);
                    }
                }
            }
            return records;
        },
        progress, std::move(stop));
}

Comparison DiffEngine::runAndStore(const Comparison& header, const RunTool& tool, const ProgressCallback& progress,
                                   StopToken stop) const {
    // Every append and the finish below pass this token back to the store.
    const BackupStore::RunToken run = store_->beginComparison(header);
    report(progress, Running{0});
    try {
        const std::vector<ChangeRecord> records =
            tool(header.id, [&](std::int64_t bytes) { report(progress, Running{bytes}); }, stop);
        // A stop that arrives while the tool runs is caught before any record is stored.
        if (stop.stop_requested()) throw Cancelled();
        report(progress, Decoding{});
        const std::span<const ChangeRecord> all(records);
        const auto total = static_cast<std::int64_t>(all.size());
        for (std::size_t done = 0; done < all.size();) {
            // The stop is checked between batches, so batches stored before a stop stay stored and
            // are counted in the early end.
            if (stop.stop_requested()) throw Cancelled();
            // For example, 1,200 records with a batch of 500 are stored as 500, 500 and 200,
            // reporting Storing 500/1200, 1000/1200 and 1200/1200.
            const std::size_t n = std::min(batchSize_, all.size() - done);
            store_->appendChanges(all.subspan(done, n), header.id, run);
            done += n;
            report(progress, Storing{static_cast<std::int64_t>(done), total});
        }
        store_->finishComparison(header.id, std::nullopt, run);
        // The comparison is read back so the result carries the counters and completion the store
        // recorded; it falls back to the header only when the store returns none.
        Comparison result = store_->comparison(header.id).value_or(header);
        report(progress, Finished{result});
        return result;
    } catch (const std::exception& e) {
        recordEarlyEnd(*store_, header.id, e.what(), run);  // "Cancelled" for a cancellation
        throw;
    }
}

DiffEngine::BackfillProgress BackfillCounters::record(bool skipped, bool failed, std::string label) {
    std::lock_guard lock(mutex_);
    // The lock is held while the snapshot is built, so each snapshot matches exactly one increment
    // even when pairs end on several threads.
    ++completed_;
    if (skipped) ++skipped_;
    if (failed) ++failed_;
    return {completed_, total_, skipped_, failed_, std::move(label)};
}

std::optional<Comparison> DiffEngine::backfillPair(const std::string& olderPath, const std::string& newerPath,
                                                   const CompareOptions& options, BackfillCounters& counters,
                                                   const BackfillCallback& progress, StopToken stop) const {
    std::optional<Comparison> cached;
    try {
        cached = store_->completedComparison(olderPath, newerPath, options);
    } catch (const std::exception&) {
        cached.reset();  // an unreadable cache counts as not cached
    }
    std::optional<Comparison> result = cached;
    if (!cached) {
        // A runner of its own, for the same tool as this engine's, so pairs really run in parallel.
        const DiffEngine engine(TMUtilRunner(runner_.executable()), store_, defaultBatchSize);
        try {
            // useCache is false because the cache was just checked above; the inner run gets no
            // progress callback of its own.
            result = engine.compare(olderPath, newerPath, options, false, {}, std::move(stop));
        } catch (const std::exception&) {
            result.reset();  // recorded as ended early by compare itself; a back-fill counts it and goes on
        }
    }
    // Skipped means served from the cache and failed means no comparison came back; the label is
    // the newer root's last path component.
    const auto snapshot = counters.record(cached.has_value(), !result, ChangeRecord::lastPathComponent(newerPath));
    if (progress) progress(snapshot);
    return result;
}

std::vector<Comparison> DiffEngine::backfillAdjacentPairs(int concurrency, const CompareOptions& options,
                                                          const BackfillCallback& progress,
                                                          StopToken stop) const {
    std::vector<std::string> roots;
    try {
        // Only Error is caught here; any other exception from the listing reaches the caller.
        roots = runner_.backupPaths(stop);
    } catch (const Error&) {
        return {};  // a listing that fails or is stopped leaves nothing to back-fill
    }
    const auto pairs = adjacentPairsNewestFirst(roots);
    if (pairs.empty()) return {};
    const auto total = static_cast<std::int64_t>(pairs.size());
    // This first report, with zero completed, goes out before any pair starts.
    if (progress) progress({0, total, 0, 0, "Comparing " + std::to_string(total) + " backups\u2026"});

    // Stopping the caller stops every pair; pairs share this one source.
    StopSource source;
    // chain lives until runBounded returns, so a stop of the caller at any point during the pairs
    // reaches every pair's token.
    StopCallback chain(stop, [&source] { source.request_stop(); });
    BackfillCounters counters(total);
    std::mutex mutex;
    std::vector<Comparison> results;
    // A concurrency below 1 becomes 1.
    runBounded(pairs.size(), static_cast<std::size_t>(std::max(concurrency, 1)), source.get_token(),
               [&](std::size_t i) {
                   std::optional<Comparison> result;
                   try {
                       result = backfillPair(pairs[i].first, pairs[i].second, options, counters, progress,
                                             source.get_token());
                   } catch (...) {
                       result.reset();  // a callback that throws ends only its own report
                   }
                   // Every worker appends to results, hence this mutex; counters keeps its own
                   // lock.
                   std::lock_guard lock(mutex);
                   if (result) results.push_back(std::move(*result));  // in the order pairs end
               });
    // Only pairs that produced a comparison are returned, whether cached or newly run.
    return results;
}

}  // namespace kestrix
