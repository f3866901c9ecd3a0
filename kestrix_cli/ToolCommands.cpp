// Commands that read the backup service directly: status, settings, backups, start/stop.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Platform/PreferencesStore.h"
#include "KestrixKit/Platform/StopToken.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "kestrix_cli/BackupNames.h"
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/Records.h"

namespace kestrix::cli {

namespace {

// Each date becomes ISO text, in list order; an empty list gives an empty JSON array, not null.
Json dates(const std::vector<Date>& list) {
    Json a = Json::array();
    for (const auto& d : list) a.push_back(isoDate(d));
    return a;
}

// Absent values print as an em dash, so a table cell is never blank; counts are printed with digit
// grouping.
std::string orDash(const std::optional<std::string>& s) { return s ? *s : "—"; }
std::string orDash(const std::optional<std::int64_t>& n) { return n ? groupedNumber(*n) : "—"; }

// The argument is a fraction, not a percentage: 0.25 gives "25.0%" and 1.0 gives "100.0%".
std::string percentText(double fraction) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", fraction * 100.0);
    return buf;
}

// Takes one status snapshot. With --json the raw record is printed as it is, with no formatting or
// dashes.
int statusCommand(const Cli& cli) {
    BackupStatus s = TMUtilRunner().status(cli.stopToken());
    if (cli.options().json) {
        printJson(toJson(s));
        return 0;
    }
    Table t;
    t.add({"Running", s.isRunning ? "yes" : "no"});
    t.add({"Phase", s.phase ? humanizeCamelCase(*s.phase) : "—"});
    t.add({"Progress", s.percent ? percentText(*s.percent) : "—"});
    t.add({"Copied", Fmt::size(s.bytesCopied) + " of " + Fmt::size(s.totalBytes)});
    t.add({"Files copied", orDash(s.filesCopied) + " of " + orDash(s.totalFiles)});
    t.print(std::cout);
    return 0;
}

// One line of a watched backup: "Copying  [█████░░░░░░░░░░░░░░░]  25.0%  1 GB of 4 GB".
std::string watchLine(const BackupStatus& s, bool bar) {
    // With no phase reported yet, the line reads "Preparing".
    std::string line = s.phase ? humanizeCamelCase(*s.phase) : "Preparing";
    if (s.percent) {
        if (bar) {
            // The bar is clamped to 0–1 so it never over- or under-fills, while the percentage
            // text after it still shows the raw value.
            const double fraction = std::clamp(*s.percent, 0.0, 1.0);
            // Rounds to the nearest of 20 cells: 0.25 gives 5.5, so 5 cells, and 0.97 gives 19.9,
            // so 19.
            const int filled = static_cast<int>(fraction * 20 + 0.5);
            std::string drawn;
            for (int i = 0; i < 20; ++i) drawn += i < filled ? "█" : "░";
            line += "  [" + drawn + "]";
        }
        line += "  " + percentText(*s.percent);
    }
    // Byte counts are added only when both bytesCopied and totalBytes test true, so a half-known
    // "x of y" never appears.
    if (s.bytesCopied && s.totalBytes) line += "  " + Fmt::size(s.bytesCopied) + " of " + Fmt::size(s.totalBytes);
    return line;
}

// Follows the running backup until it ends: redrawn in place on a terminal, a line per change
// otherwise, one JSON object per line with --json. `startGrace` polls may pass before a backup
// that was just asked for shows as running.
int watchCommand(const Cli& cli, double interval, int startGrace = 0) {
    // The bar and in-place redraw are used only when stdout is a terminal and the output is not
    // JSON, so piped output has no escape codes.
    const TMUtilRunner runner;
    const bool inPlace = !cli.options().json && Terminal::isTerminal(STDOUT_FILENO);
    // Polls are at least 50 ms apart: an interval of 1.0 gives 1000 ms, and 0.01 is raised to 50
    // ms.
    const auto pause = std::chrono::milliseconds(static_cast<long long>(std::max(interval, 0.05) * 1000));
    bool seenRunning = false;
    std::string last;
    const StopToken stop = cli.stopToken();
    for (int poll = 0;; ++poll) {
        const BackupStatus s = runner.status(stop);
        if (cli.options().json) {
            // In JSON mode every poll is printed, including not-running ones, so a consumer sees
            // the final state.
            std::cout << toJson(s).dump() << std::endl;
        } else if (s.isRunning) {
            const std::string line = watchLine(s, inPlace);
            // A carriage return plus erase-to-end-of-line overwrites the previous line, so a
            // shorter line leaves no leftover characters.
            if (inPlace) std::cout << "\r\033[K" << line << std::flush;
            else if (line != last) std::cout << line << std::endl;
            last = line;
        }
        seenRunning = seenRunning || s.isRunning;
        // Stops once a backup seen running has ended, or once the grace polls are spent without
        // one. With startGrace 0, a first poll that is not running stops at once ("No backup is
        // running."); with 10, polls 0–9 wait and poll 10 stops.
        if (!s.isRunning && (seenRunning || poll >= startGrace)) break;
        // Ctrl-C ends the watching, not the backup.
        if (sleepUnlessStopped(stop, pause)) {
            // Ends the drawn line before the exception, so whatever is printed next does not land
            // on it.
            if (inPlace && !last.empty()) std::cout << "\n";
            throw Cancelled();
        }
    }
    // JSON output ends with the last status object and no summary sentence.
    if (cli.options().json) return 0;
    // Finishes the line drawn in place, so the summary gets a line of its own.
    if (inPlace && !last.empty()) std::cout << "\n";
    std::cout << (seenRunning ? "The backup has ended." : "No backup is running.") << "\n";
    return 0;
}

// Why no settings were read: preferences that are there but cannot be read are an error; a
// machine without them (or with none of the backup settings in them) was never set up.
int noSettings(const Cli& cli) {
    // Looks at the preferences file itself to tell unreadable settings apart from a machine that
    // was never set up.
    const std::string file = PreferencesStore().fileFor(TimeMachinePreferences::suiteName);
    struct stat st;
    // lstat only checks that the file exists. A file that exists but does not parse, or whose root
    // is not a dictionary, is reported as an error instead of as not set up.
    if (::lstat(file.c_str(), &st) == 0) {
        try {
            if (!PropertyList::readFile(file).asDictionary())
                throw Error("The backup settings could not be read: " + SystemRoot::strip(file) + " holds no dictionary.");
        } catch (const PropertyList::PropertyListError& e) {
            throw Error(std::string("The backup settings could not be read: ") + e.what());
        }
    }
    // In JSON mode, null on stdout stands for "no settings", so a script still gets valid JSON.
    if (cli.options().json) printJson(Json(nullptr));
    // Flushes stdout before writing to stderr, so the two appear in order when both go to one
    // terminal.
    std::cout.flush();
    std::cerr << "Time Machine has not been set up on this machine.\n";
    return ExitStatus::notConfigured;
}

int settingsCommand(const Cli& cli) {
    auto settings = TimeMachinePreferences().read();
    // An empty read result goes to noSettings, which either throws or returns notConfigured.
    if (!settings) return noSettings(cli);
    if (cli.options().json) {
        printJson(toJson(*settings));
        return ExitStatus::done;
    }
    Table t;
    t.add({"Automatic backups", settings->autoBackupEnabled ? "on" : "off"});
    t.add({"Interval", Fmt::duration(settings->autoBackupInterval, Fmt::UnitsStyle::abbreviated)});
    t.add({"Requires AC power", settings->requiresACPower ? "yes" : "no"});
    // An empty skip list still gets a row (a dash), so the label always appears.
    if (settings->skipPaths.empty()) t.add({"Skip paths", "—"});
    // Only the first skip path carries the label; later ones get an empty label and line up
    // beneath it.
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
        dt.add({"  Used", Fmt::size(d.bytesUsed)});
        dt.add({"  Available", Fmt::size(d.bytesAvailable)});
        if (auto f = d.usedFraction()) dt.add({"  Used fraction", percentText(*f)});
        // Three states: yes, no, or a dash when encryption is unknown.
        dt.add({"  Encrypted", d.isEncrypted ? (*d.isEncrypted ? "yes" : "no") : "—"});
        dt.add({"  File system", orDash(d.filesystemTypeName)});
        dt.add({"  Snapshots", std::to_string(d.snapshotDates.size())});
        dt.add({"  Latest snapshot", d.latestSnapshot() ? localDate(*d.latestSnapshot()) : "Never"});
        dt.add({"  Attempts", std::to_string(d.attemptDates.size())});
        dt.print(std::cout);
    }
    return 0;
}

