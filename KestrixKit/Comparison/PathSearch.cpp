/*
 * Turns the store's path-search hits into one result per path. find() reads the hits, fetches each
 * distinct comparison once and hands both to group(). group() buckets hits by path, drops hits
 * without a known comparison and repeated path-and-comparison pairs, then orders entries and
 * results with newerEntry. Cancellation is checked only between the store's reads, never inside
 * group().
 */
#include "KestrixKit/Comparison/PathSearch.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Error.h"

namespace kestrix {

namespace {

// Newest first by the later backup, then by the earlier one, an absent date the earliest.
bool newerEntry(const PathSearch::Entry& a, const PathSearch::Entry& b) {
    const auto& x = a.comparison;
    const auto& y = b.comparison;
    if (x.toDate != y.toDate) return x.toDate > y.toDate;  // an absent date compares below every date
    if (x.fromDate != y.fromDate) return x.fromDate > y.fromDate;
    // Equal dates on both sides fall back to ascending id, so equal-dated entries from different
    // comparisons still get a fixed order.
    return x.id < y.id;
}

}  // namespace

// Added gives the size, removed its negation and modified the stored delta. The most negative size
// has no positive counterpart, so a removed item of that size maps to the largest value instead of
// overflowing.
std::optional<std::int64_t> PathSearch::Entry::sizeChange() const {
    switch (change.kind) {
        case ChangeKind::added: return change.size;
        case ChangeKind::removed:
            if (!change.size) return std::nullopt;
            return *change.size == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                            : -*change.size;
        case ChangeKind::modified: return change.sizeDelta;
    }
    // Reached only for a kind value outside the three listed cases.
    return std::nullopt;
}

std::optional<Date> PathSearch::Result::newest() const {
    return entries.empty() ? std::nullopt : entries.front().comparison.toDate;
}

std::vector<PathSearch::Result> PathSearch::group(std::vector<ChangeRecord> hits,
                                                  const std::vector<Comparison>& comparisons) {
    // Keys are views of ids owned by `comparisons`, which lives for the whole call. A repeated id
    // keeps its first comparison, because emplace does not overwrite.
    std::unordered_map<std::string_view, const Comparison*> byID;
    for (const auto& c : comparisons) byID.emplace(c.id, &c);
    std::vector<Result> out;
    // Never reallocated, so the results' paths can key the index of them; the hits are moved
    // into the entries rather than copied.
    out.reserve(hits.size());
    std::unordered_map<std::string_view, std::size_t> position;  // path → its result
    std::set<std::pair<std::size_t, const Comparison*>> seen;    // (result, comparison)
    for (auto& hit : hits) {
        auto found = byID.find(hit.comparisonID);
        if (found == byID.end()) continue;
        auto at = position.find(hit.path);
        if (at == position.end()) {
            // The path is copied into the result before the hit is moved into an entry below, so
            // the index key views the result's own string.
            out.push_back(Result{hit.path, {}});
            at = position.emplace(out.back().path, out.size() - 1).first;
        }
        // Example: hits (a.txt, c1), (a.txt, c1), (a.txt, c2) give one result with two entries.
        if (!seen.emplace(at->second, found->second).second) continue;
        out[at->second].entries.push_back(Entry{std::move(hit), *found->second});
    }
    for (auto& result : out) std::sort(result.entries.begin(), result.entries.end(), newerEntry);
    std::sort(out.begin(), out.end(), [](const Result& a, const Result& b) {
        // front() always has an element: a new result cannot already be in `seen`, so its first
        // hit always adds an entry.
        const Entry& x = a.entries.front();
        const Entry& y = b.entries.front();
        if (newerEntry(x, y)) return true;
        if (newerEntry(y, x)) return false;
        return a.path < b.path;
    });
    return out;
}

std::vector<PathSearch::Result> PathSearch::find(BackupStore& store, const std::string& query, std::int64_t limit,
                                                 StopToken stop) {
    // Hits come back in the store's order, and `limit` is passed through unchanged.
    std::vector<ChangeRecord> hits = store.searchRecentPaths(query, limit);
    std::vector<Comparison> comparisons;
    std::set<std::string> asked;
    for (const auto& hit : hits) {
        // Each comparison id is fetched at most once. An id the store no longer has is skipped,
        // and group() then leaves out its hits.
        if (!asked.insert(hit.comparisonID).second) continue;
        if (stop.stop_requested()) throw Cancelled();
        if (auto c = store.comparison(hit.comparisonID)) comparisons.push_back(std::move(*c));
    }
    // Also covers a stop asked during the last read, and an empty hit list where the loop never
    // checks.
    if (stop.stop_requested()) throw Cancelled();
    return group(std::move(hits), comparisons);
}

}  // namespace kestrix
