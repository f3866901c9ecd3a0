// Running the backup tool's "compare -X" and decoding its output into change records and totals.
//
// The whole output is decoded in one pass and the records come out in output order, so a caller
// can store them in batches as they stand. Undecodable output is TMUtilError::malformedOutput with
// the arguments "compare", "-X", whatever the real command line was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Platform/StopToken.h"
#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::TMUtilCompare {

// The output as the tool writes it; keys other than these are ignored.
struct Item {
    std::string path;                 // "Path", required
    std::optional<std::int64_t> size;  // "Size"
    friend bool operator==(const Item&, const Item&) = default;
};

struct Change {
    std::optional<std::vector<std::string>> differences;  // "Differences"
    std::optional<Item> olderItem;                         // "OlderItem"
    std::optional<Item> newerItem;                         // "NewerItem"
    std::optional<Item> addedItem;                         // "AddedItem"
    std::optional<Item> removedItem;                       // "RemovedItem"
    friend bool operator==(const Change&, const Change&) = default;
};

struct Totals {
    std::optional<std::int64_t> addedSize;    // "AddedSize"
    std::optional<std::int64_t> changedSize;  // "ChangedSize"
    std::optional<std::int64_t> removedSize;  // "RemovedSize"
    friend bool operator==(const Totals&, const Totals&) = default;
};

struct Output {
    std::optional<std::vector<Change>> changes;  // "Changes"
    std::optional<Totals> totals;                // "Totals"

    // Throws kestrix::Error naming the first value of a wrong type or the first item without a path.
    static Output decode(const PropertyList::Value& value);
    friend bool operator==(const Output&, const Output&) = default;
};

struct Result {
    std::vector<ChangeRecord> changes;  // one per recognised change, in output order
    std::optional<std::int64_t> addedSize;
    std::optional<std::int64_t> changedSize;
    std::optional<std::int64_t> removedSize;
    std::int64_t unrecognizedCount = 0;  // changes that named no item at all
    friend bool operator==(const Result&, const Result&) = default;
};

// Decodes the tool's output, a property list in any format. Item paths inside one of `roots`
// lose the root and the volume name; other paths are kept whole. Every record carries
// `comparisonID`.
Result decode(std::string_view data, const std::vector<std::string>& roots, const std::string& comparisonID);

// The same from a property list already read.
Result decodeValue(const PropertyList::Value& value, const std::vector<std::string>& roots, const std::string& comparisonID);

// Runs "compare" with the options' arguments and both roots, and decodes the output. The runner's
// failures and Cancelled are passed on.
Result compare(const TMUtilRunner& runner, const std::string& from, const std::string& to,
               const CompareOptions& options, const std::string& comparisonID,
               const TMUtilRunner::OnBytes& onBytes = {}, StopToken stop = {});
// The same with size and modification time compared and no observer.
Result compare(const TMUtilRunner& runner, const std::string& from, const std::string& to, std::optional<int> depth,
               const std::string& comparisonID, StopToken stop = {});
// The backup against the live disk, with the tool's own choice of properties.
Result compareWithSource(const TMUtilRunner& runner, const std::string& backupPath, std::optional<int> depth,
                         const std::string& comparisonID, StopToken stop = {});
// The same with the options' arguments and an observer of the output.
Result compareWithSource(const TMUtilRunner& runner, const std::string& backupPath, const CompareOptions& options,
                         const std::string& comparisonID, const TMUtilRunner::OnBytes& onBytes = {},
                         StopToken stop = {});

// Turns decoded changes into records for one comparison.
class RecordBuilder {
public:
    RecordBuilder(const std::vector<std::string>& roots, std::string comparisonID);
    // The record a change gives, or none when it names no item.
    std::optional<ChangeRecord> operator()(const Change& change) const;
    // The path a record shows for an item path: inside a backup, the path on the volume.
    std::string logicalPath(const std::string& itemPath) const;

private:
    std::vector<std::string> roots_;  // longest first, as BackupPath::split picks them
    std::string comparisonID_;
};

}  // namespace kestrix::TMUtilCompare
