// Decoding "compare -X" output, the direct XML reader against the general property-list reader,
// and the runner's compare command lines.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/CompareXMLReader.h"
#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "KestrixKit/PropertyList/DirectXMLReader.h"
#include "KestrixKit/PropertyList/LibplistCodec.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using TMUtilCompare::RecordBuilder;
using TMUtilCompare::Result;
using Opt = std::optional<std::int64_t>;

const std::string kFrom = "/Volumes/.timemachine/U/2024-01-01-000000.backup/2024-01-01-000000.backup";
const std::string kTo = "/Volumes/.timemachine/U/2024-01-02-000000.backup/2024-01-02-000000.backup";
// A path under either root loses the root and its next component. For example, kTo + "/V/a"
// becomes "/a", while a path outside the roots is kept whole.
const std::vector<std::string> kRoots{kFrom, kTo};
// An opaque id that the decoders copy into each record's comparisonID; the tests only check it is
// passed through.
const std::string kID = "from|to|pst|dall|i";

// Wraps a body in the XML prolog, DOCTYPE and plist element, in the shape that "compare -X" output
// takes.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// One change item keyed by key (AddedItem, OlderItem, NewerItem or RemovedItem), with a Path
// string and, when given, a Size integer.
std::string item(const std::string& key, const std::string& path, Opt size = std::nullopt) {
    std::string s = "<key>" + key + "</key><dict><key>Path</key><string>" + path + "</string>";
    if (size) s += "<key>Size</key><integer>" + std::to_string(*size) + "</integer>";
    return s + "</dict>";
}

// extra is placed before "Changes" inside the top-level dict, and each change string is wrapped in
// its own dict.
std::string changes(const std::vector<std::string>& list, const std::string& extra = "") {
    std::string s = "<dict>" + extra + "<key>Changes</key><array>";
    for (const auto& c : list) s += "<dict>" + c + "</dict>";
    return plist(s + "</array></dict>");
}

std::string differences(const std::vector<std::string>& names) {
    std::string s = "<key>Differences</key><array>";
    for (const auto& n : names) s += "<string>" + n + "</string>";
    return s + "</array>";
}

// The entry point under test: the direct reader when it accepts the XML, otherwise the general
// reader.
Result decode(const std::string& xml) { return TMUtilCompare::decode(xml, kRoots, kID); }

// The general reader only, as the direct reader must agree with it.
Result decodeGeneral(const std::string& xml) {
    return TMUtilCompare::decodeValue(PropertyList::read(xml), kRoots, kID);
}

// nullopt means the direct reader declined the document; decode must then still produce the
// general reader's result.
std::optional<Result> decodeDirect(const std::string& xml) {
    return TMUtilCompare::readCompareXML(xml, RecordBuilder(kRoots, kID));
}

