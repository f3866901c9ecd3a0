/*
 * Turns the bytes of a backup manifest into entries. PropertyList::read parses the whole file, the
 * root must be an array, and parse walks it two elements at a time, handing each
 * date-and-dictionary pair to entry(). entry() reads the nested stats through dictionaryAt and
 * numberAt. Both answer null or none for anything absent or of the wrong type, so a sparse
 * dictionary yields zeros and empty optionals rather than an error. The result is stably sorted by
 * completion date.
 */
#include "KestrixKit/Insight/BackupManifest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "KestrixKit/PropertyList/PropertyList.h"

namespace kestrix::BackupManifest {

namespace {

using PropertyList::Dictionary;
using PropertyList::Value;

// Null when the dictionary itself is null, the key is missing or its value is no dictionary, so
// lookups chain: stats → changed stays null through any missing level.
const Dictionary* dictionaryAt(const Dictionary* dictionary, std::string_view key) {
    if (!dictionary) return nullptr;
    auto it = dictionary->find(key);
    return it == dictionary->end() ? nullptr : it->second.asDictionary();
}

// Any number as a signed 64-bit integer, a real truncated toward zero. A real that no 64-bit
// integer can hold (not finite, or out of range) counts as absent.
std::optional<std::int64_t> numberAt(const Dictionary* dictionary, std::string_view key) {
    if (!dictionary) return std::nullopt;
    auto it = dictionary->find(key);
    if (it == dictionary->end()) return std::nullopt;
    if (const auto* integer = it->second.asInteger()) return *integer;
    if (const auto* real = it->second.asReal()) {
        const double truncated = std::trunc(*real);
        // 2^63 itself does not fit; every double below it does.
        if (std::isfinite(truncated) && truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0) {
            return static_cast<std::int64_t>(truncated);
        }
    }
    return std::nullopt;
}

BackupManifestEntry entry(PropertyList::Date completion, const Dictionary& backup) {
    BackupManifestEntry e;
    e.completionDate = completion;
    if (auto it = backup.find("startDate"); it != backup.end()) {
        if (const auto* start = it->second.asDate()) e.startDate = *start;
    }
    const Dictionary* stats = dictionaryAt(&backup, "stats");
    const Dictionary* changed = dictionaryAt(stats, "changed");
    // Counts and sizes that are missing read as 0, while uniqueSize and xid below stay empty.
    e.changedCount = numberAt(changed, "count").value_or(0);
    e.changedLogicalSize = numberAt(changed, "logicalSize").value_or(0);
    e.changedPhysicalSize = numberAt(changed, "physicalSize").value_or(0);
    // The first backup of a set propagates nothing from a previous one.
    if (const Dictionary* propagated = dictionaryAt(stats, "propagated")) {
        const auto count = numberAt(propagated, "count");
        // Without a propagated dictionary the flag keeps its false default; with one, a missing or
        // zero count marks the initial backup.
        e.isInitialBackup = !count || *count == 0;
    }
    e.uniqueSize = numberAt(&backup, "uniqueSize");
    e.xid = numberAt(&backup, "xid");
    return e;
}

}  // namespace

std::vector<BackupManifestEntry> parse(std::string_view data) {
    Value root;
    try {
        root = PropertyList::read(data);
    } catch (const Cancelled&) {
        throw;
    } catch (const Error& e) {
        throw BackupManifestError::unreadable(e.what());
    }
    const PropertyList::Array* pairs = root.asArray();
    if (!pairs) throw BackupManifestError::unreadable("Unexpected manifest shape.");

    std::vector<BackupManifestEntry> entries;
    entries.reserve(pairs->size() / 2);
    // An odd trailing element has no partner and is dropped: five elements give the pairs 0–1 and
    // 2–3.
    for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
        const auto* completion = (*pairs)[i].asDate();
        const auto* backup = (*pairs)[i + 1].asDictionary();
        // A pair whose first element is no date or whose second is no dictionary is skipped.
        if (completion && backup) entries.push_back(entry(*completion, *backup));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const BackupManifestEntry& a, const BackupManifestEntry& b) {
        return a.completionDate < b.completionDate;
    });
    return entries;
}

}  // namespace kestrix::BackupManifest