int backupsCommand(const Cli& cli, bool long_) {
    std::vector<std::string> roots;
    try {
        roots = TMUtilRunner().backupPaths(cli.stopToken());
    } catch (const TMUtilError& e) {
        // A tmutil that could not be launched is passed on to the caller; any other tmutil failure
        // is shown as a listing message and exits with 1.
        if (e.kind() == TMUtilError::Case::launchFailed) throw;
        std::cerr << visible(BackupListing::message(&e), true) << "\n";
        return 1;
    }
    if (cli.options().json) {
        Json a = Json::array();
        // Each root is paired with the timestamp parsed from it; jsonDate receives the optional as
        // it is.
        for (const auto& r : roots) a.push_back({{"root", r}, {"timestamp", jsonDate(BackupPath::timestampOfRoot(r))}});
        printJson(a);
        return 0;
    }
    if (roots.empty()) {
        std::cout << BackupListing::message(nullptr) << "\n";
        return 0;
    }
    // The stamp names the backup wherever one is asked for; the root only with --long.
    Table t({"Backup", "Date", "Age"});
    // --long replaces the Age column with the full root; the stamp and date columns stay.
    if (long_) t = Table({"Backup", "Date", "Root"});
    const Date now = std::chrono::system_clock::now();
    for (const auto& r : roots) {
        auto ts = BackupPath::timestampOfRoot(r);
        // plainSpaces turns no-break spaces in the relative age into plain ones, so the printed
        // text can be searched.
        t.add({stampOfRoot(r), ts ? localDate(*ts) : "—", long_ ? r : Terminal::plainSpaces(relativeText(ts, now))});
    }
    t.print(std::cout);
    return 0;
}

}  // namespace

