// Writing a list of changes out for other programs: as CSV (RFC 4180) or as a JSON array whose
// objects carry the fields the command line's JSON output gives a change.
//
// The writer streams: each record goes to the stream as it is added, so a long list needs no
// second copy of itself, as records or as text.
//
// CSV: a header row naming the fields, then one row per change; every line ends in CR LF; a field
// holding a comma, a quote, a CR or a LF is quoted, its quotes doubled; an absent value is an empty
// field (as is an empty one: CSV cannot tell them apart), a boolean "true" or "false". Bytes are written as they are (paths are not always UTF-8).
// JSON: "[", one object a line, "]"; text that is not UTF-8 is written with U+FFFD in its place.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

#include "KestrixKit/Comparison/ChangeRecord.h"

namespace kestrix {

enum class ChangeExportFormat { csv, json };

// "csv" or "json"; any other text gives none.
std::optional<ChangeExportFormat> changeExportFormat(std::string_view text);
// "csv" or "json": the format's name and its files' extension.
std::string_view formatName(ChangeExportFormat format);

// The fields a change is written with, in order: the CSV header, the JSON object's names.
inline constexpr std::array<std::string_view, 9> changeFieldNames{
    "id", "comparisonID", "path", "kind", "isDirectory", "size", "sizeDelta", "parentPath", "differences"};

class ChangeExportWriter {
public:
    // Writes what comes before the first change (the CSV header, the JSON array's opening).
    ChangeExportWriter(std::ostream& out, ChangeExportFormat format);
    void add(const ChangeRecord& change);
    // Writes what closes the list; call once, after the last change.
    void finish();

    // One CSV field as RFC 4180 wants it: quoted, quotes doubled, when it holds a comma, a quote,
    // a CR or a LF or begins or ends with a space or a tab; as it is otherwise.
    static void writeCSVField(std::ostream& out, std::string_view text);

private:
    std::ostream& out_;
    ChangeExportFormat format_;
    bool first_ = true;
};

}  // namespace kestrix
