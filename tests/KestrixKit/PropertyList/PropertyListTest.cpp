/*
 * Tests the PropertyList reader and writer for binary, XML and old-style property lists. Values
 * are written and read back, hand-built and fixture inputs are read and compared, and malformed,
 * oversized or deeply nested inputs must end in a PropertyListError. Helpers build inputs
 * directly: xmlDocument wraps a body in the XML prolog and plist element, and binaryPlist lays out
 * raw objects, an offset table and a trailer, so a test can aim references at any object. XML
 * keeps dates only to the second, so expected values for XML pass through wholeSeconds first.
 * libplist is called directly in a few tests as the reference for how text should read.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <plist/plist.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
// Leak checking is switched on when AddressSanitizer is present, detected through the GCC macro
// here or clang's __has_feature below. Only then is the LeakSanitizer interface included and used
// in commaLocale.
#define KESTRIX_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIX_LEAK_CHECKS 1
#endif
#endif
#if KESTRIX_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/KestrixKit/PropertyList/ValuePrinter.h"
#include "tests/support/TempDir.h"

namespace kestrix::PropertyList {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Fixture paths hang off the KESTRIX_TESTDATA directory, under its plist folder, e.g. "7.plist"
// becomes KESTRIX_TESTDATA + "/plist/7.plist".
std::string fixture(const std::string& name) { return std::string(KESTRIX_TESTDATA) + "/plist/" + name; }

// Builds an instant from calendar fields counted as UTC: hours, minutes, seconds and microseconds
// are added as durations to midnight of the day, so utc(2001, 1, 1, 0, 0, 0, 500000) is half a
// second after the start of 2001.
Date utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int micros = 0) {
    return Date(sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros});
}

// Recurses through arrays and dictionaries, rebuilding them with each date floored, and returns
// every other value unchanged. floor rounds toward the earlier second, so 23:59:54.5 on 2000-12-31
// becomes 23:59:54, the text WritesStandardNotation expects.
Value wholeSeconds(const Value& value) {
    // What XML keeps of a date: the second it falls in.
    if (const Date* date = value.asDate()) return Value(Date(floor<seconds>(*date)));
    if (const Array* array = value.asArray()) {
        Array out;
        for (const Value& v : *array) out.push_back(wholeSeconds(v));
        return out;
    }
    if (const Dictionary* dictionary = value.asDictionary()) {
        Dictionary out;
        for (const auto& [k, v] : *dictionary) out.emplace(k, wholeSeconds(v));
        return out;
    }
    return value;
}

// Each pass moves the current value into a new one-member array: depth 1 gives [], depth 3 gives
// [[[]]], and a depth below 1 also gives [].
Value nested(int depth) {
    Value v = Array{};
    for (int i = 1; i < depth; ++i) v = Array{std::move(v)};
    return v;
}

// Reserves the full size first, since tests ask for up to a million pieces, e.g. repeat("<array>",
// 1000000) is 7,000,000 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// Nothing in body is escaped or checked, so malformed bodies reach the reader exactly as written.
std::string xmlDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A binary property list from raw objects (each one marker byte and its payload); references and
// offsets are `width` bytes wide. Object 0 is the root.
std::string binaryPlist(const std::vector<std::string>& objects, int width = 1) {
    // The eight-byte magic comes first, so offsets count from the start of the file and the first
    // object sits at offset 8.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    // Writes the low n bytes of v, most significant first; bytes above n are dropped.
    auto bigEndian = [](std::uint64_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return s;
    };
    // The offset table starts right after the last object; its position goes into the trailer.
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) out += bigEndian(offset, width);
    // The trailer: six zero bytes, the offset width and the reference width (both width here),
    // then as eight-byte big-endian numbers the object count, the root index 0 and the offset
    // table's position.
    out += std::string(6, '\0');
    out.push_back(static_cast<char>(width));
    out.push_back(static_cast<char>(width));
    out += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return out;
}

// Encodes an object index as width bytes, most significant first, matching the width passed to
// binaryPlist.
std::string ref(std::uint64_t index, int width = 1) {
    std::string s;
    for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>((index >> (8 * i)) & 0xFF));
    return s;
}

// The member count is or'ed straight into the marker's low bits, so it only fits counts below 16,
// which every caller here keeps to; one reference of width bytes follows per member.
std::string arrayObject(const std::vector<std::uint64_t>& members, int width = 1) {
    std::string s(1, static_cast<char>(0xA0 | members.size()));
    for (std::uint64_t m : members) s += ref(m, width);
    return s;
}

// The double's bits are copied with memcpy and written big-endian after the marker.
// BinaryDatesAreExact shows the count is seconds from the start of 2001 UTC: 0.5 reads as
// 2001-01-01 00:00:00.5, -0.5 as 2000-12-31 23:59:59.5.
std::string dateObject(double seconds) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    std::string s(1, '\x33');
    for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return s;
}

// ---------------------------------------------------------------------------------------------

struct RoundTripCase {
    // Shown by SCOPED_TRACE so a failure names its case.
    const char* name;
    Value value;
};

// Integer cases sit on both sides of the one- and two-byte limits (255/256, 65535/65536) and of
// the signed byte (-128/-129). Date cases include fractions on both sides of the start of 2001 and
// instants more than 2^31 seconds (about 68 years) from 2001, before 1933 and after 2069.
std::vector<RoundTripCase> roundTripCases() {
    Data allBytes;
    // All 256 byte values, so any byte an encoding alters shows up.
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
    return {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"minusOne", -1},
        {"int64Min", std::numeric_limits<std::int64_t>::min()},
        {"int64Max", std::numeric_limits<std::int64_t>::max()},
        {"byteEdges", Array{255, 256, -128, -129, 65535, 65536, std::int64_t{1} << 40}},
        {"reals", Array{0.0, 0.1, -2.5e-300, 1e300, 123456.789, -0.5}},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"emptyText", ""},
        {"asciiText", "Copying"},
        {"nonAsciiText", "M\xC3\xA4ssig, Ma\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80"},
        {"markupText", "<hello & \"hi\" 'there'>"},
        {"controlText", "line\nbreak\ttab"},
        {"wholeSecondDate", utc(2023, 3, 7, 3, 56, 3)},
        {"fractionalDate", utc(2023, 3, 7, 3, 56, 3, 250000)},
        {"microsecondDate", utc(2014, 1, 4, 12, 0, 0, 123457)},
        {"datePre2001WithFraction", utc(2000, 12, 31, 23, 59, 54, 500000)},
        {"dateJustBefore2001", utc(2000, 12, 31, 23, 59, 59, 500000)},
        {"dateBeyond2069", utc(2199, 8, 20, 1, 10, 11)},
        {"dateBefore1933", utc(1869, 1, 3, 8, 16, 32)},
        {"emptyData", Data{}},
        {"allBytes", allBytes},
        {"emptyArray", Array{}},
        {"emptyDictionary", Dictionary{}},
        {"nested",
         Dictionary{{"Destinations",
                     Array{Dictionary{{"ID", "5B33"}, {"Bytes", std::int64_t{763962228736}},
                                      {"Dates", Array{utc(2013, 9, 14, 1, 2, 3), utc(2014, 1, 4)}}},
                           Dictionary{}}},
                    {"", "empty key"},
                    {"Schl\xC3\xBCssel", Array{Array{}, Dictionary{{"x", Data{1, 2, 3}}}}},
                    {"flag", false}}},
    };
}

// Binary must keep everything exactly, including date microseconds, and read, which picks the
// reader by detectFormat, must agree with readBinary.
TEST(PropertyListRoundTrip, BinaryKeepsEveryValue) {
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        // Each case as the root, inside a one-member array and under key "v", so both the root and
        // the member paths of the writer are covered.
        for (const Value& v : {c.value, Value(Array{c.value}), Value(Dictionary{{"v", c.value}})}) {
            const std::string bytes = writeBinary(v);
            EXPECT_EQ(detectFormat(bytes), Format::Binary);
            EXPECT_EQ(readBinary(bytes), v);
            EXPECT_EQ(read(bytes), v);
        }
    }
}

// Only dates may change, losing their fraction; everything else, including infinity, all 256 bytes
// and the empty key, must return exactly.
TEST(PropertyListRoundTrip, XMLKeepsEveryValueAndDatesToTheSecond) {
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        for (const Value& v : {c.value, Value(Array{c.value}), Value(Dictionary{{"v", c.value}})}) {
            const std::string text = writeXML(v);
            EXPECT_EQ(detectFormat(text), Format::XML);
            EXPECT_EQ(readXML(text), wholeSeconds(v));
            EXPECT_EQ(read(text), wholeSeconds(v));
        }
    }
}

TEST(PropertyListRoundTrip, WritesStandardNotation) {
    // The date is -5.5 seconds from 2001; the text must show 23:59:54, the floor, not 23:59:55,
    // which dropping the fraction of -5.5 toward zero would give.
    const std::string xml = writeXML(Dictionary{{"n", -1}, {"d", utc(2000, 12, 31, 23, 59, 54, 500000)}, {"r", 0.5}});
    EXPECT_NE(xml.find("<integer>-1</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<date>2000-12-31T23:59:54Z</date>"), std::string::npos) << xml;  // the floor
    EXPECT_NE(xml.find("<real>0.5</real>"), std::string::npos) << xml;

    // Negative integers are eight-byte signed integers in the binary format.
    const std::string binary = writeBinary(Array{-1});
    // The marker and eight bytes of all ones, the two's complement of -1; the one-byte form 0x10
    // 0xFF reads back as 255, as SignedIntegersFromBothFormats shows.
    EXPECT_NE(binary.find(std::string("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9)), std::string::npos);
}

// ---------------------------------------------------------------------------------------------

TEST(PropertyListRead, SignedIntegersFromBothFormats) {
    struct Case {
        const char* name;
        std::string bytes;
        Value expected;
    };
    // XML covers the full signed 64-bit range and hex ("0x10" is 16). In binary an eight-byte
    // integer reads as signed (all ones is -1, ending in FE is -2), a one-byte integer as unsigned
    // (FF is 255), and a UID object as its plain integer, 7.
    const Case cases[] = {
        {"xmlMinusOne", xmlDocument("<integer>-1</integer>"), -1},
        {"xmlInt64Min", xmlDocument("<integer>-9223372036854775808</integer>"), std::numeric_limits<std::int64_t>::min()},
        {"xmlInt64Max", xmlDocument("<integer>9223372036854775807</integer>"), std::numeric_limits<std::int64_t>::max()},
        {"xmlHex", xmlDocument("<integer>0x10</integer>"), 16},
        {"binaryMinusOne", binaryPlist({std::string("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9)}), -1},
        {"binaryMinusTwo", binaryPlist({std::string("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 9)}), -2},
        {"binaryOneByte", binaryPlist({std::string("\x10\xFF", 2)}), 255},
        {"binaryUid", binaryPlist({std::string("\x80\x07", 2)}), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bytes), c.expected);
    }
}

// Binary dates keep their fraction to the microsecond. 3155760000 seconds is 36525 days: forward
// from 2001 that passes 24 leap days and lands on 2101-01-02, backward it passes 25 and lands on
// 1901-01-01.
TEST(PropertyListRead, BinaryDatesAreExact) {
    struct Case {
        double seconds;
        Date expected;
    };
    const Case cases[] = {
        {0.5, utc(2001, 1, 1, 0, 0, 0, 500000)},
        {-0.5, utc(2000, 12, 31, 23, 59, 59, 500000)},
        {-5.5, utc(2000, 12, 31, 23, 59, 54, 500000)},
        {410471781.161858, utc(2014, 1, 3, 19, 56, 21, 161858)},
        {3155760000.0, utc(2101, 1, 2)},
        {-3155760000.0, utc(1901, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(readBinary(binaryPlist({dateObject(c.seconds)})), Value(c.expected));
    }
}

// Seconds beyond what Date holds clamp to the two instants listed, while infinity and NaN read as
// zero seconds, 2001-01-01; an XML year 9999 clamps to the same upper instant as 1e300.
TEST(PropertyListRead, DatesBeyondTheClockAreClamped) {
    const std::pair<double, Date> cases[] = {
        {1e300, utc(2262, 4, 11, 23, 47, 15)},
        {-1e300, utc(1677, 9, 21, 0, 12, 45)},
        {std::numeric_limits<double>::infinity(), utc(2001, 1, 1)},  // not a date at all
        {std::numeric_limits<double>::quiet_NaN(), utc(2001, 1, 1)},
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(readBinary(binaryPlist({dateObject(seconds)})), Value(expected));
    }
    EXPECT_EQ(readXML(xmlDocument("<date>9999-12-31T23:59:59Z</date>")), Value(utc(2262, 4, 11, 23, 47, 15)));
}

TEST(PropertyListRead, NulCharactersInBinaryText) {
    // A single text object that, as the first read below shows, is "a" followed by a NUL.
    const std::string utf16NulKey = std::string("\x62\x00\x61\x00\x00", 5);
    // As a value, the text keeps its NUL; as a key, libplist would abort the process, so it is refused.
    EXPECT_EQ(readBinary(binaryPlist({arrayObject({1}), utf16NulKey})), Value(Array{std::string("a\0", 2)}));
    // A dictionary whose key is object 1, that same text, and whose value is object 2; the error
    // must mention NUL.
    try {
        readBinary(binaryPlist({std::string("\xD1\x01\x02", 3), utf16NulKey, std::string("\x09", 1)}));
        ADD_FAILURE() << "read a key with a NUL character";
    } catch (const PropertyListError& e) {
        EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
    }
}

TEST(PropertyListRead, XMLDatesOutsideTheInt32Range) {
    // The fixture's dates run from 1869 to 2199, beyond 32-bit seconds from 2001, and must read
    // exactly to the second.
    const Value v = readFile(fixture("7.plist"));
    EXPECT_EQ(v, Value(Dictionary{{"Time1", utc(2010, 11, 12, 13, 14, 15)},
                                  {"Time2", utc(2008, 7, 6, 5, 4, 3)},
                                  {"Time3", utc(1869, 1, 3, 8, 16, 32)},
                                  {"Time4", utc(2199, 8, 20, 1, 10, 11)}}));
}

// Each fixture is checked twice: detectFormat on its raw bytes must give the listed format, and
// readFile must succeed. Each check then walks a key path and compares the value found; an empty
// path means the root.
TEST(PropertyListRead, RealWorldFiles) {
    struct Case {
        const char* file;
        Format format;
        std::vector<std::pair<std::vector<std::string>, Value>> checks;  // key path -> value
    };
    const Case cases[] = {
        {"com.apple.TimeMachine.plist", Format::Binary,
         {{{"AutoBackup"}, true},
          {{"PreferencesVersion"}, 3},
          {{"LastDestinationID"}, "5B33C22B-A4A1-4024-A2F5-C9979C4AAAAA"},
          {{"ExcludeByPath"},
           Array{"/Library/Application Support/Microsoft/PlayReady", "//Users/Shared/adi", "/Users/Shared/adi"}}}},
        {"1.plist", Format::XML, {}},
        {"2.plist", Format::XML, {}},
        {"3.plist", Format::XML, {}},
        {"6.plist", Format::XML, {}},
        {"cdata.plist", Format::XML,
         {{{"cdata&key"},
           R"x(string with cdata content:  !"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~ !!!)x"}}},
        {"entities.plist", Format::XML, {}},
        {"hex.plist", Format::XML, {}},
        {"offxml.plist", Format::XML, {{{"A"}, "B"}}},
        {"order.plist", Format::XML, {}},
        {"data.bplist", Format::Binary, {}},
        {"dictref1byte.bplist", Format::Binary, {}},
        {"dictref8bytes.bplist", Format::Binary, {}},
        {"off1byte.bplist", Format::Binary, {}},
        {"off8bytes.bplist", Format::Binary, {}},
        {"order.bplist", Format::Binary, {}},
        {"signed.plist", Format::XML, {{{}, -1}}},
        {"signed.bplist", Format::Binary, {{{}, -1}}},
        {"uid.bplist", Format::Binary, {}},
        {"InstallHistory.plist", Format::XML, {}},
        {"NSKeyedArchiver.plist", Format::Binary, {{{"$archiver"}, "NSKeyedArchiver"}}},
        {"com.apple.SoftwareUpdate.plist", Format::Binary, {}},
        {"com.apple.airport.preferences.plist", Format::XML, {}},
        {"com.apple.bluetooth.plist", Format::Binary, {}},
        {"com.apple.spotlight.plist", Format::Binary, {}},
        {"leading_whitespace.plist", Format::XML, {}},
        {"plist-alltypes.plist", Format::XML,
         {{{"aDate"}, utc(2022, 7, 31, 16, 34, 30)},
          {{"aDict", "aThirdString"}, "M\xC3\xA4ssig, Ma\xC3\x9F"},
          {{"aDict", "anotherString"}, "<hello & hi there!>"},
          {{"aFloat"}, 0.1},
          {{"anInt"}, 728},
          {{"someData"}, Data{'<', 'b', 'i', 'n', 'a', 'r', 'y', ' ', 'g', 'u', 'n', 'k', '>'}}}},
        {"plist-alltypes-bin.plist", Format::Binary, {}},
        {"plist-garageband-info.plist", Format::Binary, {}},
        {"plist-safari-info.plist", Format::XML, {}},
        {"plist-nextstep.plist", Format::OldStyle, {{{"archiveVersion"}, "1"}, {{"objectVersion"}, "46"}}},
        {"o1.ostep", Format::OldStyle, {}},
        {"o2.ostep", Format::OldStyle, {}},
        {"o3.ostep", Format::OldStyle, {}},
        {"test.strings", Format::OldStyle, {{{"FOO"}, "BAR"}, {{"BAR"}, "Foo"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(fixture(c.file), std::ios::binary);
        ASSERT_TRUE(in) << fixture(c.file);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(detectFormat(bytes), c.format);
        Value v;
        ASSERT_NO_THROW(v = readFile(fixture(c.file)));
        for (const auto& [path, expected] : c.checks) {
            const Value* at = &v;
            // Once a key is missing, at stays null for the rest of the path, so the assertion
            // below fails instead of dereferencing.
            for (const std::string& key : path) at = at ? at->find(key) : nullptr;
            // Failures are labelled with the last key, or "the root" for an empty path.
            const std::string where = path.empty() ? "the root" : path.back();
            ASSERT_NE(at, nullptr) << where;
            EXPECT_EQ(*at, expected) << where;
        }
    }
    // The same document in both formats reads the same, but for the moment it was saved.
    Value xml = readFile(fixture("plist-alltypes.plist"));
    Value binary = readFile(fixture("plist-alltypes-bin.plist"));
    // The binary copy's date differs from the XML copy's 2022-07-31 16:34:30, so it is checked
    // alone and removed from both before the rest is compared.
    EXPECT_EQ(*binary.find("aDate"), Value(utc(2022, 8, 1, 9, 2, 31, 181281)));
    xml.asDictionary()->erase("aDate");
    binary.asDictionary()->erase("aDate");
    EXPECT_EQ(xml, binary);
}

// Each named fixture must make readFile throw PropertyListError; a successful read or any other
// exception fails the test.
TEST(PropertyListRead, MalformedFilesFailCleanly) {
    for (const char* file : {"amp.plist", "invalid_tag.plist", "malformed_dict.bplist", "recursion.bplist",
                             "empty.plist", "truncated.plist"}) {
        SCOPED_TRACE(file);
        EXPECT_THROW(readFile(fixture(file)), PropertyListError);
    }
}

// Inputs the fuzzers once found, named after the reader they went to: each reads or fails with a
// PropertyListError, and what it reads is written and read back unchanged, or refused on writing.
TEST(PropertyListRead, FuzzFindingsStayFixed) {
    // Counts every file handled, so the final check fails if the folder is empty.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fixture("regressions"))) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Value value;
        try {
            // rfind from position 0 only matches at the start, so each test is a starts-with check
            // on the name prefix that picks the reader.
            if (name.rfind("xml-", 0) == 0) value = readXML(bytes);
            else if (name.rfind("binary-", 0) == 0) value = readBinary(bytes);
            else if (name.rfind("oldstyle-", 0) == 0) value = readOldStyle(bytes);
            else FAIL() << "no reader named in " << name;
        } catch (const PropertyListError&) {
            // A read that fails with PropertyListError is acceptable for this file.
            ++files;
            continue;
        }
        std::string binary;
        try {
            binary = writeBinary(value);
        } catch (const PropertyListError&) {
            // Values the binary writer refuses must be refused by the XML writer too, so both
            // writers agree on what they can keep.
            EXPECT_THROW(writeXML(value), PropertyListError);
            ++files;
            continue;
        }
        // Otherwise the value must survive binary exactly and XML to the whole second.
        EXPECT_EQ(readBinary(binary), value);
        EXPECT_EQ(readXML(writeXML(value)), wholeSeconds(value));
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(PropertyListRead, MalformedBytesFailCleanly) {
    // Cases: empty input, the magic alone with no trailer, objects 0 and 1 referring to each
    // other, a reference to object 5 when only object 0 exists, a null object, and broken XML.
    // substr(0, 30) stops inside the declaration right after the opening quote of encoding: 5 for
    // "<?xml", 9 for " version=", 5 for "\"1.0\"", 10 for " encoding=", 1 for the quote. The last
    // case is a plist element with nothing inside.
    const std::string cases[] = {
        "",
        "bplist00",
        binaryPlist({arrayObject({1}), arrayObject({0})}),           // a loop
        binaryPlist({arrayObject({5})}),                             // a reference past the end
        binaryPlist({std::string("\x00", 1)}),                       // null object
        xmlDocument("<string>unterminated"),
        xmlDocument("<array><string>a</string></dict>"),
        xmlDocument("<integer>1</integer>").substr(0, 30),
        "<plist version=\"1.0\"></plist>",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(read(bytes), PropertyListError);
    }
}

// ---------------------------------------------------------------------------------------------
// Depth, size and cost limits

TEST(PropertyListLimits, NestingUpToTheLimitInEveryFormat) {
    // The limit itself must read and write in all three formats; every deeper input must fail with
    // a message naming the limit.
    const int limit = kMaxNestingDepth;
    const std::string tooDeep = "nested more than " + std::to_string(limit) + " levels deep";
    // depth open tags then depth close tags, so depth 3 is the same tree as nested(3).
    auto xml = [](int depth) { return xmlDocument(repeat("<array>", depth) + repeat("</array>", depth)); };
    // Object i refers only to object i + 1 and the last is empty, so with object 0 as root the
    // chain holds depth arrays, matching nested(depth). Two-byte references reach index 65535, so
    // chains over 60000 use four bytes.
    auto binary = [](int depth) {
        const int width = depth > 60000 ? 4 : 2;
        std::vector<std::string> objects;
        for (int i = 0; i + 1 < depth; ++i) objects.push_back(arrayObject({static_cast<std::uint64_t>(i + 1)}, width));
        objects.push_back(arrayObject({}, width));
        return binaryPlist(objects, width);
    };
    // Old-style arrays are parenthesised, so depth "(" followed by depth ")" is the same tree.
    auto oldStyle = [](int depth) { return repeat("(", depth) + repeat(")", depth); };

    EXPECT_EQ(readXML(xml(limit)), nested(limit));
    EXPECT_EQ(readBinary(binary(limit)), nested(limit));
    EXPECT_EQ(readOldStyle(oldStyle(limit)), nested(limit));
    EXPECT_EQ(readBinary(writeBinary(nested(limit))), nested(limit));
    EXPECT_EQ(readXML(writeXML(nested(limit))), nested(limit));

    // Each input goes through read, so detectFormat must also route every deep shape to its reader
    // before the depth error comes.
    for (int depth : {limit + 1, limit + 2, limit + 3, 100000}) {
        SCOPED_TRACE(depth);
        for (const std::string& bytes : {xml(depth), binary(depth), oldStyle(depth)}) {
            try {
                read(bytes);
                ADD_FAILURE() << "read " << depth << " levels";
            } catch (const PropertyListError& e) {
                EXPECT_NE(std::string(e.what()).find(tooDeep), std::string::npos) << e.what();
            }
        }
    }
    // The writers enforce the same limit on values built in memory.
    EXPECT_THROW(writeXML(nested(limit + 1)), PropertyListError);
    EXPECT_THROW(writeBinary(nested(limit + 1)), PropertyListError);

    // A million levels of XML or deep binary chains end in the same error, not a crash.
    EXPECT_THROW(readXML(xml(1000000)), PropertyListError);
    // 300,000 objects, which needs the four-byte width chosen above.
    EXPECT_THROW(readBinary(binary(300000)), PropertyListError);
    // An empty root that still takes members, as libplist allows, counts one level too.
    EXPECT_THROW(readXML(xmlDocument("<array/>" + repeat("<array>", limit) + repeat("</array>", limit))),
                 PropertyListError);
}

// Text inside a comment or a CDATA section is not markup: 2000 "<array>" there add no depth, and
// inside CDATA they stay as the string's own characters.
TEST(PropertyListLimits, MarkupInsideCommentsAndCDATADoesNotCount) {
    const std::string deepText = repeat("<array>", 2000);
    EXPECT_EQ(readXML(xmlDocument("<array><!-- " + deepText + " --></array>")), Value(Array{}));
    EXPECT_EQ(readXML(xmlDocument("<array><string><![CDATA[" + deepText + "]]></string></array>")),
              Value(Array{deepText}));
}

// Object 60 is the single byte 0x09, which reads as true, as the shared case below shows. Each
// array refers twice to the next, so full expansion would reach 2^60, about 1.15e18 nodes, and the
// reader must stop with an error.
TEST(PropertyListLimits, SharedBinaryObjectsCannotExplode) {
    // Each array refers twice to the next: 60 levels would make 2^60 nodes.
    std::vector<std::string> objects;
    for (std::uint64_t i = 0; i < 60; ++i) objects.push_back(arrayObject({i + 1, i + 1}));
    objects.push_back(std::string("\x09", 1));
    EXPECT_THROW(readBinary(binaryPlist(objects)), PropertyListError);

    // Modest sharing, as some writers produce, still reads: one array referenced four times.
    const Value shared = readBinary(binaryPlist({arrayObject({1, 1, 1, 1}), arrayObject({2}), std::string("\x09", 1)}));
    EXPECT_EQ(shared, Value(Array{Array{true}, Array{true}, Array{true}, Array{true}}));

    // A 1 MiB string named from each of 100,000 array slots would be 100 GB of copies.
    const std::uint32_t slots = 100000;
    // Each header is followed by its count as four big-endian bytes from the shift loops: 100,000
    // for the array and 1 << 20 = 1,048,576 for the text. The file uses four-byte width, and the
    // test only requires that the read throws.
    std::string array = "\xAF\x12";
    for (int shift = 24; shift >= 0; shift -= 8) array.push_back(static_cast<char>((slots >> shift) & 0xFF));
    array += std::string(slots, '\x01');
    std::string text = "\x5F\x12";
    for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>(((1u << 20) >> shift) & 0xFF));
    text += std::string(1u << 20, 'x');
    EXPECT_THROW(readBinary(binaryPlist({array, text}, 4)), PropertyListError);
}

TEST(PropertyListLimits, InputsOf4GiBAreRefused) {
    // 16 bytes past 4 GiB: 4 × 2^30 + 16 = 4,294,967,312 bytes.
    const std::size_t size = (std::size_t{4} << 30) + 16;
    // A private anonymous read-only mapping with MAP_NORESERVE takes address space without
    // committing memory, and its untouched pages read as zeros. Both readers are expected to
    // refuse it with a message naming 4 GiB.
    void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const std::string_view huge(static_cast<const char*>(region), size);
    // The two readers share one signature, so their addresses form one list.
    for (auto reader : {&readXML, &readBinary}) {
        try {
            reader(huge);
            ADD_FAILURE() << "read 4 GiB";
        } catch (const PropertyListError& e) {
            EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
        }
    }
    ::munmap(region, size);
}

// What libplist itself makes of a string element, for comparison.
std::optional<std::string> libplistText(const std::string& xml) {
    // libplist's own XML reader is the reference. A null node means the parse failed and yields
    // nullopt. A root that is not a string also yields nullopt, since plist_get_string_ptr then
    // returns null. The text is copied out before the node is freed.
    plist_t node = nullptr;
    // libplist takes the length as 32 bits; every input here is far smaller.
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    if (node == nullptr) return std::nullopt;
    std::optional<std::string> text;
    std::uint64_t length = 0;
    if (const char* p = plist_get_string_ptr(node, &length)) text = std::string(p, length);
    plist_free(node);
    return text;
}

// Each copy of the piece is 19 bytes, so 5000 and 20000 copies make the 95 kB and 380 kB in the
// message. Linear time gives a ratio near 4 and quadratic near 16; the bound of 8 lies between
// them and leaves room for noise.
TEST(PropertyListLimits, EntityRichTextReadsInLinearTime) {
    // libplist alone would move the text once per entity. Four times the text must take about four
    // times as long, not sixteen: the best of five reads of each size, measured here.
    auto fastest = [](std::size_t copies) {
        const std::string xml = xmlDocument("<string>" + repeat("a&amp;b&lt;&#x263A;", copies) + "</string>");
        // Starting at the largest duration means the first run always replaces it.
        auto best = steady_clock::duration::max();
        for (int run = 0; run < 5; ++run) {
            const auto start = steady_clock::now();
            const Value v = readXML(xml);
            best = std::min(best, steady_clock::now() - start);
            // Content is checked once, on the first run; later runs only add timings.
            if (run == 0) {
                EXPECT_EQ(v.asText() ? *v.asText() : "", repeat("a&b<\xE2\x98\xBA", copies));
            }
        }
        return duration<double>(best).count();
    };
    const double small = fastest(5000);
    const double large = fastest(20000);
    EXPECT_LT(large / small, 8) << small << " s for 95 kB, " << large << " s for 380 kB";
}

// Both results are optionals that stay empty when that side fails to read, so agreement also means
// failing on the same inputs. Each text is tried both as a string value and as a dictionary key.
TEST(PropertyListLimits, SplittingEntityRunsChangesNothing) {
    // Texts long enough to be split, around the awkward spots, read exactly as libplist reads them.
    const std::string filler = repeat("x", 300);
    const std::string texts[] = {
        repeat("&amp;", 400),
        filler + "&lt;" + filler + "&gt;" + filler,
        repeat("&quot;&apos;", 100) + "<!-- c -->" + repeat("&#65;", 100) + "<![CDATA[&amp;]]>" + repeat("&#x42;", 100),
        repeat("&amp;", 100) + "&&amp;" + repeat("&amp;", 100),   // a bare "&" before an entity
        repeat("&amp;", 100) + "&am" + filler,                     // an entity without ";"
        repeat("&amp;", 100) + "&bogus;" + repeat("&amp;", 100),   // an unknown entity
        repeat("\xC3\xA4&amp;", 200),
        filler + repeat("&amp;", 200) + "&",
    };
    for (const std::string& text : texts) {
        for (const char* element : {"string", "key"}) {
            SCOPED_TRACE(text.substr(0, 40));
            const std::string xml = std::string(element) == "key"
                                        ? xmlDocument("<dict><key>" + text + "</key><true/></dict>")
                                        : xmlDocument("<string>" + text + "</string>");
            std::optional<std::string> ours;
            try {
                const Value v = readXML(xml);
                // A string element gives a text root; a key gives a one-entry dictionary, whose
                // first key is taken.
                ours = v.asText() ? *v.asText() : v.asDictionary()->begin()->first;
            } catch (const PropertyListError&) {
            }
            std::optional<std::string> theirs;
            if (std::string(element) == "string") {
                theirs = libplistText(xml);
            } else {
                // For the key case the root dictionary is walked with libplist's iterator. The key
                // it returns is freed with free, as is the iterator, before the node itself is
                // freed.
                plist_t node = nullptr;
                plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
                if (node != nullptr) {
                    plist_dict_iter it = nullptr;
                    plist_dict_new_iter(node, &it);
                    char* key = nullptr;
                    plist_t value = nullptr;
                    plist_dict_next_item(node, it, &key, &value);
                    if (key != nullptr) theirs = std::string(key);
                    std::free(key);
                    std::free(it);
                    plist_free(node);
                }
            }
            EXPECT_EQ(ours, theirs);
        }
    }
}

// ---------------------------------------------------------------------------------------------

// A locale whose decimal separator is a comma, built from the installed definitions when none is
// compiled; none when the system has neither.
locale_t commaLocale(const test::TempDir& dir) {
    // Ready-made locales with a decimal comma are tried first, and the first one newlocale accepts
    // is returned; the caller frees whatever comes back.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (locale_t l = newlocale(LC_ALL_MASK, name, nullptr)) return l;
    }
    // Without the de_DE source definition, localedef has nothing to build from.
    if (!fs::exists("/usr/share/i18n/locales/de_DE")) return nullptr;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // A nonzero exit alone is not taken as failure as long as the compiled locale was written into
    // dir.
    if (std::system(command.c_str()) != 0 && !fs::exists(dir.path() / "de_DE.UTF-8")) return nullptr;
    // LOCPATH is saved before it is pointed at dir, so it can be restored or removed afterwards
    // and the rest of the process sees the environment as before.
    const char* previous = std::getenv("LOCPATH");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("LOCPATH", dir.str().c_str(), 1);
#if KESTRIX_LEAK_CHECKS
    __lsan_disable();  // glibc keeps the parsed LOCPATH for good
#endif
    // Loads de_DE.UTF-8 from dir through LOCPATH, with leak reports paused around the call.
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
#if KESTRIX_LEAK_CHECKS
    __lsan_enable();
#endif
    if (saved) ::setenv("LOCPATH", saved->c_str(), 1);
    else ::unsetenv("LOCPATH");
    return l;
}

// A worker thread switches only itself to the comma locale with uselocale. The snprintf check
// proves the locale took effect, yet reals must still read and write with a dot, e.g. "1e3" reads
// as 1000.0.
TEST(PropertyListLocale, RealsIgnoreTheThreadLocale) {
    test::TempDir dir;
    locale_t comma = commaLocale(dir);
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma on this system";
    std::string formatted;
    Value readBack;
    std::string written;
    std::thread worker([&] {
        uselocale(comma);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
        formatted = buffer;
        readBack = readXML(xmlDocument("<array><real>0.25</real><real>1e3</real></array>"));
        written = writeXML(Value(1.5));
        // The thread goes back to the global locale before it ends, so freelocale after join
        // releases a locale no thread is using.
        uselocale(LC_GLOBAL_LOCALE);
    });
    worker.join();
    freelocale(comma);
    ASSERT_EQ(formatted, "0,5");  // the locale really is in effect on that thread
    EXPECT_EQ(readBack, Value(Array{0.25, 1000.0}));
    EXPECT_NE(written.find("<real>1.5</real>"), std::string::npos) << written;
}

// ---------------------------------------------------------------------------------------------

TEST(PropertyListFormat, DetectsFormatFromTheFirstBytes) {
    // Only the full eight bytes "bplist00" mark binary, so seven bytes fall to old-style. XML is
    // recognised after a byte-order mark and whitespace, by a declaration, a DOCTYPE or the plist
    // element; any other start, including empty or blank input, is old-style.
    const std::pair<std::string, Format> cases[] = {
        {"bplist00rest", Format::Binary},
        {"<?xml version=\"1.0\"?>", Format::XML},
        {"\xEF\xBB\xBF  \n<?xml", Format::XML},
        {"\n\t <!DOCTYPE plist>", Format::XML},
        {"<plist version=\"1.0\">", Format::XML},
        {"{ a = b; }", Format::OldStyle},
        {"<0fbd77>", Format::OldStyle},
        {"bplist0", Format::OldStyle},
        {"", Format::OldStyle},
        {"   ", Format::OldStyle},
    };
    for (const auto& [bytes, format] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(detectFormat(bytes), format);
    }
    // A byte-order mark in front of XML is not libplist's business.
    EXPECT_EQ(read("\xEF\xBB\xBF" + xmlDocument("<true/>")), Value(true));
}

// Each invalid text is refused by both writers as a root, as a dictionary key and nested as a
// value, so neither writer stores text that would not read back.
TEST(PropertyListWrite, RefusesTextItCannotKeep) {
    const std::string refused[] = {
        std::string("a\0b", 3),       // NUL
        "\xFF",                       // not UTF-8 at all
        "ab\xC3",                     // cut short
        "\xC0\x80",                   // overlong
        "\xED\xA0\x80",               // a surrogate
        "\xF4\x90\x80\x80",           // beyond U+10FFFF
        "\xE6\x97x",                  // a broken continuation
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(writeXML(text), PropertyListError);
        EXPECT_THROW(writeBinary(text), PropertyListError);
        EXPECT_THROW(writeBinary(Dictionary{{text, 1}}), PropertyListError);
        EXPECT_THROW(writeXML(Array{Dictionary{{"k", text}}}), PropertyListError);
    }
    // Valid sequences next to the refused ones must still pass both writers and come back
    // unchanged.
    const Value edges = Array{"\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "\xED\x9F\xBF", "\xC2\x80"};
    EXPECT_EQ(readBinary(writeBinary(edges)), edges);
    EXPECT_EQ(readXML(writeXML(edges)), edges);
}

// ---------------------------------------------------------------------------------------------

TEST(PropertyListFile, ReadsAndWritesAtomically) {
    // The first value is written as binary because its date has a 10-microsecond fraction that XML
    // would drop. The second has no date, so XML keeps it exactly, and writing it over the first
    // checks that an existing file is replaced.
    test::TempDir dir;
    const std::string path = (dir.path() / "prefs.plist").string();
    const Value first = Dictionary{{"AutoBackup", true}, {"When", utc(2024, 5, 6, 7, 8, 9, 10)}};
    const Value second = Dictionary{{"AutoBackup", false}};

    writeFile(path, first, Format::Binary);
    EXPECT_EQ(readFile(path), first);
    writeFile(path, second, Format::XML);
    EXPECT_EQ(readFile(path), second);

    // After both writes the folder must hold only the target.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"prefs.plist"});  // no temporary file left behind
}

// A missing file's error must contain its full path, and a folder given as the file must also
// throw.
TEST(PropertyListFile, FailuresNameTheFileAndLeaveNothingBehind) {
    test::TempDir dir;
    const std::string missing = (dir.path() / "missing.plist").string();
    try {
        readFile(missing);
        ADD_FAILURE() << "read a missing file";
    } catch (const PropertyListError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_THROW(readFile(dir.str()), PropertyListError);

    // The target is a folder: the rename fails and the temporary file goes.
    fs::create_directory(dir.path() / "occupied");
    fs::create_directory(dir.path() / "occupied" / "inside");
    EXPECT_THROW(writeFile((dir.path() / "occupied").string(), Value(1), Format::XML), PropertyListError);
    // A missing parent folder and the old-style format must also make writeFile throw.
    EXPECT_THROW(writeFile((dir.path() / "no" / "such" / "folder.plist").string(), Value(1), Format::XML),
                 PropertyListError);
    EXPECT_THROW(writeFile((dir.path() / "old.plist").string(), Value(1), Format::OldStyle), PropertyListError);
    // After every failed write only the folder made above remains, so no temporary file is left
    // behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"occupied"});
}

}  // namespace
}  // namespace kestrix::PropertyList
