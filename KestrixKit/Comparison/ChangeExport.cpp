/*
 * Streams change records to an ostream as CSV or as a JSON array. The constructor writes the
 * header row or the opening bracket, and add writes each record at once. finish closes the JSON
 * array, so the expected order is construct, add any number of times, then finish once. first_
 * records whether anything has been added yet, which picks the JSON separator and the closing
 * text. Two free functions map format names to and from the enum.
 */
#include "KestrixKit/Comparison/ChangeExport.h"

#include <nlohmann/json.hpp>

#include <string>

#include "KestrixKit/Comparison/ChangeRecordJson.h"

namespace kestrix {

namespace {

using Json = nlohmann::ordered_json;

// An absent value writes nothing, so the CSV field stays empty.
void writeOptional(std::ostream& out, const std::optional<std::int64_t>& value) {
    if (value) out << *value;
}

}  // namespace

std::optional<ChangeExportFormat> changeExportFormat(std::string_view text) {
    if (text == "csv") return ChangeExportFormat::csv;
    if (text == "json") return ChangeExportFormat::json;
    return std::nullopt;
}

std::string_view formatName(ChangeExportFormat format) {
    // Any value other than csv gives "json".
    return format == ChangeExportFormat::csv ? "csv" : "json";
}

ChangeExportWriter::ChangeExportWriter(std::ostream& out, ChangeExportFormat format) : out_(out), format_(format) {
    if (format_ == ChangeExportFormat::json) {
        out_ << "[";
        return;
    }
    // Header names come from changeFieldNames, which holds no characters needing quotes, so they
    // are written bare.
    for (std::size_t i = 0; i < changeFieldNames.size(); ++i) {
        if (i) out_ << ',';
        out_ << changeFieldNames[i];
    }
    out_ << "\r\n";
}

void ChangeExportWriter::writeCSVField(std::ostream& out, std::string_view text) {
    // Spaces at either end are quoted too: they belong to the field, and some readers trim them
    // from a field that is not quoted.
    const bool padded = !text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                                          text.back() == '\t');
    // Text with no special character and no edge blank is written as is. Otherwise a,b becomes
    // "a,b" and He said "hi" becomes "He said ""hi""".
    if (!padded && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out << text;
        return;
    }
    out << '"';
    for (char c : text) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

void ChangeExportWriter::add(const ChangeRecord& r) {
    if (format_ == ChangeExportFormat::json) {
        // dump(-1) gives one compact line per object, and the replace handler substitutes invalid
        // UTF-8 instead of throwing. Two records give "[\n  {…},\n  {…}".
        out_ << (first_ ? "\n  " : ",\n  ") << changeJson(r).dump(-1, ' ', false, Json::error_handler_t::replace);
        first_ = false;
        return;
    }
    writeOptional(out_, r.id);
    out_ << ',';
    writeCSVField(out_, r.comparisonID);
    out_ << ',';
    writeCSVField(out_, r.path);
    // Kind text and the boolean contain no commas or quotes, so they skip writeCSVField.
    out_ << ',' << storedText(r.kind) << ',' << (r.isDirectory ? "true" : "false") << ',';
    writeOptional(out_, r.size);
    out_ << ',';
    writeOptional(out_, r.sizeDelta);
    out_ << ',';
    writeCSVField(out_, r.parentPath);
    out_ << ',';
    // Absent differences leave the last field empty, the same as an empty text.
    if (r.differences) writeCSVField(out_, *r.differences);
    out_ << "\r\n";
    first_ = false;
}

void ChangeExportWriter::finish() {
    // With no records the output is "[]\n". CSV needs no closing text.
    if (format_ == ChangeExportFormat::json) out_ << (first_ ? "]\n" : "\n]\n");
}

}  // namespace kestrix
