// The direct readers must never disagree with libplist: whatever they vouch for reads the same
// through libplist, and whatever libplist refuses they leave alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "KestrixKit/PropertyList/DirectBinaryReader.h"
#include "KestrixKit/PropertyList/DirectXMLReader.h"
#include "KestrixKit/PropertyList/LibplistCodec.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/KestrixKit/PropertyList/ValuePrinter.h"
#include "tests/fuzz/FuzzRoundTrip.h"

namespace kestrix::PropertyList {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Selects which direct reader and which libplist reader agree runs on the same bytes.
enum class Kind { xml, binary };

// Reads `bytes` both ways; true when the direct reader vouched. Any disagreement is a failure.
bool agree(std::string_view bytes, Kind kind) {
    const std::optional<Value> direct = kind == Kind::binary ? readBinaryDirect(bytes) : readXMLDirect(bytes);
    // A direct reader that returns nothing has declined, which is not a failure: the bytes are
    // left to libplist and nothing is compared.
    if (!direct) return false;
    try {
        const Value slow = kind == Kind::binary ? readBinaryWithLibplist(bytes) : readXMLWithLibplist(bytes);
        // Vouching only counts when libplist yields the same value; the printed values show where
        // the two part.
        EXPECT_TRUE(fuzz::sameValue(*direct, slow, microseconds(0))) << "direct: " << ::testing::PrintToString(*direct)
                                                                     << "\nlibplist: " << ::testing::PrintToString(slow);
    } catch (const PropertyListError& e) {
        // libplist rejecting what the direct reader accepted is also a disagreement.
        ADD_FAILURE() << "vouched for what libplist refuses (" << e.what() << ")";
    }
    return true;
}

// Binary mode keeps every byte as stored, so binary property lists and carriage returns reach the
// readers unchanged.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// sys_days counts days in UTC, so the result is exact to the microsecond and does not depend on
// the local time zone.
Date utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros = 0) {
    return Date(sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros});
}

// A manifest-like document with every type both readers handle.
Value sample() {
    // Eight slots are filled in pairs: even indices hold dates and odd indices hold the dictionary
    // for the same i, so i = 3 fills slots 6 and 7.
    Array backups(8);
    for (int i = 0; i < 4; ++i) {
        // Fractional seconds grow with i, up to 3 × 123457 = 370371 microseconds, so dates both
        // with and without a fraction are covered.
        backups[2 * i] = utc(2024, 3, 1 + i, 10, 0, i, 123457 * i);
        Dictionary changed;
        changed["count"] = 1000 + i;
        // These are shifts of 30 to 33 bits. From i = 1 the value exceeds the signed 32-bit range,
        // and from i = 2 it exceeds any 32-bit range, so wider integer encodings are needed.
        changed["logicalSize"] = std::int64_t{1} << (30 + i);
        Dictionary propagated;
        propagated["count"] = i == 0 ? 0 : 400000;
        Dictionary stats;
        stats["changed"] = std::move(changed);
        stats["propagated"] = std::move(propagated);
        Dictionary backup;
        backup["snapshotName"] = "com.apple.TimeMachine." + std::to_string(i) + ".local";
        backup["startDate"] = utc(2024, 3, 1 + i, 9, 58, 0);
        backup["stats"] = std::move(stats);
        // Zero for i = 0 and negative otherwise, down to -12288 for i = 3.
        backup["uniqueSize"] = -4096 * i;
        backup["scanDuration"] = 12.5 + i;
        backup["pruned"] = i % 2 == 0;
        // Non-ASCII UTF-8, including a four-byte sequence that UTF-16 stores as a surrogate pair,
        // sits next to the characters XML must escape.
        backup["note"] = "caf\xC3\xA9 & <friends> \xF0\x9F\x98\x80";
        backup[""] = Array{};
        backup["empty"] = Dictionary{};
        backups[2 * i + 1] = std::move(backup);
    }
    Dictionary root;
    root["manifest"] = std::move(backups);
    // Dates far apart on either side of the present, one before 1900, test large offsets of both
    // signs.
    root["far"] = utc(2199, 8, 20, 1, 10, 11);
    root["old"] = utc(1869, 1, 3, 8, 16, 32);
    // The root is an array around the dictionary, so a top-level array is read too.
    return Array{Value(std::move(root))};
}

