// What one backup changed: the listed backup nearest a date, compared with the one before it, and
// the changes of that comparison as a change list loads them.
//
// Listing the backups runs the tool, and reading a large cached comparison takes as long again, so
// the two overlap: while the listing runs on a thread of its own, the calling thread reads the
// cached pair the listing most likely resolves to (the finished comparison with the same options
// whose newer backup lies nearest the date). That read is used only when the listing resolves to
// exactly that pair; otherwise the pair is compared through the engine, which still answers from
// the cache when the pair finished before.
//
// Runs on the calling thread and blocks until done. Stopping ends the listing, the comparison or
// the count under way; the result then says where it stopped. Nothing is thrown: failures come
// back as the sentence to show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix::BackupChanges {

// Where a stopped load ended: before its comparison had a result (nothing to say), or while the
// engine compared (the comparison was cancelled, and says so).
enum class Stopped { no, beforeResult, whileComparing };

struct Result {
    std::optional<Date> to;    // the backup nearest the date, once the listing matched one
    bool isOldest = false;     // matched, but no backup lies before it
    bool paired = false;       // matched, with a backup before it to compare with
    std::optional<Date> from;  // that backup's date, when its name gives one
    std::optional<Comparison> comparison;
    std::vector<ChangeRecord> changes;  // the first `limit` changes by path
    std::int64_t metadataOnly = 0;      // over the whole comparison
    std::optional<std::string> error;
    Stopped stopped = Stopped::no;
};

// The pair about to be compared (`engine` none), then the engine's reports while it compares. Not
// called when a cached pair answers. Called on the calling thread.
struct Progress {
    std::optional<Date> from;
    std::optional<Date> to;
    std::optional<DiffEngine::Progress> engine;
};
using ProgressCallback = std::function<void(const Progress&)>;

// How deep a backup's changes are first compared; "Compare fully" lifts the limit.
inline constexpr int openingDepth = 4;
// The options of every comparison of one backup's changes, `depth` levels deep (none: no limit).
// One definition, so whatever compares a backup ahead of time stores it under the key a load asks
// for.
CompareOptions options(std::optional<int> depth = openingDepth);

// The backup nearest `around` (within NearestMatch::backupTolerance), compared with the one before
// it with `options`, and its first `limit` changes read back from `cache` (the engine's store).
Result nearest(const DiffEngine& engine, BackupStore& cache, Date around, const CompareOptions& options,
               std::int64_t limit, const ProgressCallback& progress = {}, StopToken stop = {});

// For each backup date, the folder whose changes took in the most bytes, from the cached comparison
// of that backup with the one before it: compared fully when that was cached, else with `options`;
// none where neither is cached or took nothing in. Reads only the cache: nothing is compared.
std::vector<std::optional<std::string>> largestFolders(BackupStore& cache, const std::vector<Date>& backups,
                                                       const CompareOptions& options, StopToken stop = {});

// Changes of the whole comparison that differ in metadata only, from its header and the cache.
std::int64_t metadataOnlyCount(BackupStore& cache, const Comparison& comparison, StopToken stop = {});
// The same from the `loaded` changes when they are all of the comparison's, else from the cache.
std::int64_t metadataOnlyCount(BackupStore& cache, const Comparison& comparison,
                               const std::vector<ChangeRecord>& loaded, StopToken stop = {});

}  // namespace kestrix::BackupChanges
