/*
 * Builds a compact index of one comparison's changes. Every folded path is appended to one string,
 * with ends_ holding each path's end offset. traits_ holds each record's kind bit and its content
 * bit. filter turns the kinds into a mask and folds the search once, then walks the slices of that
 * string in order.
 */
#include "KestrixKit/Comparison/ChangeSearchIndex.h"

#include <unicode/unistr.h>

namespace kestrix {

namespace {

// added gives 1, removed 2, modified 4.
std::uint8_t kindBit(ChangeKind kind) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind)); }

}  // namespace

std::string ChangeSearchIndex::fold(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase()
        .toUTF8String(out);
    return out;
}

ChangeSearchIndex::ChangeSearchIndex(const std::vector<ChangeRecord>& changes) {
    ends_.reserve(changes.size());
    traits_.reserve(changes.size());
    std::size_t bytes = 0;
    for (const ChangeRecord& r : changes) bytes += r.path.size();
    // One eighth extra room, since folding can lengthen text (ß folds to ss).
    folded_.reserve(bytes + bytes / 8);
    icu::UnicodeString scratch;
    for (const ChangeRecord& r : changes) {
        scratch = icu::UnicodeString::fromUTF8(icu::StringPiece(r.path.data(), static_cast<int32_t>(r.path.size())));
        // toUTF8String appends, so each folded path follows the previous one in folded_.
        scratch.foldCase().toUTF8String(folded_);
        ends_.push_back(folded_.size());
        // An added record gives 1|8 = 9; a modified record differing only in "mode" gives 4.
        traits_.push_back(static_cast<std::uint8_t>(kindBit(r.kind) | (r.isContentChange() ? contentBit : 0)));
    }
}

std::vector<std::size_t> ChangeSearchIndex::filter(bool contentOnly, std::string_view search,
                                                   const std::optional<std::set<ChangeKind>>& kinds) const {
    std::vector<std::size_t> out;
    filter(contentOnly, search, kinds, out);
    return out;
}

void ChangeSearchIndex::filter(bool contentOnly, std::string_view search,
                               const std::optional<std::set<ChangeKind>>& kinds, std::vector<std::size_t>& out) const {
    out.clear();
    std::uint8_t allowed = 0;
    if (kinds) {
        // An empty set leaves `allowed` at 0, so no record passes.
        for (ChangeKind kind : *kinds) allowed |= kindBit(kind);
    } else {
        for (ChangeKind kind : allChangeKinds) allowed |= kindBit(kind);
    }
    // Only modified records can fail to be content changes, so the flag decides alone.
    const std::uint8_t required = contentOnly ? contentBit : 0;
    const std::string needle = search.empty() ? std::string() : fold(search);
    // Text that folds to nothing is contained in no path, as for the unfolded filter.
    if (!search.empty() && needle.empty()) return;
    const std::string_view all(folded_);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < traits_.size(); ++i) {
        const std::size_t end = ends_[i];
        const std::uint8_t traits = traits_[i];
        // With kinds {removed} and contentOnly, allowed is 2 and required 8. A trait of 10 passes,
        // and 4 fails.
        if ((traits & allowed) != 0 && (traits & required) == required &&
            (needle.empty() || all.substr(begin, end - begin).find(needle) != std::string_view::npos)) {
            out.push_back(i);
        }
        // Each slice begins where the previous record's folded path ended.
        begin = end;
    }
}

}  // namespace kestrix