// Keys mirror the field names; optional fields go through jsonOptional. watchCommand prints this
// object per poll.
Json toJson(const BackupStatus& s) {
    return Json{{"isRunning", s.isRunning},
                {"percent", jsonOptional(s.percent)},
                {"phase", jsonOptional(s.phase)},
                {"bytesCopied", jsonOptional(s.bytesCopied)},
                {"totalBytes", jsonOptional(s.totalBytes)},
                {"filesCopied", jsonOptional(s.filesCopied)},
                {"totalFiles", jsonOptional(s.totalFiles)}};
}

// Also includes values derived by TMDestination (display name, total bytes, used fraction, latest
// snapshot), alongside the stored fields.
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

// Nests each destination's full object, in the order the settings list them.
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
    // Option values live in shared_ptrs, so the storage CLI11 writes to outlives this function,
    // and the command callbacks read the parsed values through their copies.
    auto watch = std::make_shared<bool>(false);
    // One interval is shared by status and start-backup, so --interval on either sets the same
    // value; it defaults to 1 second.
    auto interval = std::make_shared<double>(1.0);
    // The callbacks capture cli by reference, so the Cli must outlive command dispatch.
    auto* status = cli.addCommand("status", "The live state of the backup service",
                                  [&cli, watch, interval] { return *watch ? watchCommand(cli, *interval) : statusCommand(cli); });
    status->add_flag("--watch", *watch, "Follow the running backup until it ends (Ctrl-C stops watching)");
    status->add_option("--interval", *interval, "Seconds between updates while watching")->capture_default_str();

    cli.addCommand("settings", "Backup settings and destinations", [&cli] { return settingsCommand(cli); });
    auto long_ = std::make_shared<bool>(false);
    auto* backups = cli.addCommand("backups", "The backups on the destination, oldest first, by stamp and date",
                                   [&cli, long_] { return backupsCommand(cli, *long_); });
    backups->add_flag("--long", *long_, "Show each backup's full root instead of its age");

    auto startWatch = std::make_shared<bool>(false);
    // Asks for the backup first, then either reports it or follows it.
    auto* start = cli.addCommand("start-backup", "Ask the backup service to start a backup now", [&cli, startWatch, interval] {
        TMUtilRunner().startBackup(cli.stopToken());
        const Json started{{"started", true}};
        if (*startWatch) {
            // Watched, the status follows as one JSON object per line; this is the first line.
            if (cli.options().json) std::cout << started.dump() << std::endl;
            else std::cout << "Started a backup.\n";
            // Allows 10 polls of grace, because a backup that was just requested may not show as
            // running at once.
            return watchCommand(cli, *interval, 10);
        }
        if (cli.options().json) printJson(started);
        else std::cout << "Started a backup. Follow it with: kestrix-cli status --watch\n";
        return 0;
    });
    start->add_flag("--watch", *startWatch, "Then follow it until it ends");
    start->add_option("--interval", *interval, "Seconds between updates while watching")->capture_default_str();
    // Reports only that the stop was asked for; it does not wait for the backup to end.
    cli.addCommand("stop-backup", "Ask the backup service to stop the running backup", [&cli] {
        TMUtilRunner().stopBackup(cli.stopToken());
        if (cli.options().json) printJson(Json{{"stopRequested", true}});
        else std::cout << "Asked the backup service to stop the running backup.\n";
        return 0;
    });
}

}  // namespace kestrix::cli