TEST(DirectReaders, VouchForTheFilesKestrixReadsAndAgree) {
    const Value value = sample();
    // Documents produced by this library's own writers must be vouched for, not merely left alone.
    EXPECT_TRUE(agree(writeBinary(value), Kind::binary));
    EXPECT_TRUE(agree(writeXML(value), Kind::xml));
    // These are fixtures the program is expected to read, and the direct readers must accept each
    // one.
    for (const char* file : {"com.apple.TimeMachine.plist", "com.apple.SoftwareUpdate.plist", "InstallHistory.plist",
                             "plist-safari-info.plist", "com.apple.airport.preferences.plist", "1.plist", "order.plist", "signed.plist", "signed.bplist", "data.bplist",
                             "dictref8bytes.bplist", "off8bytes.bplist"}) {
        SCOPED_TRACE(file);
        const std::string bytes = slurp(fs::path(KESTRIX_TESTDATA) / "plist" / file);
        // detectFormat picks the reader, so a file is only tried against the format it actually
        // uses.
        EXPECT_TRUE(agree(bytes, detectFormat(bytes) == Format::Binary ? Kind::binary : Kind::xml));
    }
    // Every other file: vouched or not, never in disagreement.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KESTRIX_TESTDATA) / "plist")) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        const std::string bytes = slurp(entry.path());
        agree(bytes, Kind::binary);
        agree(bytes, Kind::xml);
    }
}

// Wraps an XML fragment in the prologue and plist element that the XML readers expect.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

TEST(DirectReaders, XMLEdgeCases) {
    struct Case {
        std::string body;
        bool vouched;
    };
    // vouched false means the direct reader must decline, whether libplist then reads the document
    // differently or refuses it.
    const Case cases[] = {
        {"<integer>-9223372036854775808</integer>", true},
        {"<integer>9223372036854775807</integer>", true},
        {"<integer>010</integer>", false},  // octal to libplist
        {"<integer>+5</integer>", false},
        {"<integer>18446744073709551615</integer>", false},
        {"<real>0.1</real>", true},
        {"<real>-2.5e-300</real>", true},
        {"<real>1e400</real>", false},
        {"<real>nan</real>", false},
        {"<date>2024-02-29T12:00:00Z</date>", true},
        {"<date>1000-01-01T00:00:00Z</date>", true},
        {"<date>9999-12-31T23:59:59Z</date>", true},
        {"<date>2023-02-29T12:00:00Z</date>", false},  // libplist rolls it over to March
        {"<date>2024-01-01T24:00:00Z</date>", false},
        {"<date>2024-01-01T00:00:00.5Z</date>", false},
        {"<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>", true},
        {"<dict><key>a</key><!-- note --><string>x</string></dict>", true},
        {"<dict><key></key><string/></dict>", true},
        {"<dict><key/><string/></dict>", false},
        {"<array><true/><false/><array/><dict/></array>", true},
        {"<string>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</string>", true},
        {"<string>&#65;</string>", false},
        {"<string><![CDATA[<x>]]></string>", false},
        {"<string>line\r\nbreak</string>", false},
        {"<data>AAEC</data>", true},
        {"<data>\n\tAAE=\n\tA A = =\n</data>", false},
        {"<data>\n\tAAEC\n\tAA==\n</data>", true},
        {"<data></data>", true},
        {"<data/>", false},
        {"<data>AAE</data>", false},
        {"<data>AA=C</data>", false},
        {"<data>AAEC====</data>", false},
        {"<data>AA\r\nEC</data>", false},
        {"<true></true>", false},
        {"<dict><key>a&amp;b</key><string>x</string></dict>", true},
        {"<dict><string>no key</string></dict>", false},
        {"<string>\xC3\x28</string>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string bytes = plist(c.body);
        EXPECT_EQ(agree(bytes, Kind::xml), c.vouched);
        try {
            // readXML, the general entry point, must give libplist's value; if it throws instead,
            // libplist must throw too.
            EXPECT_TRUE(fuzz::sameValue(readXML(bytes), readXMLWithLibplist(bytes), microseconds(0)));
        } catch (const PropertyListError&) {
            EXPECT_THROW(readXMLWithLibplist(bytes), PropertyListError);
        }
    }
}

// A binary property list of raw objects (marker byte and payload), one-byte references and
// offsets; object 0 is the root.
std::string binary(const std::vector<std::string>& objects) {
    // The layout is header, then objects, then the offset table, then the trailer. Each offset is
    // one byte, so the header and objects together must stay under 256 bytes.
    std::string out = "bplist00";
    std::string table;
    for (const std::string& object : objects) {
        table.push_back(static_cast<char>(out.size()));
        out += object;
    }
    // The offset table starts right after the last object; the trailer's last field points here.
    const auto at = static_cast<char>(out.size());
    out += table;
    // The trailer holds six unused bytes, then offset size 1 and reference size 1. It then holds
    // three eight-byte big-endian fields: the object count, top object index 0 and the
    // offset-table position, each with its value in the low byte.
    out += std::string(6, '\0') + "\x01\x01";
    out += std::string(7, '\0') + static_cast<char>(objects.size());
    out += std::string(8, '\0');
    out += std::string(7, '\0') + at;
    return out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(DirectReaders, BinaryEdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        bool vouched;
    };
    // Each entry is a list of raw objects, root first; later objects are reached only through
    // one-byte references inside earlier ones.
    const Case cases[] = {
        {"surrogate pair", {bytes({0x63, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41})}, true},
        {"lone high surrogate", {bytes({0x61, 0xD8, 0x3D})}, false},
        {"lone low surrogate", {bytes({0x61, 0xDE, 0x00})}, false},
        {"NUL in text", {bytes({0x52, 0x61, 0x00})}, false},
        {"4-byte real", {bytes({0x22, 0x3F, 0xC0, 0x00, 0x00})}, true},
        {"8-byte integer", {bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})}, true},
        {"16-byte integer", {bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7})}, false},
        {"date with a fraction", {bytes({0x33, 0x41, 0xC4, 0xDC, 0xB6, 0x00, 0x12, 0x34, 0x56})}, true},
        {"counted length", {bytes({0x5F, 0x10, 0x02, 0x68, 0x69})}, true},
        {"empty UTF-16 text", {bytes({0x60})}, false},
        {"length past the table", {bytes({0x55, 0x68, 0x69})}, false},
        {"uid", {bytes({0x80, 0x05})}, false},
        {"null", {bytes({0x00})}, false},
        {"dictionary", {bytes({0xD2, 1, 2, 3, 3}), bytes({0x51, 0x62}), bytes({0x51, 0x61}), bytes({0x09})}, true},
        {"integer key", {bytes({0xD1, 1, 2}), bytes({0x10, 0x01}), bytes({0x09})}, false},
        {"shared array", {bytes({0xA2, 1, 1}), bytes({0xA1, 2}), bytes({0x09})}, false},
        {"array containing itself", {bytes({0xA1, 0})}, false},
        {"reference past the end", {bytes({0xA1, 7})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plist = binary(c.objects);
        EXPECT_EQ(agree(plist, Kind::binary), c.vouched);
        try {
            // Same rule as the XML cases: readBinary must match libplist, or both must throw.
            EXPECT_TRUE(fuzz::sameValue(readBinary(plist), readBinaryWithLibplist(plist), microseconds(0)));
        } catch (const PropertyListError&) {
            EXPECT_THROW(readBinaryWithLibplist(plist), PropertyListError);
        }
    }
}

