// Changes written out as CSV and JSON, read back by a strict reader and the JSON library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "KestrixKit/Comparison/ChangeExport.h"
#include "KestrixKit/Comparison/ChangeRecordJson.h"
#include "tests/support/CsvReader.h"

namespace kestrix {
namespace {

using Json = nlohmann::ordered_json;

// Each case gives a trace name, the path written into the export, and optional differences. Having
// differences also makes change() build the record as modified rather than added.
struct Awkward {
    const char* name;
    std::string path;
    std::optional<std::string> differences;
};

// The cases live in a function-local static, so every call returns the same vector in the same
// order. The tests rely on that when they pair awkwardCases()[i] with all[i].
const std::vector<Awkward>& awkwardCases() {
    static const std::vector<Awkward> cases{
        {"plain", "/Users/a/report.pdf", std::nullopt},
        {"comma", "/Users/a/Smith, John/notes.txt", std::nullopt},
        {"quotes", "/Users/a/the \"final\" draft.doc", std::nullopt},
        {"quote at both ends", "\"quoted\"", std::nullopt},
        {"line feed", "/Users/a/two\nlines.txt", std::nullopt},
        {"carriage return", "/Users/a/Icon\r", std::nullopt},
        {"CR LF", "/Users/a/a\r\nb", std::nullopt},
        {"everything", "/Users/a/\"a,b\"\r\n, \"\"\n,", std::string("size,data")},
        {"leading and trailing spaces", "  /Users/a/padded  ", std::nullopt},
        {"tabs at the ends", "\t/x\t", std::nullopt},
        {"non-ASCII", "/Users/\u00e9mile/\u65e5\u672c\u8a9e/\u2014 caf\u00e9 \U0001F600.txt", std::nullopt},
        {"not UTF-8", "/Users/a/\xff\xfe.bin", std::nullopt},
        {"empty differences", "/Users/a/touched", std::string()},
        {"several differences", "/Users/a/changed", std::string("size,mtime,xattrs")},
        {"empty path", "", std::nullopt},
    };
    return cases;
}

// The id drives the other fields. An even id gives a directory, size is id * 1000 and sizeDelta is
// -id. With id 3, which is the "quotes" case since ids start at 1, size and sizeDelta are cleared
// so missing numbers are written too. The comparison ID holds a comma, so that field must be
// quoted in every CSV row.
ChangeRecord change(const Awkward& a, std::int64_t id) {
    ChangeRecord r = ChangeRecord::make(id, "from|to|pst,d3", a.path,
                                        a.differences ? ChangeKind::modified : ChangeKind::added, id % 2 == 0,
                                        id * 1000, -id, std::nullopt);
    r.differences = a.differences;
    if (id == 3) {
        r.size.reset();
        r.sizeDelta.reset();
    }
    return r;
}

// The output is read only after finish(). For example, an empty change list still has to come out
// as a parseable JSON array.
std::string written(const std::vector<ChangeRecord>& changes, ChangeExportFormat format) {
    std::ostringstream out;
    ChangeExportWriter writer(out, format);
    for (const auto& c : changes) writer.add(c);
    writer.finish();
    return out.str();
}

// A missing number becomes an empty string. This matches the empty CSV cell expected for the third
// case's size and sizeDelta.
std::string optionalText(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string(); }

TEST(ChangeExport, CSVOfAwkwardPathsReadsBackEqual) {
    std::vector<ChangeRecord> all;
    // The id is the record's position plus one, so the first case gets id 1 and the third gets id
    // 3.
    for (const auto& a : awkwardCases()) all.push_back(change(a, static_cast<std::int64_t>(all.size()) + 1));
    const auto records = test::readCSV(written(all, ChangeExportFormat::csv));
    // The file holds one header row plus one row per change, so a line break inside a quoted path
    // must not split a record.
    ASSERT_EQ(records.size(), all.size() + 1);
    // The header must be exactly changeFieldNames, in order.
    EXPECT_EQ(records[0], std::vector<std::string>(changeFieldNames.begin(), changeFieldNames.end()));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(awkwardCases()[i].name);
        const ChangeRecord& c = all[i];
        // Booleans are written as "true"/"false", and absent optionals as empty cells. So in CSV,
        // "empty differences" and no differences give the same row.
        const std::vector<std::string> expected{optionalText(c.id),
                                                c.comparisonID,
                                                c.path,
                                                std::string(storedText(c.kind)),
                                                c.isDirectory ? "true" : "false",
                                                optionalText(c.size),
                                                optionalText(c.sizeDelta),
                                                c.parentPath,
                                                c.differences.value_or("")};
        EXPECT_EQ(records[i + 1], expected);
        // Each one alone, too: a slip that only shows at the end of a file is still seen.
        const auto alone = test::readCSV(written({c}, ChangeExportFormat::csv));
        // A lone change reads back as the header plus its single row.
        ASSERT_EQ(alone.size(), 2u);
        EXPECT_EQ(alone[1], expected);
    }
}

// Quoting is triggered by a comma, a double quote, CR or LF, or a space at either end. Inner
// spaces and non-ASCII letters stay bare. Inside quotes each quote is doubled: say "hi" becomes
// "say ""hi""" wrapped in quotes.
TEST(ChangeExport, CSVQuotesOnlyWhatNeedsIt) {
    const struct {
        std::string field, expected;
    } cases[] = {
        {"/a/b", "/a/b"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},
        {" a", "\" a\""},
        {"a ", "\"a \""},
        {"a b", "a b"},
        {"\u00e9", "\u00e9"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        ChangeExportWriter::writeCSVField(out, c.field);
        EXPECT_EQ(out.str(), c.expected) << c.field;
    }
}

// With no changes the output is the header alone, ended by CRLF, which is the line ending rows use
// as well.
TEST(ChangeExport, CSVOfNoChangesIsTheHeaderAlone) {
    EXPECT_EQ(written({}, ChangeExportFormat::csv),
              "id,comparisonID,path,kind,isDirectory,size,sizeDelta,parentPath,differences\r\n");
}

TEST(ChangeExport, JSONParsesBackWithTheCommandLinesFieldNames) {
    std::vector<ChangeRecord> all;
    for (const auto& a : awkwardCases()) all.push_back(change(a, static_cast<std::int64_t>(all.size()) + 1));
    // ordered_json keeps keys in the order written, which the field-name check below depends on.
    const Json parsed = Json::parse(written(all, ChangeExportFormat::json));
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(awkwardCases()[i].name);
        const ChangeRecord& c = all[i];
        const Json& o = parsed[i];
        std::vector<std::string> names;
        for (const auto& [key, value] : o.items()) names.push_back(key);
        // Each object's keys appear in the same order as the CSV header.
        EXPECT_EQ(names, std::vector<std::string>(changeFieldNames.begin(), changeFieldNames.end()));
        EXPECT_EQ(o["id"], *c.id);
        EXPECT_EQ(o["comparisonID"], c.comparisonID);
        // Invalid UTF-8 cannot appear in JSON text, so each of the bytes 0xff and 0xfe comes out
        // as U+FFFD. The parent path is not compared in that case.
        if (awkwardCases()[i].name != std::string_view("not UTF-8")) {
            EXPECT_EQ(o["path"], c.path);
            EXPECT_EQ(o["parentPath"], c.parentPath);
        } else {
            EXPECT_EQ(o["path"], "/Users/a/\uFFFD\uFFFD.bin");
        }
        EXPECT_EQ(o["kind"], storedText(c.kind));
        EXPECT_EQ(o["isDirectory"], c.isDirectory);
        // Unlike CSV, JSON writes a missing size, sizeDelta or differences as null, keeping it
        // apart from an empty string.
        EXPECT_EQ(o["size"], c.size ? Json(*c.size) : Json(nullptr));
        EXPECT_EQ(o["sizeDelta"], c.sizeDelta ? Json(*c.sizeDelta) : Json(nullptr));
        EXPECT_EQ(o["differences"], c.differences ? Json(*c.differences) : Json(nullptr));
    }
    // No changes give an empty array, not empty text.
    EXPECT_EQ(Json::parse(written({}, ChangeExportFormat::json)), Json::array());
}

TEST(ChangeExport, FormatsByName) {
    // Format names match exactly: case, padding and unknown names all give nullopt. formatName of
    // each format parses back to that same format.
    EXPECT_EQ(changeExportFormat("csv"), ChangeExportFormat::csv);
    EXPECT_EQ(changeExportFormat("json"), ChangeExportFormat::json);
    for (const char* other : {"", "CSV", "xml", "csv "}) EXPECT_EQ(changeExportFormat(other), std::nullopt) << other;
    for (ChangeExportFormat f : {ChangeExportFormat::csv, ChangeExportFormat::json})
        EXPECT_EQ(changeExportFormat(formatName(f)), f);
}

}  // namespace
}  // namespace kestrix
