/*
 * Builds change records, derives path parts and difference lists, and filters record lists. make
 * computes parentPath from path and joins the differences into one comma text. differenceList
 * splits that text again, and its result decides isContentChange and metadataOnlyCount.
 * filteredIndices tests each record's kind, content flag and case-folded path; filtered copies the
 * records it picks. The std::hash specialization combines every field that the defaulted ==
 * compares.
 */
#include "KestrixKit/Comparison/ChangeRecord.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "KestrixKit/Comparison/Hashing.h"

namespace kestrix {

namespace {

// A lone "/" is kept so the root stays the root; "a//" becomes "a".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// These three property names count as a content difference; any other name is metadata only.
bool differsInContent(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n == "size" || n == "data" || n == "contents"; });
}

// Case-insensitive containment over Unicode text: both sides full case folded.
class FoldedSearch {
public:
    // The needle is folded once per filter call.
    explicit FoldedSearch(std::string_view needle)
        : needle_(icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())))
                      .foldCase()) {}
    // The haystack is converted and folded on every call, so this is the per-record cost of a
    // search.
    bool foundIn(std::string_view haystack) const {
        icu::UnicodeString folded =
            icu::UnicodeString::fromUTF8(icu::StringPiece(haystack.data(), static_cast<int32_t>(haystack.size())))
                .foldCase();
        return folded.indexOf(needle_) >= 0;
    }

private:
    icu::UnicodeString needle_;
};

}  // namespace

ChangeRecord ChangeRecord::make(std::optional<std::int64_t> id, std::string comparisonID, std::string path,
                                ChangeKind kind, bool isDirectory, std::optional<std::int64_t> size,
                                std::optional<std::int64_t> sizeDelta,
                                const std::optional<std::vector<std::string>>& differences) {
    ChangeRecord r;
    r.id = id;
    r.comparisonID = std::move(comparisonID);
    // parentPath is computed before `path` is moved into the record.
    r.parentPath = parentPathOf(path);
    r.path = std::move(path);
    r.kind = kind;
    r.isDirectory = isDirectory;
    r.size = size;
    r.sizeDelta = sizeDelta;
    // {"size","mode"} becomes "size,mode", and an empty list becomes "", which differs from
    // absent.
    if (differences) {
        std::string joined;
        for (std::size_t i = 0; i < differences->size(); ++i) {
            if (i) joined.push_back(',');
            joined += (*differences)[i];
        }
        r.differences = std::move(joined);
    }
    return r;
}

std::string ChangeRecord::parentPathOf(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") return "/";
    // "/a/b/" trims to "/a/b" and gives "/a". "/a" leaves an empty parent, which gives "/". "a//b"
    // leaves "a/", trimmed to "a". A bare "name" has no slash and gives "".
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return "/";
    return std::string(parent);
}

std::string ChangeRecord::lastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") return "/";
    // "/a/b/" gives "b", and "name" gives itself.
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ChangeRecord::fileName() const { return lastPathComponent(path); }

std::vector<std::string> ChangeRecord::differenceList() const {
    std::vector<std::string> names;
    if (!differences) return names;
    std::string_view rest = *differences;
    // "size,,data," yields ["size","data"], and "" yields an empty list.
    while (true) {
        auto comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

bool ChangeRecord::isContentChange() const {
    // A modified record with absent or empty differences is not a content change.
    return kind != ChangeKind::modified || differsInContent(differenceList());
}

std::vector<std::size_t> ChangeRecord::filteredIndices(const std::vector<ChangeRecord>& changes, bool contentOnly,
                                                       std::string_view search,
                                                       const std::optional<std::set<ChangeKind>>& kinds) {
    std::optional<FoldedSearch> folded;
    // An empty search creates no folder, so every path passes that test.
    if (!search.empty()) folded.emplace(search);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ChangeRecord& r = changes[i];
        // Kind and content tests run before the search, so a path is folded only for records that
        // already pass both.
        if (kinds && !kinds->contains(r.kind)) continue;
        // Checking the kind first avoids splitting differences for added and removed records,
        // which are always content changes.
        if (contentOnly && r.kind == ChangeKind::modified && !r.isContentChange()) continue;
        if (folded && !folded->foundIn(r.path)) continue;
        kept.push_back(i);
    }
    return kept;
}

std::vector<ChangeRecord> ChangeRecord::filtered(const std::vector<ChangeRecord>& changes, bool contentOnly,
                                                 std::string_view search,
                                                 const std::optional<std::set<ChangeKind>>& kinds) {
    std::vector<ChangeRecord> kept;
    for (std::size_t i : filteredIndices(changes, contentOnly, search, kinds)) kept.push_back(changes[i]);
    return kept;
}

std::int64_t ChangeRecord::metadataOnlyCount(const std::vector<ChangeRecord>& changes) {
    return std::count_if(changes.begin(), changes.end(), [](const ChangeRecord& r) {
        // The negation of isContentChange's test for modified records.
        return r.kind == ChangeKind::modified && !differsInContent(r.differenceList());
    });
}

}  // namespace kestrix

// Fields are hashed in declaration order; a field added to the struct must be added here too, or
// equal-hash guarantees for == still hold but distinct records collide more.
std::size_t std::hash<kestrix::ChangeRecord>::operator()(const kestrix::ChangeRecord& c) const noexcept {
    using kestrix::detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, c.id);
    hashInto(seed, c.comparisonID);
    hashInto(seed, c.path);
    hashInto(seed, c.kind);
    hashInto(seed, c.isDirectory);
    hashInto(seed, c.size);
    hashInto(seed, c.sizeDelta);
    hashInto(seed, c.parentPath);
    hashInto(seed, c.differences);
    return seed;
}