TEST(TMUtilCompare, OneRecordPerChange) {
    struct Case {
        const char* name;
        std::string change;
        std::string path;
        ChangeKind kind;
        bool isDirectory;
        Opt size, sizeDelta;
        std::optional<std::string> differences;
    };
    const std::string file = kTo + "/Macintosh HD - Data/Users/a/file.txt";
    const std::string old = kFrom + "/Macintosh HD - Data/Users/a/file.txt";
    // Cases: sizeDelta is +size for added and -size for removed. For modified it is newer minus
    // older (150 - 100 = 50), or absent when the older size is missing. Only the added item
    // without Size is a directory. An empty Differences array gives "" while a missing one gives
    // nullopt. AddedItem outranks RemovedItem, and RemovedItem outranks Older/Newer. An OlderItem
    // alone counts as removed. Entities are decoded.
    const Case cases[] = {
        {"added with size", item("AddedItem", file, 4096), "/Users/a/file.txt", ChangeKind::added, false, 4096, 4096,
         std::nullopt},
        {"added folder", item("AddedItem", file), "/Users/a/file.txt", ChangeKind::added, true, std::nullopt,
         std::nullopt, std::nullopt},
        {"modified", item("OlderItem", old, 100) + item("NewerItem", file, 150) + differences({"size", "mtime"}),
         "/Users/a/file.txt", ChangeKind::modified, false, 150, 50, "size,mtime"},
        {"modified, older size missing", item("OlderItem", old) + item("NewerItem", file, 150), "/Users/a/file.txt",
         ChangeKind::modified, false, 150, std::nullopt, std::nullopt},
        {"modified, no older item", item("NewerItem", file, 150) + differences({}), "/Users/a/file.txt",
         ChangeKind::modified, false, 150, std::nullopt, ""},
        {"removed", item("RemovedItem", old, 70), "/Users/a/file.txt", ChangeKind::removed, false, 70, -70,
         std::nullopt},
        {"older only", item("OlderItem", old, 70), "/Users/a/file.txt", ChangeKind::removed, false, 70, -70,
         std::nullopt},
        {"added wins over removed", item("RemovedItem", old, 1) + item("AddedItem", file, 2), "/Users/a/file.txt",
         ChangeKind::added, false, 2, 2, std::nullopt},
        {"removed wins over newer", item("NewerItem", file, 5) + item("OlderItem", old, 3) + item("RemovedItem", old, 70),
         "/Users/a/file.txt", ChangeKind::removed, false, 70, -70, std::nullopt},
        {"outside the roots", item("AddedItem", "/elsewhere/x", 1), "/elsewhere/x", ChangeKind::added, false, 1, 1,
         std::nullopt},
        {"volume itself", item("AddedItem", kTo + "/Data", 1), kTo + "/Data", ChangeKind::added, false, 1, 1,
         std::nullopt},
        {"entities", item("AddedItem", kTo + "/V/a &amp; b &lt;c&gt;", 1), "/a & b <c>", ChangeKind::added, false, 1,
         1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = changes({c.change});
        // Both readers must produce the same single record for each case.
        for (const Result& r : {decode(xml), decodeGeneral(xml)}) {
            ASSERT_EQ(r.changes.size(), 1u);
            const ChangeRecord& rec = r.changes[0];
            // Freshly decoded records carry no id yet.
            EXPECT_EQ(rec.id, std::nullopt);
            EXPECT_EQ(rec.comparisonID, kID);
            EXPECT_EQ(rec.path, c.path);
            EXPECT_EQ(rec.parentPath, ChangeRecord::parentPathOf(c.path));
            EXPECT_EQ(rec.kind, c.kind);
            EXPECT_EQ(rec.isDirectory, c.isDirectory);
            EXPECT_EQ(rec.size, c.size);
            EXPECT_EQ(rec.sizeDelta, c.sizeDelta);
            EXPECT_EQ(rec.differences, c.differences);
            EXPECT_EQ(r.unrecognizedCount, 0);
        }
        // Every case here is also accepted by the direct reader, so decode does not fall back.
        EXPECT_TRUE(decodeDirect(xml).has_value());
    }
}

TEST(TMUtilCompare, TheLongestMatchingRootWins) {
    // The snapshot's mount point holds the backup root: listed first, it must not win.
    const std::string mountPoint = "/Volumes/.timemachine/U/2024-01-02-000000.backup";
    // The mount point is a prefix of kTo and is listed first, so root order alone would pick it;
    // the longer match must decide.
    const std::vector<std::string> roots{mountPoint, kTo};
    const std::string xml = changes({item("AddedItem", kTo + "/Macintosh HD - Data/Users/a/file.txt", 1)});
    for (const Result& r : {TMUtilCompare::decode(xml, roots, kID),
                            TMUtilCompare::decodeValue(PropertyList::read(xml), roots, kID)}) {
        ASSERT_EQ(r.changes.size(), 1u);
        EXPECT_EQ(r.changes[0].path, "/Users/a/file.txt");
    }
}

TEST(TMUtilCompare, TotalsOrderAndUnrecognisedChanges) {
    // The entries with only Differences and the empty dict hold no item, so they are counted as
    // unrecognised (2) rather than failing. The two real changes keep their document order, b
    // before a. Totals fills only the keys present, so changedSize stays absent.
    const std::string xml = plist(
        "<dict><key>Totals</key><dict><key>AddedSize</key><integer>10</integer>"
        "<key>RemovedSize</key><integer>-3</integer></dict>"
        "<key>Changes</key><array>"
        "<dict>" + item("AddedItem", kTo + "/V/b", 1) + "</dict>"
        "<dict>" + differences({"size"}) + "</dict>"
        "<dict/>"
        "<dict>" + item("AddedItem", kTo + "/V/a", 1) + "</dict>"
        "</array></dict>");
    Result r = decode(xml);
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[0].path, "/b");
    EXPECT_EQ(r.changes[1].path, "/a");
    EXPECT_EQ(r.unrecognizedCount, 2);
    EXPECT_EQ(r.addedSize, 10);
    EXPECT_EQ(r.changedSize, std::nullopt);
    EXPECT_EQ(r.removedSize, -3);

    // An empty Changes list is a valid answer with no changes, and unknown top-level keys are
    // ignored.
    Result empty = decode(plist("<dict><key>Changes</key><array/><key>Other</key><string>x</string></dict>"));
    EXPECT_TRUE(empty.changes.empty());
    EXPECT_EQ(empty.unrecognizedCount, 0);
    EXPECT_EQ(empty.addedSize, std::nullopt);
    EXPECT_EQ(empty.changedSize, std::nullopt);
    EXPECT_EQ(empty.removedSize, std::nullopt);
}

