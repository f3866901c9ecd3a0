#include "KestrixKit/Comparison/DiffEngine.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <span>
#include <thread>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/TMUtilCompare.h"

namespace kestrix {

namespace {

// The batch size of the engines a back-fill makes for its pairs.
constexpr std::size_t kBackfillBatchSize = 500;

void report(const DiffEngine::ProgressCallback& progress, const DiffEngine::Progress& p) {
    if (progress) progress(p);
}

std::vector<DiffEngine::AvailableBackup> withDates(const std::vector<std::string>& roots) {
    std::vector<DiffEngine::AvailableBackup> out;
    out.reserve(roots.size());
    for (const auto& r : roots) out.push_back({r, BackupPath::timestampOfRoot(r)});
    return out;
}

}  // namespace

DiffEngine::DiffEngine(TMUtilRunner runner, std::shared_ptr<BackupStore> store, std::size_t batchSize)
    : runner_(std::move(runner)), store_(std::move(store)), batchSize_(std::max<std::size_t>(batchSize, 1)) {}

std::vector<DiffEngine::AvailableBackup> DiffEngine::availableBackups(std::stop_token stop) const {
    return withDates(runner_.backupPaths(std::move(stop)));
}

std::vector<DiffEngine::AvailableBackup> DiffEngine::availableBackupsThrowing(std::stop_token stop) const {
    return withDates(runner_.backupPathsThrowing(std::move(stop)));
}

Comparison DiffEngine::compare(const std::string& from, const std::string& to, const CompareOptions& options,
                               bool useCache, const ProgressCallback& progress, std::stop_token stop) const {
    if (useCache) {
        if (auto cached = store_->completedComparison(from, to, options)) {
            report(progress, Finished{*cached});
            return *cached;
        }
    }
    const Comparison header = Comparison::make(from, to, BackupPath::timestampOfRoot(from),
                                               BackupPath::timestampOfRoot(to), options.depth.value_or(0),
                                               options.cacheKey(), std::chrono::system_clock::now());
    const BackupStore::RunToken run = store_->beginComparison(header);
    report(progress, Running{0});
    try {
        TMUtilRunner::Arguments args{"compare"};
        for (auto& a : options.arguments()) args.push_back(std::move(a));
        args.push_back(from);
        args.push_back(to);
        TMUtilResult output =
            runner_.run(args, [&](std::int64_t bytes) { report(progress, Running{bytes}); }, stop);
        TMUtilCompare::Result decoded = TMUtilCompare::decode(output.standardOutput, {from, to}, header.id);
        output = TMUtilResult{};  // the records hold what is needed; let the raw output go
        if (stop.stop_requested()) throw Cancelled();
        report(progress, Decoding{});
        const std::span<const ChangeRecord> records(decoded.changes);
        const auto total = static_cast<std::int64_t>(records.size());
        for (std::size_t done = 0; done < records.size();) {
            if (stop.stop_requested()) throw Cancelled();
            const std::size_t n = std::min(batchSize_, records.size() - done);
            store_->appendChanges(records.subspan(done, n), header.id, run);
            done += n;
            report(progress, Storing{static_cast<std::int64_t>(done), total});
        }
        store_->finishComparison(header.id, std::nullopt, run);
        Comparison result = store_->comparison(header.id).value_or(header);
        report(progress, Finished{result});
        return result;
    } catch (const Cancelled&) {
        try {
            store_->finishComparison(header.id, "Cancelled", run);
        } catch (const std::exception&) {
        }
        throw;
    } catch (const std::exception& e) {
        try {
            store_->finishComparison(header.id, std::string(e.what()), run);
        } catch (const std::exception&) {
        }
        throw;
    }
}

DiffEngine::BackfillProgress BackfillCounters::record(bool skipped, bool failed, std::string label) {
    std::lock_guard lock(mutex_);
    ++completed_;
    if (skipped) ++skipped_;
    if (failed) ++failed_;
    return {completed_, total_, skipped_, failed_, std::move(label)};
}

std::vector<Comparison> DiffEngine::backfillAdjacentPairs(int concurrency, const CompareOptions& options,
                                                          const BackfillCallback& progress,
                                                          std::stop_token stop) const {
    std::vector<std::string> roots;
    try {
        roots = runner_.backupPaths(stop);
    } catch (const Cancelled&) {
        return {};
    }
    if (roots.size() < 2) return {};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i + 1 < roots.size(); ++i) pairs.emplace_back(roots[i], roots[i + 1]);
    std::reverse(pairs.begin(), pairs.end());

    const auto n = static_cast<std::int64_t>(pairs.size());
    BackfillCounters counters(n);
    if (progress) progress({0, n, 0, 0, "Comparing " + std::to_string(n) + " backups\u2026"});

    // Stopping the caller stops every pair; pairs share this one source.
    std::stop_source source;
    std::stop_callback chain(stop, [&source] { source.request_stop(); });

    auto pairTask = [&](const std::pair<std::string, std::string>& pair) -> std::optional<Comparison> {
        const auto& [olderPath, newerPath] = pair;
        std::string label = ChangeRecord::lastPathComponent(newerPath);
        std::optional<Comparison> cached;
        try {
            cached = store_->completedComparison(olderPath, newerPath, options);
        } catch (const std::exception&) {
            cached.reset();  // an unreadable cache counts as not cached
        }
        if (cached) {
            auto snapshot = counters.record(true, false, std::move(label));
            if (progress) progress(snapshot);
            return cached;
        }
        // A runner of its own, for the same tool as this engine's, so pairs really run in parallel.
        DiffEngine engine(TMUtilRunner(runner_.executable()), store_, kBackfillBatchSize);
        std::optional<Comparison> result;
        try {
            result = engine.compare(olderPath, newerPath, options, false, {}, source.get_token());
        } catch (const std::exception&) {
            result.reset();  // recorded as ended early by compare itself
        }
        auto snapshot = counters.record(false, !result, std::move(label));
        if (progress) progress(snapshot);
        return result;
    };

    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::optional<Comparison>> finished;
    std::vector<std::jthread> tasks;
    std::size_t started = 0;
    auto start = [&] {
        const auto& pair = pairs[started++];
        tasks.emplace_back([&, &pair = pair] {
            std::optional<Comparison> result;
            try {
                result = pairTask(pair);
            } catch (...) {
                result.reset();  // a callback that throws ends only its own report
            }
            {
                std::lock_guard lock(mutex);
                finished.push_back(std::move(result));
            }
            ended.notify_one();
        });
    };

    const std::size_t limit = static_cast<std::size_t>(std::max(concurrency, 1));
    while (started < pairs.size() && started < limit) start();
    std::size_t running = started;
    std::vector<Comparison> results;
    bool collecting = true;
    while (running > 0) {
        std::optional<Comparison> result;
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return !finished.empty(); });
            result = std::move(finished.front());
            finished.pop_front();
        }
        --running;
        if (!collecting) continue;
        if (result) results.push_back(std::move(*result));
        if (source.stop_requested()) {
            collecting = false;  // the running pairs see the stop, end early and are waited for
            continue;
        }
        if (started < pairs.size()) {
            start();
            ++running;
        }
    }
    tasks.clear();
    return results;
}

}  // namespace kestrix
