// kestrix-cli's insight commands (manifest, permission, health, overview) against worlds made in a
// temporary folder: a preferences file, the helper's export, the probe file and a stand-in tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Wraps each string, unchecked, in a plist <date> element inside one <array>. An empty list gives
// "<array></array>", which is what destination A uses for its attempts.
std::string dateList(const std::vector<std::string>& dates) {
    std::string out = "<array>";
    for (const auto& d : dates) out += "<date>" + d + "</date>";
    return out + "</array>";
}

// One destination's dictionary in the backup preferences.
std::string destination(const std::string& id, const std::string& volume, const std::vector<std::string>& snapshots,
                        const std::vector<std::string>& attempts, long long used, long long available) {
    // Builds one destination dictionary. The tests expect usedFraction to be BytesUsed /
    // (BytesUsed + BytesAvailable), so 900'000'000'000 used and 100'000'000'000 available give
    // 0.9, and overview shows a 1 TB total.
    return "<dict><key>DestinationID</key><string>" + id + "</string>" +
           "<key>LastKnownVolumeName</key><string>" + volume + "</string>" +
           "<key>BytesUsed</key><integer>" + std::to_string(used) + "</integer>" +
           "<key>BytesAvailable</key><integer>" + std::to_string(available) + "</integer>" +
           "<key>SnapshotDates</key>" + dateList(snapshots) + "<key>AttemptDates</key>" + dateList(attempts) + "</dict>";
}

// Concatenates the destination dictionaries in the order given. The order matters because health
// falls back to the first one. Automatic backups are on, the 3600-second interval is what overview
// and settings print as "1h", and the single skip path is what overview lists as excluded.
std::string preferences(const std::vector<std::string>& destinations) {
    std::string list;
    for (const auto& d : destinations) list += d;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>AutoBackup</key><true/><key>AutoBackupInterval</key><integer>3600</integer>"
           "<key>SkipPaths</key><array><string>/Users/ada/Downloads</string></array>"
           "<key>Destinations</key><array>" +
           list + "</array></dict></plist>\n";
}

// Hourly backups on 1 March 2024 with a ten-hour pause after 04:00, and an attempt at 05:00 that
// no backup followed.
const std::vector<std::string> hourly = {"2024-03-01T00:00:00Z", "2024-03-01T01:00:00Z", "2024-03-01T02:00:00Z",
                                         "2024-03-01T03:00:00Z", "2024-03-01T04:00:00Z", "2024-03-01T14:00:00Z",
                                         "2024-03-01T15:00:00Z", "2024-03-01T16:00:00Z", "2024-03-01T17:00:00Z"};
// The 05:00 attempt has no backup after it until 14:00, so it is the one suspected failure. The
// 16:30 attempt is followed by the 17:00 backup, and the tests expect it not to be reported.
const std::vector<std::string> attempts = {"2024-03-01T05:00:00Z", "2024-03-01T16:30:00Z"};

// One simulated machine per test. Its fresh temporary folder is passed to every command as --root,
// so each helper below writes its file at the path the CLI reads under that root.
struct World {
    test::TempDir dir;
    void prefs(const std::string& text) const { dir.write("Library/Preferences/com.apple.TimeMachine.plist", text); }
    // The script lands where the CLI runs the backup tool under --root, as the no-tool error
    // message in the tool-command tests shows.
    void tool(const std::string& body) const { dir.script("usr/bin/tmutil", body); }
    // Only the file's presence counts: with it, permission reports fdaStatus "granted"; without
    // it, "indeterminate". Its content is one byte.
    void canary() const { dir.write("Library/Application Support/com.apple.TCC/TCC.db", "x"); }
    // The presence of this file is also what makes permission report helperInstalled as true,
    // whatever it holds.
    void exported(const std::string& text) const {
        dir.write("Library/Application Support/Kestrix/backup_manifest.plist", text);
    }
    // Runs the built binary with --root placed first. runWithin ends the process after five
    // seconds, so a command that hangs shows up as a failed run rather than a stuck test.
    TMUtilResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--root", dir.str()});
        return test::runWithin(TMUtilRunner(KESTRIX_CLI), args, 5s);
    }
};