TEST(TMUtilCompare, MalformedOutput) {
    const std::string file = kTo + "/V/f";
    struct Case {
        const char* name;
        std::string output;
    };
    // Every row must be declined by the direct reader and make decode throw. That includes
    // documents with no Changes key, and documents whose extra text the general reader alone would
    // skip.
    const Case cases[] = {
        {"not a property list", "this is not a property list <"},
        {"truncated", changes({item("AddedItem", file, 1)}).substr(0, 200)},
        {"top level is an array", plist("<array/>")},
        {"top level is a closing tag", plist("</dict>")},
        {"changes is text", plist("<dict><key>Changes</key><string>x</string></dict>")},
        {"a change is text", plist("<dict><key>Changes</key><array><string>x</string></array></dict>")},
        {"size is text", changes({"<key>AddedItem</key><dict><key>Path</key><string>/p</string>"
                                  "<key>Size</key><string>12</string></dict>"})},
        {"size is real", changes({"<key>AddedItem</key><dict><key>Path</key><string>/p</string>"
                                  "<key>Size</key><real>12.5</real></dict>"})},
        {"path is integer", changes({"<key>AddedItem</key><dict><key>Path</key><integer>1</integer></dict>"})},
        {"item without path", changes({"<key>NewerItem</key><dict><key>Size</key><integer>1</integer></dict>"})},
        {"differences hold a number", changes({"<key>Differences</key><array><integer>1</integer></array>"})},
        {"totals is an array", plist("<dict><key>Totals</key><array/></dict>")},
        {"total is text", plist("<dict><key>Totals</key><dict><key>AddedSize</key><string>1</string></dict></dict>")},
        {"item is a string", changes({"<key>RemovedItem</key><string>/p</string>"})},
        // Not an answer that found nothing: no list of changes at all.
        {"empty top level", plist("<dict/>")},
        {"no changes list", plist("<dict><key>Totals</key><dict/><key>Other</key><string>x</string></dict>")},
        // The general reader stops at the end of the property list and would pass over the rest.
        {"trailing garbage", changes({item("AddedItem", file, 1)}) + "garbage"},
        {"a second document", changes({item("AddedItem", file, 1)}) + changes({item("RemovedItem", file, 1)})},
        {"no end tag", "<?xml version=\"1.0\"?><dict><key>Changes</key><array/></dict>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeDirect(c.output).has_value());
        try {
            decode(c.output);
            // Reaching this line means decode returned a result for output that must be rejected.
            ADD_FAILURE() << "decoded";
        } catch (const TMUtilError& e) {
            EXPECT_EQ(e.kind(), TMUtilError::Case::malformedOutput);
            EXPECT_EQ(e.arguments(), (std::vector<std::string>{"compare", "-X"}));
            // what() is a fixed prefix followed by the non-empty detail, and arguments() names the
            // tool call that produced the output.
            EXPECT_EQ(std::string(e.what()), "Could not read tmutil output: " + e.detail());
            EXPECT_FALSE(e.detail().empty());
        }
    }
}

// A top-level "Changes" given twice: every reader keeps the last list, as a dictionary read keeps
// a repeated key's last value. The direct compare reader leaves such output to the general reader.
TEST(TMUtilCompare, ARepeatedChangesListKeepsTheLast) {
    const std::string first = "<key>Changes</key><array><dict>" + item("AddedItem", kTo + "/V/first", 1) +
                              "</dict><dict>" + item("AddedItem", kTo + "/V/second", 2) + "</dict></array>";
    const std::string last = "<key>Changes</key><array><dict>" + item("RemovedItem", kTo + "/V/last") + "</dict></array>";
    const std::string xml = plist("<dict>" + first + "<key>Totals</key><dict/>" + last + "</dict>");
    // The direct compare reader declines a repeated Changes key, so decode reaches this result
    // through the general reader.
    EXPECT_FALSE(decodeDirect(xml).has_value());
    const Result r = decode(xml);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].path, "/last");
    EXPECT_EQ(r.changes[0].kind, ChangeKind::removed);

    // Unlike the compare reader, the direct property-list reader accepts repeated keys.
    const std::optional<PropertyList::Value> direct = PropertyList::readXMLDirect(xml);
    ASSERT_TRUE(direct.has_value()) << "the direct property-list reader reads repeated keys";
    // Three different readers, including the old-style text syntax, must each yield a value that
    // decodes to exactly the Result above.
    const std::pair<const char*, PropertyList::Value> readers[] = {
        {"direct XML", *direct},
        {"libplist XML", PropertyList::readXMLWithLibplist(xml)},
        {"old-style text",
         PropertyList::readOldStyle("{ Changes = ( { AddedItem = { Path = \"" + kTo + "/V/first\"; }; } ); Totals = {}; "
                                    "Changes = ( { RemovedItem = { Path = \"" + kTo + "/V/last\"; }; } ); }")},
    };
    for (const auto& [name, value] : readers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TMUtilCompare::decodeValue(value, kRoots, kID), r);
    }
}

