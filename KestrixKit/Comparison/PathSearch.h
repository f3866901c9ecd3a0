// Finding a file in any cached comparison: the store's word-prefix search over every changed
// path, grouped by path, so one file changed in several comparisons reads as one result.
//
// Pure over its inputs except find(), which asks the store. The window's search and the CLI's
// `search` both show what group() makes, so they cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

class BackupStore;

struct PathSearch {
    // One comparison that changed the path: how, and between which two backups.
    struct Entry {
        ChangeRecord change;
        Comparison comparison;

        // The change's effect on the size: + the size of what was added, − the size of what was
        // removed, the difference of what was modified; none when unknown.
        std::optional<std::int64_t> sizeChange() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // One path with every comparison that changed it, newest first.
    struct Result {
        std::string path;
        std::vector<Entry> entries;

        // The newest entry's later backup; none when no entry has a date.
        std::optional<Date> newest() const;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // Groups `hits` by path. Entries: by the comparison's later backup (`toDate`), newest first,
    // an absent date counting as the earliest; equal dates by the earlier backup (`fromDate`),
    // newest first, then by comparison id. Results: by their first entry the same way, then by
    // path. A hit whose comparison is not among `comparisons` is left out, as is a second hit of
    // one path in one comparison.
    static std::vector<Result> group(std::vector<ChangeRecord> hits, const std::vector<Comparison>& comparisons);

    // searchRecentPaths(query, limit) and the comparisons of its hits, grouped: with more matches
    // than `limit`, those of the comparisons stored last. Stops with Cancelled when `stop` is asked
    // between the store's reads.
    static std::vector<Result> find(BackupStore& store, const std::string& query, std::int64_t limit,
                                    StopToken stop = {});
};

}  // namespace kestrix
