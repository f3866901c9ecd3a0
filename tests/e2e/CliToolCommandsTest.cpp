// kestrix-cli's tool commands against a planted stand-in tool and a real preferences file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A fresh temporary root per test; cli puts --root first and ends the run after five seconds.
struct World {
    test::TempDir dir;
    // Writes an executable script at usr/bin/tmutil under the root, the path the CLI runs the
    // backup tool from.
    void tool(const std::string& body) { dir.script("usr/bin/tmutil", body); }
    TMUtilResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--root", dir.str()});
        return test::runWithin(TMUtilRunner(KESTRIX_CLI), args, 5s);
    }
};

TEST(CliToolCommands, StatusAsJson) {
    World w;
    // The nested Progress values are the ones used. The test expects percent 0.25 rather than the
    // top-level "-1", the quoted "12" read as the number 12, and ClientID left out of the JSON.
    w.tool(R"(cat <<'OUT'
Backup session status:
{
    BackupPhase = Copying;
    ClientID = "com.apple.backupd";
    Percent = "-1";
    Progress =     {
        Percent = "0.25";
        bytes = 1000;
        totalBytes = 4000;
        files = 3;
        totalFiles = "12";
    };
    Running = 1;
}
OUT
)");
    auto r = w.cli({"--json", "status"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    json j = json::parse(r.standardOutput);
    EXPECT_EQ(j, json::parse(R"({"isRunning":true,"percent":0.25,"phase":"Copying","bytesCopied":1000,
        "totalBytes":4000,"filesCopied":3,"totalFiles":12})"));

    // Output after the header that cannot be parsed is read as not running, with a null percent,
    // and is not an error.
    w.tool("echo 'Backup session status:'; echo garbage");
    r = w.cli({"--json", "status"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(json::parse(r.standardOutput)["isRunning"], false);
    EXPECT_TRUE(json::parse(r.standardOutput)["percent"].is_null());
}

TEST(CliToolCommands, FailuresGoToStandardErrorWithNonZeroExit) {
    World w;
    // The tool's own complaint about Full Disk Access becomes one short message on standard error,
    // and nothing reaches standard output.
    w.tool("echo 'tmutil: status requires Full Disk Access privileges.' >&2; exit 1");
    auto r = w.cli({"status"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.standardError, "This requires Full Disk Access.\n");
    EXPECT_EQ(r.standardOutput, "");

    // With no script planted, the message gives the full path that was tried and how to point the
    // CLI at a simulated root.
    World none;  // no tool at all
    r = none.cli({"backups"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.standardError, "Could not run tmutil: No such file or directory\nThe backup tool was looked for at " + none.dir.str() +
                            "/usr/bin/tmutil. On a simulated machine, point --root (or KESTRIX_SYSTEM_ROOT) at the world's folder.\n");
}

TEST(CliToolCommands, SettingsFromARealPreferencesFile) {
    World w;
    std::filesystem::create_directories(w.dir / "Library/Preferences");
    std::filesystem::copy_file(KESTRIX_SOURCE_DIR "/tests/data/timemachine/com.apple.TimeMachine.plist",
                               w.dir / "Library/Preferences/com.apple.TimeMachine.plist");
    auto r = w.cli({"--json", "settings"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    json j = json::parse(r.standardOutput);
    EXPECT_EQ(j["autoBackupEnabled"], true);
    ASSERT_EQ(j["destinations"].size(), 1u);
    const json& d = j["destinations"][0];
    EXPECT_EQ(d["kind"], "local");
    // The real file holds one local destination with 13 snapshot dates and no network URL.
    EXPECT_EQ(d["snapshotDates"].size(), 13u);
    EXPECT_TRUE(d["networkURL"].is_null());
    // ISO 8601 UTC with milliseconds.
    std::string first = d["snapshotDates"][0];
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters and ".000Z" adds 5, for 24 in all.
    EXPECT_EQ(first.size(), 24u) << first;
    EXPECT_EQ(first.substr(19), ".000Z");
    EXPECT_EQ(first.substr(0, 4), "2013");

    auto human = w.cli({"settings"});
    ASSERT_EQ(human.exitCode, 0);
    EXPECT_NE(human.standardOutput.find("Automatic backups"), std::string::npos);

    World empty;
    // Not set up: exit 3, a JSON null on standard output, and the reason on standard error.
    r = empty.cli({"--json", "settings"});
    EXPECT_EQ(r.exitCode, 3);  // not set up: the same status as health and overview give
    EXPECT_EQ(r.standardOutput, "null\n");
    EXPECT_EQ(r.standardError, "Time Machine has not been set up on this machine.\n");
}

// Preferences that are there but cannot be read are a failure that says so, not a machine that
// was never set up, with or without --json.
TEST(CliToolCommands, UnreadableSettingsAreAnError) {
    // A name for the trace and a function that plants something unreadable at the preferences
    // path.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };
    // The three cases are bytes that are not a property list, a folder in the file's place, and a
    // property list whose top level is not a dictionary.
    const Case cases[] = {
        {"not a property list", [](const std::filesystem::path& p) { std::ofstream(p) << "\x01garbage"; }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); }},
        {"no dictionary", [](const std::filesystem::path& p) { std::ofstream(p) << "<plist><array/></plist>"; }},
    };
    for (const auto& c : cases) {
        World w;
        std::filesystem::create_directories(w.dir / "Library/Preferences");
        c.plant(w.dir / "Library/Preferences/com.apple.TimeMachine.plist");
        // Each case runs as JSON and as text. Both must exit 1 with empty standard output, unlike
        // the exit 3 and "null" given when the file is simply absent.
        for (const bool asJson : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (asJson ? ", JSON" : ", text"));
            auto r = asJson ? w.cli({"--json", "settings"}) : w.cli({"settings"});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.standardOutput, "");
            // rfind from position 0 checks that standard error starts with this prefix.
            EXPECT_EQ(r.standardError.rfind("The backup settings could not be read: ", 0), 0u) << r.standardError;
        }
    }
}

TEST(CliToolCommands, BackupsListsRootsWithTheirDates) {
    World w;
    // The script exits 9 unless its first two arguments are "listbackups -m". It then prints two
    // roots: one whose last part is a stamped ".backup" folder and one ending in "Latest".
    w.tool("[ \"$1 $2\" = 'listbackups -m' ] || exit 9\n"
           "printf '/V/.timemachine/U/2024-03-05-091500.backup/2024-03-05-091500.backup\\n/V/x/Latest\\n'");
    auto r = w.cli({"--json", "backups"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    json j = json::parse(r.standardOutput);
    ASSERT_EQ(j.size(), 2u);
    // Only the root named by a stamp gets a timestamp; "Latest" gets null but keeps its path.
    EXPECT_FALSE(j[0]["timestamp"].is_null());
    EXPECT_TRUE(j[1]["timestamp"].is_null());
    EXPECT_EQ(j[1]["root"], "/V/x/Latest");
}

TEST(CliToolCommands, StartAndStopAreJudgedByExitStatus) {
    World w;
    // The script appends its first argument to a "calls" file beside it. Its exit status is that
    // of the final test, so only startbackup succeeds.
    w.tool("echo \"$1\" >> \"$(dirname \"$0\")/calls\"; [ \"$1\" = startbackup ]");
    EXPECT_EQ(w.cli({"start-backup"}).exitCode, 0);
    auto stop = w.cli({"stop-backup"});
    EXPECT_NE(stop.exitCode, 0);
    // The tool's status 1 is reported in the CLI's message.
    EXPECT_EQ(stop.standardError, "tmutil failed with exit code 1.\n");

    // With --json, an answer a script can read; a failure prints nothing on standard output.
    auto started = w.cli({"--json", "start-backup"});
    ASSERT_EQ(started.exitCode, 0) << started.standardError;
    EXPECT_EQ(json::parse(started.standardOutput), json::parse(R"({"started":true})"));
    // A refused request still exits 1 under --json, with nothing on standard output.
    auto refused = w.cli({"--json", "stop-backup"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardOutput, "");
    // From here every call succeeds, so stop-backup gives its stopRequested answer.
    w.tool("exit 0");
    auto stopped = w.cli({"--json", "stop-backup"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.standardError;
    EXPECT_EQ(json::parse(stopped.standardOutput), json::parse(R"({"stopRequested":true})"));
}

}  // namespace
}  // namespace kestrix
