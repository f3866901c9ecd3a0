#include "KestrixKit/Comparison/BackupChanges.h"

#include <future>
#include <set>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Insight/NearestMatch.h"

namespace kestrix::BackupChanges {

namespace {

// A finished comparison from the cache with its changes, read before the listing said which pair
// is wanted.
struct Prefetched {
    Comparison comparison;
    std::vector<ChangeRecord> changes;
};

// The cache's finished comparisons of one backup with the one before it, made with `options`.
std::vector<Comparison> finishedPairs(BackupStore& cache, const CompareOptions& options) {
    const std::string key = options.cacheKey();
    std::vector<Comparison> candidates = cache.allComparisons();
    std::erase_if(candidates, [&](const Comparison& c) {
        // A backup compared with the disk is dated when it ran, which may lie near a backup.
        return c.isPartial || c.toPath == DiffEngine::liveSource || c.id != Comparison::makeID(c.fromPath, c.toPath, key);
    });
    return candidates;
}

// The cached pair whose newer backup lies nearest `around`, read whole. Nothing when there is none
// or the cache cannot be read: the load then takes the usual way.
std::optional<Prefetched> prefetchNear(BackupStore& cache, Date around, const CompareOptions& options,
                                       std::int64_t limit) {
    try {
        std::vector<Comparison> candidates = finishedPairs(cache, options);
        const auto nearest = NearestMatch::index(around, candidates, NearestMatch::backupTolerance,
                                                 [](const Comparison& c) { return c.toDate; });
        if (!nearest) return std::nullopt;
        Comparison found = std::move(candidates[*nearest]);
        std::vector<ChangeRecord> changes = cache.changes(found.id, std::nullopt, std::nullopt, limit, 0);
        return Prefetched{std::move(found), std::move(changes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The cached pair's changes stand as the result, with their metadata count.
void takeCached(Result& result, Prefetched cached, BackupStore& cache, const StopToken& stop) {
    if (stop.stop_requested()) {
        result.stopped = Stopped::beforeResult;
        return;
    }
    result.comparison = std::move(cached.comparison);
    result.changes = std::move(cached.changes);
    try {
        result.metadataOnly = metadataOnlyCount(cache, *result.comparison, result.changes, stop);
    } catch (const Cancelled&) {
        result.comparison.reset();
        result.stopped = Stopped::beforeResult;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
}

// Compares the pair through the engine and reads its changes back.
void compare(Result& result, const DiffEngine::AvailableBackup& older, const DiffEngine::AvailableBackup& newer,
             const DiffEngine& engine, BackupStore& cache, const CompareOptions& options, std::int64_t limit,
             const ProgressCallback& progress, const StopToken& stop) {
    if (progress) progress(Progress{older.date, newer.date, std::nullopt});
    try {
        result.comparison = engine.compare(
            older.path, newer.path, options, true,
            [&](const DiffEngine::Progress& p) {
                if (progress) progress(Progress{older.date, newer.date, p});
            },
            stop);
        if (stop.stop_requested()) {
            result.comparison.reset();
            result.stopped = Stopped::beforeResult;
            return;
        }
        result.changes = cache.changes(result.comparison->id, std::nullopt, std::nullopt, limit, 0);
        result.metadataOnly = metadataOnlyCount(cache, *result.comparison, result.changes, stop);
    } catch (const Cancelled&) {
        result.stopped = Stopped::whileComparing;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
}

}  // namespace

CompareOptions options(std::optional<int> depth) { return CompareOptions::fast(depth); }

Result nearest(const DiffEngine& engine, BackupStore& cache, Date around, const CompareOptions& options,
               std::int64_t limit, const ProgressCallback& progress, StopToken stop) {
    Result result;
    std::future<std::vector<DiffEngine::AvailableBackup>> listing =
        std::async(std::launch::async, [&engine, stop] { return engine.availableBackups(stop); });
    // The read stays on the calling thread, whose memory is warm from earlier loads.
    std::optional<Prefetched> guess = prefetchNear(cache, around, options, limit);
    std::vector<DiffEngine::AvailableBackup> backups;
    try {
        backups = listing.get();
    } catch (const Cancelled&) {
        result.stopped = Stopped::beforeResult;
        return result;
    } catch (const std::exception& e) {
        result.error = BackupListing::message(&e);
        return result;
    }
    if (backups.empty()) {
        result.error = BackupListing::message(nullptr);
        return result;
    }
    const auto match = NearestMatch::index(around, backups, NearestMatch::backupTolerance,
                                           [](const DiffEngine::AvailableBackup& backup) { return backup.date; });
    if (!match) {
        result.error =
            "Couldn't confidently match this point to a specific backup, so no diff is shown rather than risk "
            "showing the wrong one.";
        return result;
    }
    result.to = backups[*match].date;
    if (*match == 0) {
        result.isOldest = true;
        return result;
    }
    const auto& older = backups[*match - 1];
    const auto& newer = backups[*match];
    result.paired = true;
    result.from = older.date;
    if (guess && guess->comparison.id == Comparison::makeID(older.path, newer.path, options.cacheKey())) {
        takeCached(result, std::move(*guess), cache, stop);
    } else {
        compare(result, older, newer, engine, cache, options, limit, progress, stop);
    }
    return result;
}

std::vector<std::optional<std::string>> largestFolders(BackupStore& cache, const std::vector<Date>& backups,
                                                       const CompareOptions& options, StopToken stop) {
    std::vector<std::optional<std::string>> out(backups.size());
    if (backups.empty()) return out;
    // A pair compared fully ("Compare fully") sees the folders a depth limit folds away: it answers first.
    CompareOptions full = options;
    full.depth = std::nullopt;
    std::vector<std::vector<Comparison>> sources;
    if (options.depth) sources.push_back(finishedPairs(cache, full));
    sources.push_back(finishedPairs(cache, options));
    for (std::size_t i = 0; i < backups.size(); ++i) {
        for (const auto& candidates : sources) {
            if (stop.stop_requested()) throw Cancelled();
            const auto nearest = NearestMatch::index(backups[i], candidates, NearestMatch::backupTolerance,
                                                     [](const Comparison& c) { return c.toDate; });
            if (!nearest) continue;
            // The folders come by bytes moved either way; what made the backup big is what it took in.
            for (const DirectoryRollup& folder : cache.rollups(candidates[*nearest].id, 8)) {
                if (folder.bytesDelta > 0) {
                    out[i] = folder.path;
                    break;
                }
            }
            if (out[i]) break;
        }
    }
    return out;
}

std::int64_t metadataOnlyCount(BackupStore& cache, const Comparison& comparison, StopToken stop) {
    const auto content = cache.filterChanges(comparison.id, std::set<ChangeKind>{ChangeKind::modified}, true,
                                             std::string(), 0, std::move(stop));
    return comparison.modifiedCount - content.matched;
}

std::int64_t metadataOnlyCount(BackupStore& cache, const Comparison& comparison,
                               const std::vector<ChangeRecord>& loaded, StopToken stop) {
    if (comparison.totalChanges() > static_cast<std::int64_t>(loaded.size()))
        return metadataOnlyCount(cache, comparison, std::move(stop));
    return ChangeRecord::metadataOnlyCount(loaded);
}

}  // namespace kestrix::BackupChanges
