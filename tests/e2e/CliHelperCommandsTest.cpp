// kestrix-cli helper-status against a world where the built helper has run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Platform/HelperSetup.h"
#include "tests/e2e/HelperWorld.h"
#include "tests/support/TimedRun.h"

namespace kestrix::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A plist array of two dates, each followed by a dictionary; helper-status is expected to count it
// as two entries.
const std::string twoBackups = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<date>2026-12-01T10:00:00Z</date>
	<dict><key>stats</key><dict><key>changed</key><dict><key>count</key><integer>5</integer></dict></dict></dict>
	<date>2026-12-01T11:00:00Z</date>
	<dict/>
</array>
</plist>
)";

ChildProcessResult cli(const HelperWorld& w, std::vector<std::string> args) {
    // Every call is pointed at the world's root, so the command reads the planted files and never
    // the real system; args is taken by value, so the caller's vector stays as it was.
    args.insert(args.begin(), {"--root", w.root()});
    return test::runWithin(KESTRIX_CLI, args, 5s);
}

// The job's part: the helper's standard error appended to its log.
void runAsTheJob(const HelperWorld& w) {
    auto r = w.run();
    // Opened in append mode, so the helper's standard error lands after the lines already planted
    // in the log, as if the job's stderr were redirected there.
    std::ofstream(w.dir / "var/log/kestrix-helper.log", std::ios::app) << r.err;
}

TEST(CliHelperCommands, ReportsAnInstalledHelper) {
    HelperWorld w;
    w.dir.write("Backups.backupdb/Machine/backup_manifest.plist", twoBackups);
    // substr(1) drops the first character, the leading slash, so each job definition is written
    // inside the world's directory.
    for (const auto& job : HelperSetup::jobDefinitionPaths(HelperSetup::platformServiceManager))
        w.dir.write(job.substr(1), "job");
    std::string earlier;
    // The seconds run 0 to 9, then wrap to 0 and 1, giving 12 lines. The last of them, ending in
    // second 1, is the one the three-line tail must start with.
    for (int i = 0; i < 12; ++i) earlier += "2026-12-01T09:00:0" + std::to_string(i % 10) + "Z no backup manifest found\n";
    w.dir.write("var/log/kestrix-helper.log", earlier);
    runAsTheJob(w);
    w.removeApp();
    runAsTheJob(w);
    // Midnight plus 12h pins the export's time, so exportModified reads noon with milliseconds.
    const std::chrono::sys_seconds modified = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + 12h;
    fs::last_write_time(w.exported(), std::chrono::file_clock::from_sys(modified));

    auto r = cli(w, {"--json", "helper-status", "--lines", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["installed"], true);
    EXPECT_EQ(j["jobInstalled"], true);
    EXPECT_EQ(j["exportReadable"], true);
    EXPECT_EQ(j["exportModified"], "2026-12-01T12:00:00.000Z");
    EXPECT_GT(j["exportAgeSeconds"].get<double>(), 0.0);
    EXPECT_EQ(j["entryCount"], 2);
    EXPECT_TRUE(j["exportError"].is_null());
    EXPECT_EQ(j["logReadable"], true);
    ASSERT_EQ(j["logLines"].size(), 3u);
    EXPECT_EQ(j["logLines"][0], "2026-12-01T09:00:01Z no backup manifest found");
    EXPECT_TRUE(j["logLines"][1].get<std::string>().ends_with(" " + w.exportedFrom(w.source(), twoBackups.size())));
    EXPECT_TRUE(j["logLines"][2].get<std::string>().ends_with(" " + w.deferring(1)));

    // Without --json, the same state is checked in the text layout.
    r = cli(w, {"helper-status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Backups in export"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(w.deferring(1)), std::string::npos) << r.out;
}

TEST(CliHelperCommands, ReportsAMissingHelper) {
    test::TempDir root;
    // An empty root has nothing installed. The expected JSON shows the paths as seen from the
    // root, with nulls and an empty log tail.
    auto r = test::runWithin(KESTRIX_CLI, {"--root", root.str(), "--json", "helper-status"}, 5s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json::parse(R"({
        "installed": false, "jobInstalled": false,
        "helperPath": "/usr/local/libexec/kestrix-helper",
        "exportPath": "/Library/Application Support/Kestrix/backup_manifest.plist",
        "exportReadable": false, "exportModified": null, "exportAgeSeconds": null,
        "entryCount": null, "exportError": null,
        "logPath": "/var/log/kestrix-helper.log", "logReadable": false, "logLines": []})"));
}

TEST(CliHelperCommands, ReportsAnExportThatDoesNotRead) {
    HelperWorld w;
    // A top-level dictionary instead of an array: the helper still exports it, but the CLI cannot
    // read entries from it.
    w.dir.write("Backups.backupdb/Machine/backup_manifest.plist", "<plist version=\"1.0\"><dict/></plist>");
    // The helper must succeed, so any failure reported below comes from the CLI's own reading of
    // the export.
    ASSERT_EQ(w.run().exitCode, 0);
    auto r = cli(w, {"--json", "helper-status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["exportReadable"], true);
    EXPECT_TRUE(j["entryCount"].is_null());
    EXPECT_EQ(j["exportError"], "Could not read the backup manifest: Unexpected manifest shape.");
}

// FIFOs planted where the log and the export belong are neither waited on nor reported readable.
TEST(CliHelperCommands, FIFOsInPlaceOfTheLogAndTheExportAreNoFiles) {
    test::TempDir root;
    for (const char* path : {"var/log/kestrix-helper.log", "Library/Application Support/Kestrix/backup_manifest.plist"}) {
        fs::create_directories((root / path).parent_path());
        // Opening a FIFO for reading blocks until a writer appears, so a command that opened these
        // would hit runWithin's 5s limit instead of reporting false.
        ASSERT_EQ(::mkfifo((root / path).c_str(), 0644), 0) << path;
    }
    auto r = test::runWithin(KESTRIX_CLI, {"--root", root.str(), "--json", "helper-status"}, 5s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["logReadable"], false);
    EXPECT_EQ(j["exportReadable"], false);
    EXPECT_TRUE(j["entryCount"].is_null());
}

}  // namespace
}  // namespace kestrix::test
