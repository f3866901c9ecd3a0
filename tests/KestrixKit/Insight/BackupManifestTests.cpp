/*
 * Checks that BackupManifest::parse turns a property list into entries sorted oldest first, where
 * the root array alternates a completion date with that backup's dictionary. The helpers build the
 * XML around each case's root element and build the entries the parse should return. The cases
 * cover which keys are read, when a backup counts as initial, values of the wrong type, pairs of
 * the wrong shape, unreadable input and the binary encoding. The file also checks entry identity,
 * duration, equality and hashing, and the error texts.
 */
#include "KestrixKit/Insight/BackupManifest.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrix {
namespace {

using namespace std::chrono;
using Date = BackupManifestEntry::Date;

// Turns whole seconds since the epoch into a Date; t0, t1 and t2 are one hour apart, so the
// ordering cases can tell entries apart by completion date alone.
Date unix(std::int64_t s) { return Date(seconds(s)); }
const Date t0 = unix(1709626542);  // 2024-03-05T08:15:42Z
const Date t1 = t0 + hours(1);     // 2024-03-05T09:15:42Z
const Date t2 = t0 + hours(2);     // 2024-03-05T10:15:42Z
const Date start0 = unix(1709626200);  // 2024-03-05T08:10:00Z

// Wraps a root element in the XML declaration, doctype and plist element, so each case only writes
// its root.
std::string plist(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           root + "\n</plist>\n";
}

// One backup's dictionary as the backup service writes it, with keys we do not read among them.
const std::string fullBackup = R"(<dict>
    <key>snapshotName</key><string>com.apple.TimeMachine.2024-03-05-081542.backup</string>
    <key>startDate</key><date>2024-03-05T08:10:00Z</date>
    <key>stats</key>
    <dict>
      <key>changed</key>
      <dict>
        <key>count</key><integer>1234</integer>
        <key>logicalSize</key><integer>5678901</integer>
        <key>physicalSize</key><integer>6000000</integer>
      </dict>
      <key>propagated</key><dict><key>count</key><integer>12</integer><key>size</key><integer>99</integer></dict>
      <key>total</key><dict><key>count</key><integer>500000</integer></dict>
    </dict>
    <key>uniqueSize</key><integer>4096</integer>
    <key>xid</key><integer>987654</integer>
  </dict>)";

// stats puts any value under the stats key, so a case can give stats a dictionary or a wrong type;
// withXid gives a dictionary holding only xid, which shows where each pair ended up after sorting.
std::string stats(const std::string& inner) { return "<dict><key>stats</key>" + inner + "</dict>"; }
std::string withXid(int xid) { return "<dict><key>xid</key><integer>" + std::to_string(xid) + "</integer></dict>"; }

// The entry fullBackup should parse to: the completion date comes from the date element before the
// dictionary; propagated's count of 12 leaves isInitialBackup false, and snapshotName and total
// add nothing.
BackupManifestEntry full() {
    BackupManifestEntry e;
    e.completionDate = t0;
    e.startDate = start0;
    e.changedCount = 1234;
    e.changedLogicalSize = 5678901;
    e.changedPhysicalSize = 6000000;
    e.uniqueSize = 4096;
    e.xid = 987654;
    return e;
}

// An entry with only its completion date, which is what a case expects when its dictionary yields
// nothing readable.
BackupManifestEntry bare(Date completion) {
    BackupManifestEntry e;
    e.completionDate = completion;
    return e;
}

// The cases below set this flag when propagated is a dictionary whose count is missing, zero or
// not a number.
BackupManifestEntry initial(Date completion) {
    auto e = bare(completion);
    e.isInitialBackup = true;
    return e;
}

BackupManifestEntry xidOnly(Date completion, int xid) {
    auto e = bare(completion);
    e.xid = xid;
    return e;
}

BackupManifestEntry changed(std::int64_t count, std::int64_t logical, std::int64_t physical) {
    auto e = bare(t0);
    e.changedCount = count;
    e.changedLogicalSize = logical;
    e.changedPhysicalSize = physical;
    return e;
}

// expected is compared with parse's whole result, so both the content and the order of the entries
// must match.
struct ParseCase {
    const char* name;
    std::string root;
    std::vector<BackupManifestEntry> expected;
};

class BackupManifestParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BackupManifestParse, ReadsDateAndDictionaryPairs) {
    EXPECT_EQ(BackupManifest::parse(plist(GetParam().root)), GetParam().expected);
}

const std::string d0 = "<date>2024-03-05T08:15:42Z</date>";
const std::string d1 = "<date>2024-03-05T09:15:42Z</date>";
const std::string d2 = "<date>2024-03-05T10:15:42Z</date>";

INSTANTIATE_TEST_SUITE_P(
    Table, BackupManifestParse,
    ::testing::Values(
        ParseCase{"fullEntry", "<array>" + d0 + fullBackup + "</array>", {full()}},
        ParseCase{"emptyArray", "<array/>", {}},
        ParseCase{"trailingElementIgnored", "<array>" + d0 + "<dict/>" + d1 + "</array>", {bare(t0)}},
        ParseCase{"noStats", "<array>" + d0 + "<dict><key>other</key><true/></dict></array>", {bare(t0)}},
        ParseCase{"propagatedCountZeroIsInitial",
                  "<array>" + d0 + stats("<dict><key>propagated</key><dict><key>count</key><integer>0</integer></dict></dict>") +
                      "</array>",
                  {initial(t0)}},
        ParseCase{"emptyPropagatedIsInitial",
                  "<array>" + d0 + stats("<dict><key>propagated</key><dict/></dict>") + "</array>", {initial(t0)}},
        ParseCase{"propagatedCountNotANumberIsInitial",
                  "<array>" + d0 +
                      stats("<dict><key>propagated</key><dict><key>count</key><string>12</string></dict></dict>") +
                      "</array>",
                  {initial(t0)}},
        ParseCase{"propagatedCountTwelveIsNot",
                  "<array>" + d0 + stats("<dict><key>propagated</key><dict><key>count</key><integer>12</integer></dict></dict>") +
                      "</array>",
                  {bare(t0)}},
        ParseCase{"propagatedNotADictionary",
                  "<array>" + d0 + stats("<dict><key>propagated</key><array/></dict>") + "</array>", {bare(t0)}},
        ParseCase{"statsNotADictionary", "<array>" + d0 + stats("<string>none</string>") + "</array>", {bare(t0)}},
        ParseCase{"changedNotADictionary",
                  "<array>" + d0 + stats("<dict><key>changed</key><array><integer>5</integer></array></dict>") + "</array>",
                  {bare(t0)}},
        ParseCase{"newestFirstComesOutOldestFirst",
                  "<array>" + d2 + withXid(3) + d0 + withXid(1) + d1 + withXid(2) + "</array>",
                  {xidOnly(t0, 1), xidOnly(t1, 2), xidOnly(t2, 3)}},
        ParseCase{"equalDatesKeepFileOrder",
                  "<array>" + d1 + withXid(7) + d0 + withXid(5) + d1 + withXid(6) + "</array>",
                  {xidOnly(t0, 5), xidOnly(t1, 7), xidOnly(t1, 6)}},
        ParseCase{"startDateAsText",
                  "<array>" + d0 + "<dict><key>startDate</key><string>2024-03-05T08:10:00Z</string></dict></array>",
                  {bare(t0)}},
        ParseCase{"realsTruncateTowardZero",
                  "<array>" + d0 +
                      stats("<dict><key>changed</key><dict><key>count</key><real>3.99</real>"
                            "<key>logicalSize</key><real>1234.9</real><key>physicalSize</key><real>-5.7</real></dict></dict>") +
                      "</array>",
                  {changed(3, 1234, -5)}},
        ParseCase{"realBeyondSixtyFourBitsIsAbsent",
                  "<array>" + d0 +
                      stats("<dict><key>changed</key><dict><key>count</key><integer>9</integer>"
                            "<key>logicalSize</key><real>1e300</real></dict></dict>") +
                      "</array>",
                  {changed(9, 0, 0)}},
        ParseCase{"wrongTypesAreAbsent",
                  "<array>" + d0 +
                      "<dict><key>uniqueSize</key><string>4096</string><key>xid</key><true/>"
                      "<key>stats</key><dict><key>changed</key><dict><key>count</key><string>7</string></dict></dict></dict>"
                      "</array>",
                  {bare(t0)}},
        ParseCase{"pairsOfTheWrongShapeAreSkipped",
                  "<array><string>x</string>" + withXid(1) + d0 + "<array/>" + d1 + withXid(3) + "<dict/>" + d2 + "</array>",
                  {xidOnly(t1, 3)}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An empty description means only the common prefix is checked, because the plist reader words its
// own reasons.
struct FailureCase {
    const char* name;
    std::string bytes;
    std::string description;  // empty: any reason after the prefix
};

class BackupManifestParseFailure : public ::testing::TestWithParam<FailureCase> {};

// FAIL is reached only if parse returns, and any exception other than BackupManifestError fails
// the test on its own.
TEST_P(BackupManifestParseFailure, IsUnreadable) {
    try {
        BackupManifest::parse(GetParam().bytes);
        FAIL() << "no error";
    } catch (const BackupManifestError& e) {
        // Every failure to parse is the unreadable kind; what() is the prefix followed by
        // message(), so message() must be non-empty.
        EXPECT_EQ(e.kind(), BackupManifestError::Case::unreadable);
        const std::string prefix = "Could not read the backup manifest: ";
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
        EXPECT_FALSE(e.message().empty());
        if (!GetParam().description.empty()) {
            EXPECT_EQ(e.what(), GetParam().description);
        }
    }
}

// A root that parses but is not an array gives the shape message; garbage after the binary header,
// and XML cut off at 200 characters, fail inside the reader.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupManifestParseFailure,
    ::testing::Values(FailureCase{"rootDictionary", plist("<dict/>"),
                                  "Could not read the backup manifest: Unexpected manifest shape."},
                      FailureCase{"rootDate", plist(d0), "Could not read the backup manifest: Unexpected manifest shape."},
                      FailureCase{"notAPropertyList", "bplist00\x01\x02garbage", ""},
                      FailureCase{"truncatedXML", plist("<array>" + d0 + "<dict>").substr(0, 200), ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The binary bytes are made from the same XML through libplist, so both encodings must give the
// same entries; the newest-first pairs come out as full() at t0, then xid 3 at t2.
TEST(BackupManifestParse, ReadsTheBinaryEncodingAlike) {
    const std::string xml = plist("<array>" + d2 + withXid(3) + d0 + fullBackup + "</array>");
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // The tree is freed once it has been converted, and the buffer that plist_to_bin allocated is
    // freed after it is copied into the string.
    plist_free(root);
    const std::string binary(bin, length);
    std::free(bin);
    // Checking the magic makes sure parse really read the binary form and not XML.
    ASSERT_EQ(binary.substr(0, 8), "bplist00");
    EXPECT_EQ(BackupManifest::parse(binary), (std::vector<BackupManifestEntry>{full(), xidOnly(t2, 3)}));
}

// id is the completion date in seconds since the epoch. duration is completion minus start:
// 1709626542 - 1709626200 = 342.
TEST(BackupManifestEntry, IdentityAndDuration) {
    auto e = full();
    EXPECT_EQ(e.id(), 1709626542.0);
    EXPECT_EQ(e.duration(), 342.0);
    e.startDate = t0 + seconds(10);
    // A start 10 s after completion gives -10, and no start date gives no duration.
    EXPECT_EQ(e.duration(), -10.0);  // not clamped
    e.startDate.reset();
    EXPECT_EQ(e.duration(), std::nullopt);

    // Equal over every field, and hashed alike when equal.
    std::unordered_set<BackupManifestEntry> set{full(), full(), bare(t0), initial(t0)};
    // The two full() entries fold into one; bare and initial differ only in isInitialBackup and
    // stay apart.
    EXPECT_EQ(set.size(), 3u);
    auto other = full();
    other.isInitialBackup = true;
    EXPECT_NE(other, full());
}

TEST(BackupManifestError, Descriptions) {
    EXPECT_STREQ(BackupManifestError::machineDirectoryUnavailable().what(),
                 "Could not locate the backup's machine directory.");
    EXPECT_EQ(BackupManifestError::machineDirectoryUnavailable().kind(),
              BackupManifestError::Case::machineDirectoryUnavailable);
    // message() holds only the reason, and what() adds the prefix in front of it.
    const auto e = BackupManifestError::unreadable("Permission denied");
    EXPECT_STREQ(e.what(), "Could not read the backup manifest: Permission denied");
    EXPECT_EQ(e.message(), "Permission denied");
    EXPECT_EQ(BackupManifest::fileName, "backup_manifest.plist");
}

}  // namespace
}  // namespace kestrix
