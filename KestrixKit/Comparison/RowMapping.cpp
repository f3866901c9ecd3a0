/*
 * Converts comparison, change and rollup records to and from SQLite statements through SQLiteCpp.
 * Writers bind fields by position from a caller-chosen first index. Readers look up column indexes
 * by name once in their constructor and decode the current row on each read(), so a reader belongs
 * to one statement and is used after each successful step. Dates travel as fixed-width UTC text
 * made by encodeDate and parsed strictly by decodeDate. Any value that cannot be decoded throws
 * DatabaseError through unreadable().
 */
#include "KestrixKit/Comparison/RowMapping.h"

#include <SQLiteCpp/Column.h>

#include <cstdio>

#include "KestrixKit/Comparison/DatabaseError.h"

namespace kestrix::RowMapping {

namespace {

using namespace std::chrono;

// Parses exactly `count` ASCII digits starting at `from`, with no sign or spaces; "0042" gives 42.
// The caller must already have checked that the range lies inside `s`.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Every decoding failure shares this prefix, and the message names the value that failed.
[[noreturn]] void unreadable(const std::string& what) {
    throw DatabaseError("The comparison cache holds an unreadable row: " + what);
}

std::optional<std::int64_t> optionalInteger(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getInt64();
}

// The text first, then its length: SQLite measures the text it converted.
std::string text(const SQLite::Column& c) {
    const char* chars = c.getText();
    return std::string(chars, static_cast<std::size_t>(c.getBytes()));
}

std::optional<std::string> optionalText(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return text(c);
}

// NULL means absent, but text that does not decode throws, so a damaged date is never quietly read
// as absent.
std::optional<Date> optionalDate(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    std::string t = text(c);
    auto d = decodeDate(t);
    if (!d) unreadable("the date \"" + t + "\" cannot be read");
    return d;
}

// Positions come from the statement's result columns, so its SELECT must include every name in the
// list.
template <std::size_t N>
void lookUp(SQLite::Statement& statement, const char* const (&names)[N], int (&out)[N]) {
    for (std::size_t i = 0; i < N; ++i) out[i] = statement.getColumnIndex(names[i]);
}

// bindNoCopy leaves SQLite pointing at the caller's string, which must outlive the statement's
// execution.
void bindText(SQLite::Statement& s, int index, const std::optional<std::string>& value) {
    if (value) s.bindNoCopy(index, *value);
    else s.bind(index);
}

// bind(index) with no value binds NULL.
void bindInteger(SQLite::Statement& s, int index, const std::optional<std::int64_t>& value) {
    if (value) s.bind(index, static_cast<int64_t>(*value));
    else s.bind(index);
}

// The encoded text is a temporary, so the copying bind is used here rather than bindNoCopy.
void bindDate(SQLite::Statement& s, int index, const std::optional<Date>& value) {
    if (value) s.bind(index, encodeDate(*value));
    else s.bind(index);
}

}  // namespace

// Floors to milliseconds and then to days, so a time before the epoch still yields a time of day
// within 0 to 23 hours. Example: 1,234 ms past a midnight encodes its time as "00:00:01.234".
std::string encodeDate(Date date) {
    const auto ms = floor<milliseconds>(date);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> time{ms - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buf;
}

// Each separator and field sits at a fixed offset, so only the 19- or 23-character forms are
// accepted. A day the month lacks, such as the 30th of February, fails ymd.ok(), and a second of
// 60 is rejected.
std::optional<Date> decodeDate(std::string_view s) {
    // yyyy-MM-dd HH:mm:ss[.SSS]
    if (s.size() != 19 && s.size() != 23) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
    // milli stays 0 for the 19-character form that has no fraction.
    int y, mo, d, h, mi, sec, milli = 0;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, sec))
        return std::nullopt;
    if (s.size() == 23 && (s[19] != '.' || !digits(s, 20, 3, milli))) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    return time_point_cast<system_clock::duration>(sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} +
                                                   milliseconds{milli});
}

// Binds fifteen parameters, first to first + 14, in the order of comparisonColumns. The id and the
// two paths are bound without copying, so `c` must stay alive until the statement runs.
void bind(SQLite::Statement& s, const Comparison& c, int first) {
    s.bindNoCopy(first, c.id);
    s.bindNoCopy(first + 1, c.fromPath);
    s.bindNoCopy(first + 2, c.toPath);
    bindDate(s, first + 3, c.fromDate);
    bindDate(s, first + 4, c.toDate);
    s.bind(first + 5, static_cast<int64_t>(c.depth));
    s.bind(first + 6, encodeDate(c.startedAt));
    bindDate(s, first + 7, c.completedAt);
    // Booleans are stored as 1 or 0.
    s.bind(first + 8, static_cast<int32_t>(c.isPartial ? 1 : 0));
    bindText(s, first + 9, c.errorMessage);
    s.bind(first + 10, static_cast<int64_t>(c.addedCount));
    s.bind(first + 11, static_cast<int64_t>(c.removedCount));
    s.bind(first + 12, static_cast<int64_t>(c.modifiedCount));
    s.bind(first + 13, static_cast<int64_t>(c.bytesAdded));
    s.bind(first + 14, static_cast<int64_t>(c.bytesRemoved));
}

