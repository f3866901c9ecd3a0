// One changed path inside a comparison, with the derived values and in-memory filters the change
// lists use.
//
// A plain value. `parentPath` is stored, not derived on read, because the per-folder query groups
// by it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Comparison/ChangeKind.h"

namespace kestrix {

struct ChangeRecord {
    std::optional<std::int64_t> id;  // the row id once inserted
    std::string comparisonID;
    std::string path;
    ChangeKind kind = ChangeKind::added;
    bool isDirectory = false;
    std::optional<std::int64_t> size;       // the added, removed or newer item's size
    std::optional<std::int64_t> sizeDelta;  // signed effect on the backup
    std::string parentPath;
    std::optional<std::string> differences;  // property names joined with ","

    // Builds a record from a differences list; `parentPath` is computed from `path`. An empty
    // list gives the empty text, an absent one no differences.
    static ChangeRecord make(std::optional<std::int64_t> id, std::string comparisonID, std::string path,
                             ChangeKind kind, bool isDirectory, std::optional<std::int64_t> size,
                             std::optional<std::int64_t> sizeDelta,
                             const std::optional<std::vector<std::string>>& differences);

    // The path with its last component removed: a trailing slash is ignored, a bare name gives "",
    // a top-level path gives "/".
    static std::string parentPathOf(std::string_view path);
    // The last component: a trailing slash is ignored, "/" stays "/".
    static std::string lastPathComponent(std::string_view path);

    std::string fileName() const;
    // `differences` split at ",", empty pieces dropped.
    std::vector<std::string> differenceList() const;
    // Added and removed records always; modified ones when "size", "data" or "contents" differ.
    bool isContentChange() const;

    // Keeps, in order, the records whose kind is in `kinds` (absent: any kind), that are content
    // changes unless `contentOnly` is false, and whose path contains `search` ignoring case (empty:
    // any path).
    static std::vector<ChangeRecord> filtered(const std::vector<ChangeRecord>& changes, bool contentOnly,
                                              std::string_view search,
                                              const std::optional<std::set<ChangeKind>>& kinds);
    // The same choice as positions into `changes`, copying no record (long lists filtered as the
    // user types).
    static std::vector<std::size_t> filteredIndices(const std::vector<ChangeRecord>& changes, bool contentOnly,
                                                    std::string_view search,
                                                    const std::optional<std::set<ChangeKind>>& kinds);
    // Modified records that differ in none of "size", "data", "contents".
    static std::int64_t metadataOnlyCount(const std::vector<ChangeRecord>& changes);

    friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::ChangeRecord> {
    std::size_t operator()(const kestrix::ChangeRecord& c) const noexcept;
};