// Random damage to documents of every type: the direct readers vouch for many of the results and
// must agree with libplist on each of them.
TEST(DirectReaders, DamagedDocumentsNeverDisagree) {
    const Value value = sample();
    // These are fragments that become near-valid XML when inserted, plus characters that number
    // and date parsers react to.
    const std::string tokens[] = {"<",     ">",      "/",       "&amp;", "&",     "0",    "-",   ".",     "e",     "=",
                                  "T",     "Z",      "</dict>", "<dict>", "<key>", "</key>", "\r", "\xC3", "<!--",
                                  "-->",   "<true/>", "<array/>", " ",    "9",     "<string>", "</string>"};
    // A fixed seed makes every run apply the same edits, so a failing round can be replayed.
    std::mt19937 random(20241213);
    const fs::path data = fs::path(KESTRIX_TESTDATA) / "plist";
    // Two XML and two binary documents, each damaged and then read with the reader for its kind.
    const std::pair<Kind, std::string> originals[] = {
        {Kind::xml, writeXML(value)},
        {Kind::xml, slurp(data / "1.plist")},
        {Kind::binary, writeBinary(value)},
        {Kind::binary, slurp(data / "com.apple.TimeMachine.plist")},
    };
    for (const auto& [kind, original] : originals) {
        SCOPED_TRACE(original.substr(0, 60));
        int vouched = 0;
        for (int round = 0; round < 5000; ++round) {
            std::string damaged = original;
            // Each round makes one to three edits, and the loop stops early if erasing emptied the
            // document.
            const int edits = 1 + static_cast<int>(random() % 3);
            for (int e = 0; e < edits && !damaged.empty(); ++e) {
                const std::size_t at = random() % damaged.size();
                // There are four edit kinds: overwrite a byte, erase one to four bytes, insert a
                // token, or nudge a byte by one.
                switch (random() % 4) {
                    case 0: damaged[at] = static_cast<char>(random() % 256); break;
                    case 1: damaged.erase(at, 1 + random() % 4); break;
                    case 2: damaged.insert(at, tokens[random() % std::size(tokens)]); break;
                    default:
                        // Binary: small changes to counts, references and offsets matter most.
                        damaged[at] = static_cast<char>(damaged[at] + (random() % 2 ? 1 : -1));
                        break;
                }
            }
            SCOPED_TRACE(round);
            if (agree(damaged, kind)) ++vouched;
            // Ends the test at the first failure, so one disagreement is reported once instead of
            // over every remaining round.
            if (::testing::Test::HasFailure()) return;
        }
        // At least 100 of the 5000 damaged documents must be vouched for, so the comparison really
        // runs rather than the readers declining everything.
        EXPECT_GT(vouched, 100);
    }
}

}  // namespace
}  // namespace kestrix::PropertyList