// A preferences file from the source tree, copied under the root, checks parsing of real data
// rather than of the plist the helpers build.
TEST(CliInsightCommands, HealthOfARealPreferencesFile) {
    World w;
    fs::create_directories(w.dir / "Library/Preferences");
    fs::copy_file(KESTRIX_SOURCE_DIR "/tests/data/timemachine/com.apple.TimeMachine.plist",
                  w.dir / "Library/Preferences/com.apple.TimeMachine.plist");
    // The newest of its 13 backups is 2014-01-04T13:38:38Z.
    auto r = w.cli({"--json", "health", "--now", "2014-01-05T13:38:38Z", "--exit-status"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    json j = json::parse(r.standardOutput);
    EXPECT_EQ(j["destination"]["id"], "5B33C22B-A4A1-4024-A2F5-C9979C4AAAAA");
    EXPECT_EQ(j["level"], "healthy");
    EXPECT_EQ(j["summary"], "Backups healthy");
    // --now is exactly one day after the newest backup, so timeSinceLastBackup is 86400 seconds.
    EXPECT_EQ(j["timeSinceLastBackup"], 86400.0);
    EXPECT_EQ(j["medianInterval"], 848878.0);  // of the twelve intervals, computed by hand
    EXPECT_EQ(j["gaps"].size(), 0u);
    EXPECT_NEAR(j["usedFraction"].get<double>(), 0.7643, 1e-4);

    // One second past two days: critical.
    r = w.cli({"--json", "health", "--now", "2014-01-06T13:38:39Z", "--exit-status"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(json::parse(r.standardOutput)["summary"], "No recent backup");
    // Without --exit-status the judgement does not change the exit status.
    EXPECT_EQ(w.cli({"health", "--now", "2014-01-06T13:38:39Z"}).exitCode, 0);
}

TEST(CliInsightCommands, HealthFindsFailuresAndGaps) {
    World w;
    // A has a single backup at 17:00, one hour before --now, and a tiny disk. B has the hourly
    // backups, both attempts and a disk 90% full.
    w.prefs(preferences({destination("A", "Quiet", {"2024-03-01T17:00:00Z"}, {}, 1, 99),
                         destination("B", "Backup Disk", hourly, attempts, 900'000'000'000, 100'000'000'000)}));
    auto r = w.cli({"--json", "health", "--destination", "B", "--now", "2024-03-01T18:00:00Z", "--exit-status"});
    // Exit status 1 pairs with levelRawValue 1, the level between healthy (exit 0) and critical
    // (exit 2).
    ASSERT_EQ(r.exitCode, 1) << r.standardError;
    json j = json::parse(r.standardOutput);
    EXPECT_EQ(j["summary"], "1 backup may have failed");
    EXPECT_EQ(j["levelRawValue"], 1);
    EXPECT_EQ(j["suspectedFailedAttempts"], json::parse(R"(["2024-03-01T05:00:00.000Z"])"));
    // Of B's eight intervals, seven are 3600 s and one is 36000 s. The median is therefore 3600,
    // and only the 04:00 to 14:00 pause is reported, with times printed to the millisecond.
    EXPECT_EQ(j["gaps"], json::parse(R"([{"start":"2024-03-01T04:00:00.000Z","end":"2024-03-01T14:00:00.000Z","duration":36000.0}])"));
    EXPECT_EQ(j["medianInterval"], 3600.0);
    EXPECT_EQ(j["usedFraction"], 0.9);

    // The first destination when none is named.
    r = w.cli({"--json", "health", "--now", "2024-03-01T18:00:00Z", "--exit-status"});
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(json::parse(r.standardOutput)["destination"]["id"], "A");
}

// One --now input and the UTC text the JSON "now" field should hold for it.
struct NowCase {
    std::string text;
    std::string iso;  // empty: refused
};

class CliNow : public ::testing::TestWithParam<NowCase> {};

TEST_P(CliNow, ReadsISO8601) {
    // TZ is set only for this test, so the offset-less case is read as Berlin time, one hour ahead
    // of UTC in March.
    test::ScopedEnv env(test::ScopedEnv::Values{{"TZ", "Europe/Berlin"}});
    World w;
    w.prefs(preferences({destination("B", "Backup Disk", hourly, attempts, 1, 1)}));
    auto r = w.cli({"--json", "health", "--now", GetParam().text, "--exit-status"});
    // Exit status 3 is kept for a command that could not run, apart from the health levels. A
    // refused --now must land there, with a message naming the problem.
    if (GetParam().iso.empty()) {
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.standardError.find("is not an ISO 8601 date and time"), std::string::npos) << r.standardError;
    } else {
        // The hourly backups are days old at these --now values, so --exit-status may give 1 or 2;
        // only 3 would mean the date was refused.
        ASSERT_NE(r.exitCode, 3) << r.standardError;
        EXPECT_EQ(json::parse(r.standardOutput)["now"], GetParam().iso);
    }
}

// Seconds may be left out, and fractions are kept to milliseconds (.25 becomes .250). Offsets may
// be "+01:00", "-0430" or "+00", and a space may replace "T"; for example, 04:45 at -04:30 is
// 09:15 UTC. Refused are a day February lacks, hour 24, words, trailing text and a date with no
// time.
INSTANTIATE_TEST_SUITE_P(Table, CliNow,
                         ::testing::Values(NowCase{"2024-03-05T09:15:00Z", "2024-03-05T09:15:00.000Z"},
                                           NowCase{"2024-03-05T09:15Z", "2024-03-05T09:15:00.000Z"},
                                           NowCase{"2024-03-05T09:15:00.25Z", "2024-03-05T09:15:00.250Z"},
                                           NowCase{"2024-03-05T10:15:00+01:00", "2024-03-05T09:15:00.000Z"},
                                           NowCase{"2024-03-05T04:45:00-0430", "2024-03-05T09:15:00.000Z"},
                                           NowCase{"2024-03-05 09:15:00+00", "2024-03-05T09:15:00.000Z"},
                                           // Without an offset: local time, here Berlin in winter.
                                           NowCase{"2024-03-05T10:15:00", "2024-03-05T09:15:00.000Z"},
                                           NowCase{"2024-02-30T10:15:00Z", ""}, NowCase{"2024-03-05T24:00:00Z", ""},
                                           NowCase{"yesterday", ""}, NowCase{"2024-03-05T09:15:00Zjunk", ""},
                                           NowCase{"2024-03-05", ""}));

// With --exit-status, an unknown destination ID exits 3 with its message on standard error.
// Without it, the same failure exits 1.
TEST(CliInsightCommands, HealthFailuresHaveTheirOwnExitStatus) {
    World w;
    w.prefs(preferences({destination("B", "Backup Disk", hourly, attempts, 1, 1)}));
    auto r = w.cli({"health", "--destination", "nope", "--exit-status"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardError, "No backup destination has the ID “nope”.\n");
    EXPECT_EQ(w.cli({"health", "--destination", "nope"}).exitCode, 1);

    // A world with no preferences file at all counts as never configured, again exit 3 under
    // --exit-status.
    World empty;
    r = empty.cli({"health", "--exit-status"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardError, "No backup destination: Time Machine has not been configured on this Mac.\n");
}

// The manifest plist is an array of alternating completion dates and dictionaries, newest first;
// the second dictionary has empty propagated stats and no start date or xid.
TEST(CliInsightCommands, ManifestFromTheExportOrAFile) {
    World w;
    const std::string manifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <date>2024-03-05T09:15:42Z</date>
  <dict><key>startDate</key><date>2024-03-05T09:10:00Z</date>
    <key>stats</key><dict><key>changed</key><dict><key>count</key><integer>1234</integer>
      <key>logicalSize</key><integer>5678901</integer><key>physicalSize</key><integer>6000000</integer></dict>
      <key>propagated</key><dict><key>count</key><integer>12</integer></dict></dict>
    <key>xid</key><integer>77</integer></dict>
  <date>2024-03-05T08:15:42Z</date>
  <dict><key>stats</key><dict><key>propagated</key><dict/></dict></dict>
</array></plist>
)";
    // Written at the export path, so the manifest command needs neither the tool nor --file.
    w.exported(manifest);
    auto r = w.cli({"--json", "manifest"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    // Output runs oldest first, and id is the completion time in Unix seconds. Duration is
    // completion minus start, so 09:10:00 to 09:15:42 is 342 s. Absent counts and sizes are 0, an
    // absent start date or xid gives null, and the oldest entry is marked as the initial backup.
    EXPECT_EQ(json::parse(r.standardOutput), json::parse(R"([
      {"id":1709626542.0,"completionDate":"2024-03-05T08:15:42.000Z","startDate":null,"duration":null,
       "changedCount":0,"changedLogicalSize":0,"changedPhysicalSize":0,"uniqueSize":null,"xid":null,"isInitialBackup":true},
      {"id":1709630142.0,"completionDate":"2024-03-05T09:15:42.000Z","startDate":"2024-03-05T09:10:00.000Z",
       "duration":342.0,"changedCount":1234,"changedLogicalSize":5678901,"changedPhysicalSize":6000000,
       "uniqueSize":null,"xid":77,"isInitialBackup":false}])"));

    World other;
    // copy.plist sits at the root, not at the export path, so this world still has no export.
    const auto file = other.dir.write("copy.plist", manifest);
    auto fromFile = other.cli({"--json", "manifest", "--file", file.string()});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.standardError;
    // Reading through --file must give exactly the same JSON as reading the export.
    EXPECT_EQ(json::parse(fromFile.standardOutput), json::parse(r.standardOutput));

    // No export and no tool to name the machine directory.
    r = other.cli({"manifest"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.standardError, "Could not locate the backup's machine directory.\n");

    // A property list whose top level is a dictionary rather than an array is refused as the wrong
    // shape, still with exit 1.
    other.exported("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    r = other.cli({"manifest"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.standardError, "Could not read the backup manifest: Unexpected manifest shape.\n");
}

// A FIFO with no writer blocks whoever opens or reads it, so each case plants one where a file is
// expected. The CLI must then treat the preferences as not configured, the export as absent, the
// probe as undetermined, and a --file argument as not a regular file.
TEST(CliInsightCommands, FifoInPlaceOfAFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        // Path of the FIFO relative to the world's root.
        std::string fifo;  // under the world's root
        std::vector<std::string> args;
        int exitCode;
        // An empty stdoutPart matches any output. An "@" in stderrText is replaced by the FIFO's
        // full path before comparing.
        std::string stdoutPart, stderrText;
    };
    const std::vector<Case> cases = {
        {"preferences", "Library/Preferences/com.apple.TimeMachine.plist", {"health"}, 3, "",
         "No backup destination: Time Machine has not been configured on this Mac.\n"},
        {"helperExport", "Library/Application Support/Kestrix/backup_manifest.plist", {"manifest"}, 1, "",
         "Could not locate the backup's machine directory.\n"},
        {"probeFile", "Library/Application Support/com.apple.TCC/TCC.db", {"--json", "permission"}, 0,
         "\"fdaStatus\": \"indeterminate\"", ""},
        {"manifestFile", "elsewhere/manifest.plist", {"manifest", "--file", "@"}, 1, "", "@: Not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        const auto fifo = w.dir / c.fifo;
        fs::create_directories(fifo.parent_path());
        // Creates only the named pipe; nothing in the test ever opens it for writing.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        auto args = c.args;
        // An "@" among the arguments becomes the FIFO path, which is how the manifestFile case
        // hands it to --file.
        std::replace(args.begin(), args.end(), std::string("@"), fifo.string());
        args.insert(args.begin(), {"--root", w.dir.str()});
        // A command that blocks on the FIFO is ended at the limit and fails.
        auto r = test::runWithin(TMUtilRunner(KESTRIX_CLI), args, 5s);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.standardError;
        EXPECT_NE(r.standardOutput.find(c.stdoutPart), std::string::npos) << r.standardOutput;
        std::string expected = c.stderrText;
        // Only the first "@" is replaced; each expected text holds at most one.
        if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, fifo.string());
        EXPECT_EQ(r.standardError, expected);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Reading a 1 GiB file under a 256 MiB data-segment limit cannot allocate the buffer it needs. The
// CLI is expected to answer with exit 1 and a one-line message.
TEST(CliInsightCommands, RunningOutOfMemoryIsSaidPlainly) {
    World w;
    // Sparse: a gigabyte to read, without the disk space.
    const auto big = w.dir.write("big.plist", "");
    // 1 << 30 is 1073741824 bytes. truncate extends the empty file to that length without writing
    // its blocks.
    ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 30), 0);
    // 256 MiB of data segment: plenty for the program, too little for the file.
    auto r = test::runWithin(
        TMUtilRunner("/bin/sh"), {"-c", "ulimit -d 262144 && exec \"$@\"", "sh", KESTRIX_CLI, "manifest", "--file", big.string()}, 5s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.standardError, "Out of memory.\n");
}
#endif

// A nanosecond system_clock holds a signed 64-bit count of nanoseconds from 1970, about 292 years
// either side. Values of --now outside that span must be refused with exit 3 and nothing on
// standard output, whether given with Z, without an offset, or far in the past.
TEST(CliInsightCommands, NowBeyondTheClockIsRefused) {
    // With another clock period the range differs, and these edge values would not apply.
    if (std::chrono::system_clock::duration::period::den != 1'000'000'000) GTEST_SKIP() << "needs a nanosecond clock";
    World w;
    w.prefs(preferences({destination("B", "Backup Disk", hourly, attempts, 1, 1)}));
    for (const char* now : {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59", "1000-01-01T00:00:00Z",
                            "2262-04-11T23:47:16Z"}) {
        auto r = w.cli({"health", "--now", now, "--exit-status"});
        EXPECT_EQ(r.exitCode, 3) << now;
        EXPECT_EQ(r.standardError, std::string("“") + now + "” is beyond the dates this system’s clock can hold.\n");
        EXPECT_EQ(r.standardOutput, "") << now;
    }
    // The last second the clock holds whole.
    auto r = w.cli({"--json", "health", "--now", "2262-04-11T23:47:15Z"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(json::parse(r.standardOutput)["now"], "2262-04-11T23:47:15.000Z");
}

TEST(CliInsightCommands, Permission) {
    World w;
    // Nothing is planted yet, so neither the probe file nor the export exists.
    auto r = w.cli({"--json", "permission"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(json::parse(r.standardOutput)["fdaStatus"], "indeterminate");
    EXPECT_EQ(json::parse(r.standardOutput)["helperInstalled"], false);

    w.canary();
    w.exported("x");
    r = w.cli({"--json", "permission"});
    EXPECT_EQ(json::parse(r.standardOutput)["fdaStatus"], "granted");
    EXPECT_EQ(json::parse(r.standardOutput)["helperInstalled"], true);
}

TEST(CliInsightCommands, OverviewIsADashboard) {
    // Unsetting LC_ALL and LC_MESSAGES (std::nullopt) lets LANG decide the language. TZ=UTC makes
    // printed times match the UTC timestamps, for example "5:00 AM" for the 05:00 attempt.
    test::ScopedEnv env(test::ScopedEnv::Values{
        {"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"TZ", "UTC"}});
    World w;
    w.prefs(preferences({destination("B", "Backup Disk", hourly, attempts, 900'000'000'000, 100'000'000'000)}));
    // The script prints a running status. The test expects ThinningPreBackup split into words,
    // Percent 0.29 shown as 29%, and 1000 of 4000 bytes shown as "1 kB of 4 kB" in decimal units.
    w.tool(R"(cat <<'OUT'
Backup session status:
{
    BackupPhase = ThinningPreBackup;
    Percent = "0.29";
    Progress = { bytes = 1000; totalBytes = 4000; };
    Running = 1;
}
OUT
)");
    auto r = w.cli({"overview", "--now", "2024-03-01T18:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    // Plain spaces, not ICU's narrow no-break space, so that "2:00 PM" can be searched for.
    const std::string am = " AM";
    const std::string pm = " PM";
    // Each expected line is searched for on its own, so their order is not checked. They cover 9
    // backups since the first at midnight, the 05:00 attempt 13 hours before --now, the 10h pause,
    // and an unlock section because no probe file exists yet.
    for (const std::string& line : std::vector<std::string>{
             "Backup Disk · local\n", "  Used 900 GB of 1 TB · Free 100 GB remaining · 90.0% full\n",
          "  Backups 9 since Mar 1, 2024, 12:00" + am + "\n", "▶ Thinning Pre Backup 29%\n", "  1 kB of 4 kB\n",
          "⚠ 1 backup may have failed\n", "  Last backup 1 hour ago · typically every 1h\n", "  Suspected failed backups\n",
          "    • Mar 1, 2024, 5:00" + am + " · 13 hours ago\n", "  Longer than usual\n",
          "    • 10h · Mar 1, 2024, 4:00" + am + " → Mar 1, 2024, 2:00" + pm + "\n", "Unlock backup contents\n",
          "  Permission state could not be determined on this system.\n", "Configuration\n",
          "  Excluded from backup\n    /Users/ada/Downloads\n"}) {
        EXPECT_NE(r.standardOutput.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.standardOutput;
    }
    // The column-aligned settings rows are matched without their line ends.
    EXPECT_NE(r.standardOutput.find("Automatic backups  On"), std::string::npos) << r.standardOutput;
    EXPECT_NE(r.standardOutput.find("Interval           1h"), std::string::npos) << r.standardOutput;

    // Idle, with permission: no activity and no unlock section.
    w.tool("echo 'Backup session status:'; echo '{ Running = 0; }'");
    w.canary();
    r = w.cli({"overview", "--now", "2024-03-01T18:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput.find("▶"), std::string::npos) << r.standardOutput;
    EXPECT_EQ(r.standardOutput.find("Unlock backup contents"), std::string::npos) << r.standardOutput;

    World empty;
    // An unconfigured world exits 3, and overview prints its two-line notice on standard output.
    r = empty.cli({"overview"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.standardOutput, "No backup destination\nTime Machine has not been configured on this Mac.\n");
}

TEST(CliInsightCommands, OverviewAsJson) {
    World w;
    w.prefs(preferences({destination("B", "Backup Disk", hourly, attempts, 900, 100)}));
    auto r = w.cli({"--json", "overview", "--now", "2024-03-01T18:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    json j = json::parse(r.standardOutput);
    EXPECT_EQ(j["destination"]["id"], "B");
    EXPECT_EQ(j["health"]["summary"], "1 backup may have failed");
    // No tool is planted in this world, so status is null and statusError carries the failure to
    // run it. The rest of the overview is still produced.
    EXPECT_TRUE(j["status"].is_null());
    EXPECT_EQ(j["statusError"], "Could not run tmutil: No such file or directory");
    EXPECT_EQ(j["fdaStatus"], "indeterminate");
    EXPECT_EQ(j["settings"]["skipPaths"], json::parse(R"(["/Users/ada/Downloads"])"));
    // No cache yet: a forecast without samples, and no cache made for it.
    const std::string db = (w.dir / "cache.sqlite").string();
    r = w.cli({"--json", "--db", db, "overview", "--now", "2024-03-01T18:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(json::parse(r.standardOutput)["forecast"],
              json::parse(R"({"fullAround": null, "bytesPerDay": null, "samples": []})"));
    // Reading the forecast from an absent cache must not create the database file.
    EXPECT_FALSE(fs::exists(db));

    // The samples the application recorded: ten days rising by 10 bytes a day to 900 of 1000, so
    // full ten days later. One from another destination and one after --now are not counted.
    {
        using namespace std::chrono;
        // Writes samples straight into the cache the CLI reads. The enclosing block ends the log
        // and its queue before the CLI runs.
        CapacityLog log(KestrixDatabase::makeQueue(db));
        // 18:00 UTC on the same day as --now, the same instant.
        const auto now = sys_days{2024y / March / 1} + 18h;
        // Sample i lies 9 − i days before now, with 810 + 10i bytes used, 190 − 10i available and
        // i + 1 backups. Used rises 10 bytes a day to 900 of a constant 1000, so the last 100
        // bytes last ten more days; i = 9 gives the sample checked below.
        for (int i = 0; i < 10; ++i) log.record({"B", now - days(9 - i), 810 + 10 * i, 190 - 10 * i, i + 1});
        log.record({"other", now, 1, 1, 1});
        log.record({"B", now + days(1), 5000, 0, 20});
    }
    r = w.cli({"--json", "--db", db, "overview", "--now", "2024-03-01T18:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    j = json::parse(r.standardOutput);
    // Ten days after --now at the same hour, computed from the ten B samples up to --now only.
    EXPECT_EQ(j["forecast"]["fullAround"], "2024-03-11T18:00:00.000Z");
    EXPECT_NEAR(j["forecast"]["bytesPerDay"].get<double>(), 10.0, 1e-6);
    ASSERT_EQ(j["forecast"]["samples"].size(), 10u);
    EXPECT_EQ(j["forecast"]["samples"][9],
              json::parse(R"({"at": "2024-03-01T18:00:00.000Z", "bytesUsed": 900, "bytesAvailable": 100, "backupCount": 10})"));
    EXPECT_TRUE(j["forecastError"].is_null());
    EXPECT_EQ(j["destination"]["id"], "B");
}

}  // namespace
}  // namespace kestrix
