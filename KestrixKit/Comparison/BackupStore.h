// The comparison cache: comparison headers and their changed paths in SQLite, with word-prefix
// search over every stored path.
//
// Operations run one at a time in the order they are submitted, from any thread; each write is
// one transaction, so a failed write leaves the cache as it was. Database failures reach the
// caller as DatabaseError. The store keeps no state besides its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DirectoryRollup.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

class DatabaseQueue;
struct CompareOptions;

// A run's batch or finish arrived after another run began the same comparison; the later run owns
// the comparison, and this one ends as cancelled without touching it.
class RunSuperseded : public Cancelled {};

class RunLock;

class BackupStore {
public:
    // Opens the database at `path` with KestrixDatabase::makeQueue.
    explicit BackupStore(const std::string& path);
    // Wraps a queue that is already open and migrated.
    explicit BackupStore(std::shared_ptr<DatabaseQueue> queue);

    // What a comparison whose run went away without finishing (its process killed, say) is
    // recorded as ending with, once a read finds it.
    static constexpr const char* interruptedMessage = "Interrupted";

    // The cache test: the comparison of these backups with these options, only when it finished
    // cleanly.
    std::optional<Comparison> completedComparison(const std::string& fromPath, const std::string& toPath,
                                                  const CompareOptions& options);
    // A comparison that reads as running while its run's owner is gone (see beginComparison) is
    // returned, and recorded when the cache can be written, as ended early with interruptedMessage.
    std::optional<Comparison> comparison(const std::string& id);
    // Newest start first; running comparisons whose owner is gone as comparison() gives them.
    std::vector<Comparison> allComparisons();

    // Which run of a comparison a write belongs to; each beginComparison hands out a new one.
    using RunToken = std::int64_t;

    // Drops the comparison's old changes and writes it as running (in place when it exists). The
    // run that began a comparison last owns it: writes that name an earlier run are refused.
    // While the run lasts this store holds a RunLock for it beside the database file, released by
    // finishComparison, by this store's end or by the end of the process: a reader in any process
    // that finds the comparison running but the lock released knows its owner is gone.
    RunToken beginComparison(const Comparison& comparison);
    // Inserts the records as given, indexes their paths for search and adds their effect to the
    // counters of `comparisonID`, in one transaction. An empty list touches nothing. With `run`, the batch is refused (RunSuperseded,
    // nothing written) unless that run still owns the comparison.
    void appendChanges(std::span<const ChangeRecord> changes, const std::string& comparisonID,
                       std::optional<RunToken> run = std::nullopt);
    // Finished when `error` is absent, ended early with that message otherwise. Unknown ids are
    // passed over, unless `run` is given: then it is refused like appendChanges. Either way the
    // run is over: its lock is removed.
    void finishComparison(const std::string& id, const std::optional<std::string>& error,
                          std::optional<RunToken> run = std::nullopt);
    // The comparison with its changes and their search entries. Unknown ids are passed over.
    void deleteComparison(const std::string& id);

    // Changes of one comparison ordered by path: of the given kinds (absent or empty: all), whose
    // path is LIKE "%search%" (absent or only spaces: any path; "%" and "_" act as wildcards).
    std::vector<ChangeRecord> changes(const std::string& comparisonID,
                                      const std::optional<std::set<ChangeKind>>& kinds,
                                      const std::optional<std::string>& search, std::int64_t limit,
                                      std::int64_t offset);
    std::int64_t changeCount(const std::string& comparisonID);
    // Parent folders by the absolute bytes their changes moved, largest first.
    std::vector<DirectoryRollup> rollups(const std::string& comparisonID, std::int64_t limit);
    // What made the newer backup big: the added and modified items of one comparison by their size,
    // largest first (equal sizes by path). Removals take nothing up, and items without a size are
    // left out. Stops with Cancelled when `stop` is asked.
    std::vector<ChangeRecord> largestChanges(const std::string& comparisonID, std::int64_t limit, StopToken stop = {});
    // Every stored change of exactly this path with its comparison, newest backup first.
    std::vector<std::pair<Comparison, ChangeRecord>> history(const std::string& path);
    // Changes from every comparison whose path has, for every word of `query`, a token beginning
    // with it. A query without words gives nothing.
    std::vector<ChangeRecord> searchPaths(const std::string& query, std::int64_t limit);
    // As searchPaths, but with more matches than `limit`, those kept are the ones stored last,
    // last first: the comparisons made most recently are never the ones cut off.
    std::vector<ChangeRecord> searchRecentPaths(const std::string& query, std::int64_t limit);

    // What a filter finds in one whole comparison: how many changes pass it, and the first of them
    // by path.
    struct FilteredChanges {
        std::int64_t matched = 0;
        std::vector<ChangeRecord> first;
    };
    // Changes of one comparison of the given kinds (absent or empty: all), content changes only
    // when `contentOnly`, and whose path has, for every word of `search`, a token beginning with
    // it (no words: any path), as searchPaths matches. Counts every match over the whole
    // comparison and keeps the first `limit` by path. Stops with Cancelled when `stop` is asked.
    FilteredChanges filterChanges(const std::string& comparisonID, const std::optional<std::set<ChangeKind>>& kinds,
                                  bool contentOnly, const std::string& search, std::int64_t limit,
                                  StopToken stop = {});

    // The full-text expression for a search query: each word, quoted and marked as a prefix,
    // joined with spaces; "" when the query has no words.
    static std::string searchExpression(std::string_view query);

    const std::shared_ptr<DatabaseQueue>& queue() const { return queue_; }

private:
    struct RunLocks;

    // Where the lock of `run` lives; none for a database without a file.
    std::optional<std::string> runLockPath(RunToken run) const;
    // Records `c` as interrupted when it reads as running and the lock of its run was left behind.
    void settleAbandoned(Comparison& c);
    void writeRunning(const Comparison& running, RunToken run);

    std::shared_ptr<DatabaseQueue> queue_;
    std::shared_ptr<RunLocks> runLocks_;
};

}  // namespace kestrix