// Binds nine parameters in the order of changeColumns. An absent id binds NULL, which lets the
// AUTOINCREMENT key pick the id.
void bind(SQLite::Statement& s, const ChangeRecord& r, int first) {
    bindInteger(s, first, r.id);
    s.bindNoCopy(first + 1, r.comparisonID);
    s.bindNoCopy(first + 2, r.path);
    // As text (the pointer-and-size overload would bind a blob); stored texts are literals.
    s.bindNoCopy(first + 3, storedText(r.kind).data());
    s.bind(first + 4, static_cast<int32_t>(r.isDirectory ? 1 : 0));
    bindInteger(s, first + 5, r.size);
    bindInteger(s, first + 6, r.sizeDelta);
    s.bindNoCopy(first + 7, r.parentPath);
    bindText(s, first + 8, r.differences);
}

// The order of the names must match the indices used in read(), and their count must match
// columns_.
ComparisonReader::ComparisonReader(SQLite::Statement& statement) : statement_(statement) {
    static const char* const names[] = {"id",         "fromPath",     "toPath",       "fromDate",
                                        "toDate",     "depth",        "startedAt",    "completedAt",
                                        "isPartial",  "errorMessage", "addedCount",   "removedCount",
                                        "modifiedCount", "bytesAdded", "bytesRemoved"};
    lookUp(statement_, names, columns_);
}

Comparison ComparisonReader::read() const {
    // Each call reads the given column from the statement's current row.
    auto col = [&](int i) { return statement_.getColumn(columns_[i]); };
    Comparison c;
    c.id = text(col(0));
    c.fromPath = text(col(1));
    c.toPath = text(col(2));
    c.fromDate = optionalDate(col(3));
    c.toDate = optionalDate(col(4));
    c.depth = col(5).getInt64();
    auto started = optionalDate(col(6));
    // The schema declares startedAt NOT NULL; a NULL found anyway throws rather than getting a
    // default.
    if (!started) unreadable("a comparison has no start time");
    c.startedAt = *started;
    c.completedAt = optionalDate(col(7));
    c.isPartial = col(8).getInt64() != 0;
    c.errorMessage = optionalText(col(9));
    c.addedCount = col(10).getInt64();
    c.removedCount = col(11).getInt64();
    c.modifiedCount = col(12).getInt64();
    c.bytesAdded = col(13).getInt64();
    c.bytesRemoved = col(14).getInt64();
    return c;
}

ChangeRecordReader::ChangeRecordReader(SQLite::Statement& statement) : statement_(statement) {
    static const char* const names[] = {"id",          "comparisonID", "path",       "kind",       "isDirectory",
                                        "size",        "sizeDelta",    "parentPath", "differences"};
    lookUp(statement_, names, columns_);
}

ChangeRecord ChangeRecordReader::read() const {
    auto col = [&](int i) { return statement_.getColumn(columns_[i]); };
    ChangeRecord r;
    r.id = optionalInteger(col(0));
    r.comparisonID = text(col(1));
    r.path = text(col(2));
    // The kind is read from a view of the column text, as in text(): the pointer is taken first,
    // then the length. Unknown text throws rather than falling back to some kind.
    const SQLite::Column kindColumn = col(3);
    const char* kindChars = kindColumn.getText();
    const std::string_view kindText(kindChars, static_cast<std::size_t>(kindColumn.getBytes()));
    auto kind = changeKindFromStoredText(kindText);
    if (!kind) unreadable("the change kind \"" + std::string(kindText) + "\" is unknown");
    r.kind = *kind;
    r.isDirectory = col(4).getInt64() != 0;
    r.size = optionalInteger(col(5));
    r.sizeDelta = optionalInteger(col(6));
    r.parentPath = text(col(7));
    r.differences = optionalText(col(8));
    return r;
}

// Unlike the readers, columns are looked up by name on every call. The query must name its columns
// path, changeCount and bytesDelta.
DirectoryRollup readRollup(SQLite::Statement& statement) {
    DirectoryRollup r;
    r.path = text(statement.getColumn("path"));
    r.changeCount = statement.getColumn("changeCount").getInt64();
    r.bytesDelta = statement.getColumn("bytesDelta").getInt64();
    return r;
}

}  // namespace kestrix::RowMapping
