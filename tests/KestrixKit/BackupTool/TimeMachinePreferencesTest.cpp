/*
 * Tests for TimeMachinePreferences, which reads the backup preferences domain through a
 * PreferencesStore rooted at a directory. They also test parseDestination and the values
 * TMDestination derives. readDomain writes a dictionary as the domain's plist in a fresh temporary
 * directory and reads it back, so each case sees only its own file. The cases fix when read gives
 * nullopt, how wrongly typed values are treated, and how display names, kinds and encryption state
 * are derived.
 */
#include <gtest/gtest.h>

#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace PropertyList;
using test::TempDir;

// Builds a Date from seconds since the property list reference date, the form in which plist dates
// are stored.
Date at(double referenceSecs) { return fromReferenceSeconds(referenceSecs); }

// Binary is the default, and one test writes XML so that both formats are read. The directory is
// removed when the call returns, after read has finished.
std::optional<TMSettings> readDomain(const Dictionary& domain, Format format = Format::Binary) {
    TempDir dir;
    writeFile((dir / "com.apple.TimeMachine.plist").string(), Value(domain), format);
    return TimeMachinePreferences(TimeMachinePreferences::suiteName, PreferencesStore(dir.str())).read();
}

Dictionary destination(const std::string& id) { return Dictionary{{"DestinationID", id}}; }

TEST(TimeMachinePreferences, WhetherTimeMachineWasSetUp) {
    // An AutoBackup key or a usable destination makes read return settings.
    auto off = readDomain({{"AutoBackup", false}});
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->autoBackupEnabled);
    EXPECT_TRUE(off->destinations.empty());

    // A domain with only SkipPaths counts as not set up, so read gives nullopt.
    EXPECT_EQ(readDomain({{"SkipPaths", Array{"/x"}}}), std::nullopt);

    auto onlyDestination = readDomain({{"Destinations", Array{destination("A")}}});
    ASSERT_TRUE(onlyDestination);
    EXPECT_EQ(onlyDestination->destinations.size(), 1u);

    TempDir empty;
    // A missing file gives nullopt. An unreadable file and a suite name that climbs out of the
    // directory also give nullopt.
    EXPECT_EQ(TimeMachinePreferences("com.apple.TimeMachine", PreferencesStore(empty.str())).read(), std::nullopt);
    empty.write("com.apple.TimeMachine.plist", "this is { not a plist");
    EXPECT_EQ(TimeMachinePreferences("com.apple.TimeMachine", PreferencesStore(empty.str())).read(), std::nullopt);
    EXPECT_EQ(TimeMachinePreferences("../etc/passwd", PreferencesStore(empty.str())).read(), std::nullopt);
}

TEST(TimeMachinePreferences, DestinationListRules) {
    auto oneBad = readDomain({{"AutoBackup", true}, {"Destinations", Array{destination("A"), "not a dictionary"}}});
    ASSERT_TRUE(oneBad);
    // A single non-dictionary element drops the whole list, but read still returns the other
    // settings.
    EXPECT_TRUE(oneBad->destinations.empty()) << "one bad element discards the whole list";

    Dictionary noID{{"LastKnownVolumeName", "Orphan"}};
    // A dictionary without a DestinationID is skipped on its own, and the others keep their order.
    auto skipped = readDomain({{"AutoBackup", true}, {"Destinations", Array{destination("A"), noID, destination("C")}}});
    ASSERT_TRUE(skipped);
    ASSERT_EQ(skipped->destinations.size(), 2u);
    EXPECT_EQ(skipped->destinations[0].id, "A");
    EXPECT_EQ(skipped->destinations[1].id, "C");

    Dictionary numericID{{"DestinationID", 5}};
    // A numeric DestinationID counts as missing. With no usable destination and no AutoBackup key,
    // the domain counts as not set up.
    auto none = readDomain({{"Destinations", Array{numericID}}});
    EXPECT_EQ(none, std::nullopt);
}

TEST(TimeMachinePreferences, SettingsFields) {
    auto s = readDomain({{"AutoBackup", true},
                         {"AutoBackupInterval", 3600},
                         {"RequiresACPower", true},
                         {"SkipPaths", Array{"/a", "/b"}}},
                        Format::XML);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->autoBackupEnabled);
    EXPECT_EQ(s->autoBackupInterval, 3600.0);
    EXPECT_TRUE(s->requiresACPower);
    EXPECT_EQ(s->skipPaths, (std::vector<std::string>{"/a", "/b"}));

    // AutoBackup given as the integer 1 counts as true, but an interval given as text is absent.
    // One non-string in SkipPaths empties the whole list, and a missing RequiresACPower reads as
    // false.
    auto odd = readDomain({{"AutoBackup", 1}, {"AutoBackupInterval", "3600"}, {"SkipPaths", Array{"/a", 3}}});
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->autoBackupEnabled);
    EXPECT_EQ(odd->autoBackupInterval, std::nullopt);
    EXPECT_FALSE(odd->requiresACPower);
    EXPECT_TRUE(odd->skipPaths.empty());
}

