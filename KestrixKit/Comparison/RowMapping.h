// How the comparison records are written to and read from their rows: every column named after
// its field, text as text, booleans as 0/1, kinds as their stored text, absent values as NULL and
// timestamps as UTC text "yyyy-MM-dd HH:mm:ss.SSS".
#pragma once

#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <string_view>

#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DirectoryRollup.h"

namespace kestrix::RowMapping {

// Millisecond precision: a date read back may be up to a millisecond earlier than the one written.
std::string encodeDate(Date date);
// Also accepts the text without milliseconds; anything else gives none.
std::optional<Date> decodeDate(std::string_view text);

// The columns of table "comparison", in declaration order.
inline constexpr const char* comparisonColumns =
    "id, fromPath, toPath, fromDate, toDate, depth, startedAt, completedAt, isPartial, errorMessage, "
    "addedCount, removedCount, modifiedCount, bytesAdded, bytesRemoved";
// The columns of table "fileChange", in declaration order.
inline constexpr const char* changeColumns =
    "id, comparisonID, path, kind, isDirectory, size, sizeDelta, parentPath, differences";

// Binds the fields in declaration order to parameters first, first + 1, …
void bind(SQLite::Statement& statement, const Comparison& comparison, int first = 1);
void bind(SQLite::Statement& statement, const ChangeRecord& change, int first = 1);

// Reads a row by column name. Column positions are looked up once per reader, so one reader can
// serve every row of a statement. A value that does not decode throws DatabaseError.
class ComparisonReader {
public:
    explicit ComparisonReader(SQLite::Statement& statement);
    Comparison read() const;

private:
    SQLite::Statement& statement_;
    int columns_[15];
};

class ChangeRecordReader {
public:
    explicit ChangeRecordReader(SQLite::Statement& statement);
    ChangeRecord read() const;

private:
    SQLite::Statement& statement_;
    int columns_[9];
};

DirectoryRollup readRollup(SQLite::Statement& statement);

}  // namespace kestrix::RowMapping
