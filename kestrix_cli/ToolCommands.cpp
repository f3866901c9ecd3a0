// Commands that read the backup service directly: status, settings, backups, start/stop.
#include <iostream>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/Records.h"

namespace kestrix::cli {

namespace {

Json dates(const std::vector<Date>& list) {
    Json a = Json::array();
    for (const auto& d : list) a.push_back(isoDate(d));
    return a;
}

std::string orDash(const std::optional<std::string>& s) { return s ? *s : "—"; }
std::string orDash(const std::optional<std::int64_t>& n) { return n ? groupedNumber(*n) : "—"; }

std::string percentText(double fraction) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", fraction * 100.0);
    return buf;
}

int statusCommand(const Cli& cli) {
    BackupStatus s = TMUtilRunner().status(cli.stopToken());
    if (cli.options().json) {
        printJson(toJson(s));
        return 0;
    }
    Table t;
    t.add({"Running", s.isRunning ? "yes" : "no"});
    t.add({"Phase", orDash(s.phase)});
    t.add({"Progress", s.percent ? percentText(*s.percent) : "—"});
    t.add({"Bytes copied", orDash(s.bytesCopied) + " of " + orDash(s.totalBytes)});
    t.add({"Files copied", orDash(s.filesCopied) + " of " + orDash(s.totalFiles)});
    t.print(std::cout);
    return 0;
}

int settingsCommand(const Cli& cli) {
    auto settings = TimeMachinePreferences().read();
    if (cli.options().json) {
        printJson(settings ? toJson(*settings) : Json(nullptr));
        return 0;
    }
    if (!settings) {
        std::cout << "Time Machine has not been set up on this machine.\n";
        return 0;
    }
    Table t;
    t.add({"Automatic backups", settings->autoBackupEnabled ? "on" : "off"});
    t.add({"Interval", settings->autoBackupInterval ? std::to_string(static_cast<long long>(*settings->autoBackupInterval)) + " s" : "—"});
    t.add({"Requires AC power", settings->requiresACPower ? "yes" : "no"});
    if (settings->skipPaths.empty()) t.add({"Skip paths", "—"});
    for (std::size_t i = 0; i < settings->skipPaths.size(); ++i) t.add({i == 0 ? "Skip paths" : "", settings->skipPaths[i]});
    t.print(std::cout);
    for (const auto& d : settings->destinations) {
        std::cout << "\nDestination " << d.displayName() << "\n";
        Table dt;
        dt.add({"  ID", d.id});
        dt.add({"  Kind", TMDestination::rawValue(d.kind)});
        dt.add({"  UUID", orDash(d.destinationUUID)});
        dt.add({"  Volume", orDash(d.volumeName)});
        if (d.networkURL) dt.add({"  Network URL", *d.networkURL});
        dt.add({"  Used", orDash(d.bytesUsed) + " bytes"});
        dt.add({"  Available", orDash(d.bytesAvailable) + " bytes"});
        if (auto f = d.usedFraction()) dt.add({"  Used fraction", percentText(*f)});
        dt.add({"  Encrypted", d.isEncrypted ? (*d.isEncrypted ? "yes" : "no") : "—"});
        dt.add({"  File system", orDash(d.filesystemTypeName)});
        dt.add({"  Snapshots", std::to_string(d.snapshotDates.size())});
        dt.add({"  Latest snapshot", d.latestSnapshot() ? localDate(*d.latestSnapshot()) : "Never"});
        dt.add({"  Attempts", std::to_string(d.attemptDates.size())});
        dt.print(std::cout);
    }
    return 0;
}

int backupsCommand(const Cli& cli) {
    std::vector<std::string> roots;
    try {
        roots = TMUtilRunner().backupPaths(cli.stopToken());
    } catch (const TMUtilError& e) {
        std::cerr << BackupListing::message(&e) << "\n";
        return 1;
    }
    if (cli.options().json) {
        Json a = Json::array();
        for (const auto& r : roots) a.push_back({{"root", r}, {"timestamp", jsonDate(BackupPath::timestampOfRoot(r))}});
        printJson(a);
        return 0;
    }
    if (roots.empty()) {
        std::cout << BackupListing::message(nullptr) << "\n";
        return 0;
    }
    Table t({"Date", "Root"});
    for (const auto& r : roots) {
        auto ts = BackupPath::timestampOfRoot(r);
        t.add({ts ? localDate(*ts) : "—", r});
    }
    t.print(std::cout);
    return 0;
}

}  // namespace

Json toJson(const BackupStatus& s) {
    return Json{{"isRunning", s.isRunning},
                {"percent", jsonOptional(s.percent)},
                {"phase", jsonOptional(s.phase)},
                {"bytesCopied", jsonOptional(s.bytesCopied)},
                {"totalBytes", jsonOptional(s.totalBytes)},
                {"filesCopied", jsonOptional(s.filesCopied)},
                {"totalFiles", jsonOptional(s.totalFiles)}};
}

Json toJson(const TMDestination& d) {
    return Json{{"id", d.id},
                {"destinationUUID", jsonOptional(d.destinationUUID)},
                {"volumeName", jsonOptional(d.volumeName)},
                {"networkURL", jsonOptional(d.networkURL)},
                {"kind", TMDestination::rawValue(d.kind)},
                {"displayName", d.displayName()},
                {"bytesUsed", jsonOptional(d.bytesUsed)},
                {"bytesAvailable", jsonOptional(d.bytesAvailable)},
                {"totalBytes", jsonOptional(d.totalBytes())},
                {"usedFraction", jsonOptional(d.usedFraction())},
                {"isEncrypted", jsonOptional(d.isEncrypted)},
                {"filesystemTypeName", jsonOptional(d.filesystemTypeName)},
                {"consistencyScanDate", jsonDate(d.consistencyScanDate)},
                {"snapshotDates", dates(d.snapshotDates)},
                {"attemptDates", dates(d.attemptDates)},
                {"latestSnapshot", jsonDate(d.latestSnapshot())}};
}

Json toJson(const TMSettings& s) {
    Json destinations = Json::array();
    for (const auto& d : s.destinations) destinations.push_back(toJson(d));
    return Json{{"autoBackupEnabled", s.autoBackupEnabled},
                {"autoBackupInterval", jsonOptional(s.autoBackupInterval)},
                {"requiresACPower", s.requiresACPower},
                {"skipPaths", s.skipPaths},
                {"destinations", destinations}};
}

void addToolCommands(Cli& cli) {
    cli.addCommand("status", "The live state of the backup service", [&cli] { return statusCommand(cli); });
    cli.addCommand("settings", "Backup settings and destinations", [&cli] { return settingsCommand(cli); });
    cli.addCommand("backups", "The backups on the destination, oldest first as the tool lists them",
                   [&cli] { return backupsCommand(cli); });
    cli.addCommand("start-backup", "Ask the backup service to start a backup now", [&cli] {
        TMUtilRunner().startBackup(cli.stopToken());
        return 0;
    });
    cli.addCommand("stop-backup", "Ask the backup service to stop the running backup", [&cli] {
        TMUtilRunner().stopBackup(cli.stopToken());
        return 0;
    });
}

}  // namespace kestrix::cli