TEST(TMUtilCompare, OtherFormatsGoThroughTheGeneralReader) {
    PropertyList::Dictionary added{{"Path", kTo + "/V/x"}, {"Size", std::int64_t{5}}};
    PropertyList::Value value(PropertyList::Dictionary{
        {"Changes", PropertyList::Array{PropertyList::Value(PropertyList::Dictionary{{"AddedItem", added}})}}});
    // Binary input is not XML, so decode has to hand it to the general reader.
    Result r = decode(PropertyList::writeBinary(value));
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].path, "/x");
    EXPECT_EQ(r.changes[0].size, 5);
}

// Documents the direct reader must read exactly as the general reader does, or leave to it.
TEST(TMUtilCompare, DirectReaderAgreesWithTheGeneralReader) {
    const std::string file = kTo + "/V/dir/f";
    struct Case {
        const char* name;
        std::string xml;
        bool vouched;
    };
    // vouched is whether the direct reader should accept the row. Comments, leading bytes, empty
    // elements, ignored value types and the lowest int64 are accepted. Numeric references, date,
    // data, CDATA and an integer beyond int64 are left to the general reader.
    const Case cases[] = {
        {"plain", changes({item("AddedItem", file, 1), item("OlderItem", file, 2) + item("NewerItem", file, 3)}), true},
        {"comments and space",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a -->\n<plist version=\"1.0\">\r\n<!-- b --><dict>\n\t<key>Changes</key>"
         "<!-- c --><array>\n<dict><key>AddedItem</key>\n<dict><key>Path</key>  <string>/p</string></dict></dict>"
         "</array></dict></plist>\n<!-- d -->\n",
         true},
        {"empty elements", plist("<dict><key>Changes</key><array><dict><key>AddedItem</key><dict><key>Path</key>"
                                 "<string/></dict><key>Differences</key><array/></dict></array>"
                                 "<key>Totals</key><dict/></dict>"),
         true},
        {"empty changes", plist("<dict><key>Changes</key><array/></dict>"), true},
        {"comments after the end", changes({item("AddedItem", file, 1)}) + "<!-- </plist> x -->\n \t", true},
        {"ignored values", changes({item("AddedItem", file, 1) + "<key>Extra</key><array><true/><false/>"
                                    "<real>-1.5e3</real><integer>-9223372036854775808</integer><dict><key>k</key>"
                                    "<string>v</string></dict></array>"},
                                   "<key>Version</key><real>2</real>"),
         true},
        {"quoted entities", changes({item("AddedItem", kTo + "/V/&quot;q&quot; &apos;a&apos;", 1)}), true},
        {"non-ASCII", changes({item("AddedItem", kTo + "/V/Fotos – Übersicht/日本.txt", 1)}), true},
        {"numeric reference", changes({item("AddedItem", kTo + "/V/&#65;", 1)}), false},
        {"date", changes({item("AddedItem", file, 1) + "<key>When</key><date>2024-01-01T00:00:00Z</date>"}), false},
        {"data", changes({item("AddedItem", file, 1) + "<key>Blob</key><data>AAAA</data>"}), false},
        {"cdata", changes({item("AddedItem", "<![CDATA[/x]]>", 1)}), false},
        {"huge integer", changes({item("AddedItem", file, std::nullopt) + "<key>N</key><integer>99999999999999999999</integer>"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto direct = decodeDirect(c.xml);
        EXPECT_EQ(direct.has_value(), c.vouched);
        Result general = decodeGeneral(c.xml);
        // Results are compared only when the direct reader accepted; decode must match the general
        // reader in every row.
        if (direct) {
            EXPECT_EQ(*direct, general);
        }
        EXPECT_EQ(decode(c.xml), general);
    }
}

// Damaged documents: whatever the direct reader accepts, the general reader reads the same way.
TEST(TMUtilCompare, DirectReaderNeverAcceptsWhatTheGeneralReaderWouldNot) {
    const std::string file = kTo + "/V/dir/f &amp; g";
    const std::string original =
        changes({item("AddedItem", file, 1) + differences({"size", "mtime"}),
                 item("OlderItem", file, 2) + item("NewerItem", file, 3) + "<key>X</key><array><true/></array>",
                 item("RemovedItem", file)},
                "<key>Totals</key><dict><key>AddedSize</key><integer>4</integer></dict>");
    // The fixed seed makes the 3000 damaged documents the same on every run.
    std::mt19937 random(12345);
    const std::string alphabet = "<>/&;\"' ax\n1-!?[]";
    int vouched = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string xml = original;
        // One to three edits each: delete 1–8 characters, insert or overwrite one character from
        // the alphabet, or truncate at the position.
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % xml.size();
            switch (random() % 4) {
                case 0: xml.erase(at, 1 + random() % 8); break;
                case 1: xml.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 2: xml[at] = alphabet[random() % alphabet.size()]; break;
                default: xml.resize(at); break;
            }
            // Without this reset, an empty string would make the next random() % xml.size() divide
            // by zero.
            if (xml.empty()) xml = "<";
        }
        auto direct = decodeDirect(xml);
        // Documents the direct reader declines are skipped; only accepted ones are held to
        // agreement.
        if (!direct) continue;
        ++vouched;
        try {
            EXPECT_EQ(*direct, decodeGeneral(xml)) << xml;
        } catch (const Error& err) {
            ADD_FAILURE() << "the general reader rejects what the direct reader read: " << err.what() << "\n" << xml;
        }
    }
    // Some damage (inside ignored text, for example) still leaves a readable document.
    EXPECT_GT(vouched, 0);
}

TEST(TMUtilCompare, RunnerCommandLines) {
    test::TempDir dir;
    const std::string log = (dir / "args").string();
    const std::string xml = changes({item("AddedItem", kTo + "/V/new", 3)});
    dir.write("out.xml", xml);
    TMUtilRunner runner(dir.script("tmutil", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log +
                                                 "'\ncat '" + (dir / "out.xml").string() + "'\n")
                            .string());
    auto loggedArguments = [&] {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };

    std::int64_t bytes = 0;
    // Size, 2 and two names become "-s", "-D 2" and one "-I" per name, with the names kept in
    // their given order (B before A).
    CompareOptions options{{CompareOptions::Property::size}, 2, {"B", "A"}};
    Result r = TMUtilCompare::compare(runner, kFrom, kTo, options, kID, [&](std::int64_t n) { bytes = n; });
    EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"compare", "-X", "-s", "-D", "2", "-I", "B", "-I", "A",
                                                           kFrom, kTo}));
    // The progress callback's last value is the full number of output bytes read.
    EXPECT_EQ(bytes, static_cast<std::int64_t>(xml.size()));
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].path, "/new");

    // Given only a depth, the call uses "-st"; with no depth, "-D" is omitted entirely.
    TMUtilCompare::compare(runner, kFrom, kTo, 4, kID);
    EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"compare", "-X", "-st", "-D", "4", kFrom, kTo}));
    TMUtilCompare::compare(runner, kFrom, kTo, std::nullopt, kID);
    EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"compare", "-X", "-st", kFrom, kTo}));

    // Comparing with the source takes one path and adds no property flags.
    r = TMUtilCompare::compareWithSource(runner, kTo, 1, kID);
    EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"compare", "-X", "-D", "1", kTo}));
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].path, "/new");
    TMUtilCompare::compareWithSource(runner, kTo, std::nullopt, kID);
    EXPECT_EQ(loggedArguments(), (std::vector<std::string>{"compare", "-X", kTo}));

    // A tool that exits 1 with this text on stderr must be reported as requiresFullDiskAccess
    // rather than as malformed output.
    TMUtilRunner failing(dir.script("fail", "echo 'Full Disk Access needed' >&2; exit 1").string());
    try {
        TMUtilCompare::compare(failing, kFrom, kTo, CompareOptions::fast(), kID);
        ADD_FAILURE() << "a failing tool decoded";
    } catch (const TMUtilError& e) {
        EXPECT_EQ(e.kind(), TMUtilError::Case::requiresFullDiskAccess);
    }
}

}  // namespace
}  // namespace kestrix
