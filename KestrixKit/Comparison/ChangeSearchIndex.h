// The loaded changes of one comparison, prepared once so that filtering them as the user types
// costs one pass over compact data: each path case-folded (full Unicode case folding, the folding
// ChangeRecord::filtered applies) into one buffer, and each record's kind and content flag beside it.
//
// filter() chooses exactly what ChangeRecord::filteredIndices chooses for the records the index
// was built from, as positions into them; it copies no record. A plain value, immutable once
// built, so any number of threads may filter one index at once.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Comparison/ChangeKind.h"
#include "KestrixKit/Comparison/ChangeRecord.h"

namespace kestrix {

class ChangeSearchIndex {
public:
    ChangeSearchIndex() = default;
    explicit ChangeSearchIndex(const std::vector<ChangeRecord>& changes);

    std::size_t size() const { return traits_.size(); }
    // The i-th record's path, folded.
    std::string_view foldedPath(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(folded_).substr(begin, ends_[i] - begin);
    }

    // Positions of the records whose kind is in `kinds` (absent: any kind), that are content
    // changes unless `contentOnly` is false, and whose path contains `search` ignoring case
    // (empty: any path), in order. The second form reuses `out`'s storage.
    std::vector<std::size_t> filter(bool contentOnly, std::string_view search,
                                    const std::optional<std::set<ChangeKind>>& kinds) const;
    void filter(bool contentOnly, std::string_view search, const std::optional<std::set<ChangeKind>>& kinds,
                std::vector<std::size_t>& out) const;

    // UTF-8 text full case folded, as UTF-8; malformed bytes become U+FFFD.
    static std::string fold(std::string_view text);

private:
    // Bits 0–2: the kind (1 << kind); bit 3: a content change.
    static constexpr std::uint8_t contentBit = 1u << 3;

    std::string folded_;
    std::vector<std::size_t> ends_;
    std::vector<std::uint8_t> traits_;
};

}  // namespace kestrix