TEST(TimeMachinePreferences, ParseDestinationFields) {
    Dictionary d{{"DestinationID", "ID1"},
                 {"DestinationUUIDs", Array{"U1", "U2"}},
                 {"LastKnownVolumeName", "Backups"},
                 {"BytesUsed", std::int64_t{250}},
                 {"BytesAvailable", std::int64_t{750}},
                 {"LastKnownEncryptionState", "encrypted"},
                 {"FilesystemTypeName", "apfs"},
                 {"ConsistencyScanDate", at(100)},
                 {"SnapshotDates", Array{at(300), at(100), at(200)}},
                 {"AttemptDates", Array{at(50), at(10)}}};
    // The first of several UUIDs is taken, and with no NetworkURL the kind is local. Snapshot and
    // attempt dates come back sorted ascending.
    auto dest = TimeMachinePreferences::parseDestination(d);
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->destinationUUID, "U1");
    EXPECT_EQ(dest->kind, TMDestination::Kind::local);
    EXPECT_EQ(dest->isEncrypted, true);
    // 250 used out of 250 + 750 gives a fraction of 0.25 and a total of 1000.
    EXPECT_EQ(dest->usedFraction(), 0.25);
    EXPECT_EQ(dest->totalBytes(), 1000);
    EXPECT_EQ(dest->snapshotDates, (std::vector<Date>{at(100), at(200), at(300)}));
    EXPECT_EQ(dest->latestSnapshot(), at(300));
    EXPECT_EQ(dest->attemptDates, (std::vector<Date>{at(10), at(50)}));
    EXPECT_EQ(dest->consistencyScanDate, at(100));
    EXPECT_EQ(dest->displayName(), "Backups");

    // Values of the wrong type count as absent.
    Dictionary wrong{{"DestinationID", "ID2"},  {"DestinationUUIDs", Array{}},      {"LastKnownVolumeName", 4},
                     {"BytesUsed", "250"},       {"LastKnownEncryptionState", 1},  {"SnapshotDates", "yesterday"},
                     {"ConsistencyScanDate", "x"}};
    auto w = TimeMachinePreferences::parseDestination(wrong);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->destinationUUID, std::nullopt);
    EXPECT_EQ(w->volumeName, std::nullopt);
    EXPECT_EQ(w->bytesUsed, std::nullopt);
    EXPECT_EQ(w->isEncrypted, std::nullopt);
    EXPECT_TRUE(w->snapshotDates.empty());
    EXPECT_EQ(w->consistencyScanDate, std::nullopt);
    EXPECT_EQ(w->latestSnapshot(), std::nullopt);
}

TEST(TimeMachinePreferences, DerivedValues) {
    struct Case {
        Dictionary dict;
        std::string displayName;
        TMDestination::Kind kind;
        std::optional<bool> encrypted;
    } cases[] = {
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://me@nas.local:445/Backups"}}, "nas.local",
         TMDestination::Kind::network, std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "afp://[fe80::1]/TM"}, {"LastKnownVolumeName", ""}}, "fe80::1",
         TMDestination::Kind::network, std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "not a url"}}, "Backup Destination", TMDestination::Kind::network,
         std::nullopt},
        // Hosts as older systems store them: percent-escaped.
        {{{"DestinationID", "a"},
          {"NetworkURL", "afp://;AUTH=SRP@Tensho%20AirPort%20Time%20Capsule._afpovertcp._tcp.local./Data"}},
         "Tensho AirPort Time Capsule._afpovertcp._tcp.local.", TMDestination::Kind::network, std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://me@my%20nas/Backups"}}, "my nas",
         TMDestination::Kind::network, std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://caf%C3%A9%2dnas/Backups"}}, "café-nas",
         TMDestination::Kind::network, std::nullopt},
        // Escapes that are broken, or would decode to a control character or to no UTF-8, stay.
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://100%25%zz/B"}}, "100%25%zz", TMDestination::Kind::network,
         std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://evil%1B%5B2Jnas/B"}}, "evil%1B%5B2Jnas",
         TMDestination::Kind::network, std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://nas%FF/B"}}, "nas%FF", TMDestination::Kind::network,
         std::nullopt},
        {{{"DestinationID", "a"}, {"NetworkURL", "smb://nas%2/B"}}, "nas%2", TMDestination::Kind::network,
         std::nullopt},
        {{{"DestinationID", "a"}, {"LastKnownEncryptionState", "NotEncrypted"}}, "Backup Destination",
         TMDestination::Kind::local, false},
        {{{"DestinationID", "a"}, {"LastKnownEncryptionState", "ENCRYPTED"}}, "Backup Destination",
         TMDestination::Kind::local, true},
    };
    for (const auto& c : cases) {
        auto d = TimeMachinePreferences::parseDestination(c.dict);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->displayName(), c.displayName);
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_EQ(d->isEncrypted, c.encrypted);
    }
    TMDestination zero;
    zero.bytesUsed = 0;
    zero.bytesAvailable = 0;
    // With both counts zero the total is zero, so no fraction is given. The total itself needs
    // both counts.
    EXPECT_EQ(zero.usedFraction(), std::nullopt);
    zero.bytesAvailable = std::nullopt;
    EXPECT_EQ(zero.totalBytes(), std::nullopt);
    EXPECT_EQ(TMDestination::parseKind("network"), TMDestination::Kind::network);
    // parseKind matches case-sensitively.
    EXPECT_EQ(TMDestination::parseKind("Network"), std::nullopt);
}

TEST(TimeMachinePreferences, ReadsARealPreferencesFile) {
    // Reads a checked-in preferences file from the test data directory rather than one built by
    // the test.
    TimeMachinePreferences prefs("com.apple.TimeMachine", PreferencesStore(KESTRIX_TESTDATA "/timemachine"));
    auto s = prefs.read();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->autoBackupEnabled);
    ASSERT_EQ(s->destinations.size(), 1u);
    const auto& d = s->destinations[0];
    EXPECT_FALSE(d.id.empty());
    EXPECT_EQ(d.snapshotDates.size(), 13u);
    EXPECT_TRUE(std::is_sorted(d.snapshotDates.begin(), d.snapshotDates.end()));
    EXPECT_TRUE(d.bytesUsed && d.bytesAvailable);
    EXPECT_TRUE(d.destinationUUID);
}

}  // namespace
}  // namespace kestrix
