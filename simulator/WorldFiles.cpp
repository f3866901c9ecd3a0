/*
 * Produces the files the system reads about the world: the backup preferences, the manifest and,
 * with the helper installed, its exported copy and a log line. It also lays out the fixed system
 * layout once at creation. preferences and manifest only build property-list values from the
 * WorldState. The write functions serialize those values, create missing parent folders and set
 * each file's time to the moment given, so callers pass the world's clock after changing state.
 * writeSystem lays out directories, links, the application's Info.plist, the probe file and, when
 * asked, the helper's program, uninstall script, launch job and log.
 */
#include "simulator/WorldFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "KestrixKit/PropertyList/PropertyList.h"
#include "simulator/FileContent.h"
#include "simulator/Files.h"
#include "simulator/SimError.h"
#include "simulator/TimeText.h"
#include "simulator/World.h"

namespace kestrix::sim::WorldFiles {

using PropertyList::Array;
using PropertyList::Dictionary;
using PropertyList::Value;

namespace {

constexpr const char* kHelperLabel = "com.lumaren.Kestrix.helper";
constexpr const char* kHelperPath = "/usr/local/libexec/kestrix-helper";
constexpr const char* kUninstallPath = "/usr/local/libexec/kestrix-uninstall.sh";
constexpr const char* kHelperLog = "/var/log/kestrix-helper.log";

// Property-list date built from whole Unix seconds.
Value date(std::int64_t unixSeconds) { return Value(PropertyList::Date(std::chrono::seconds(unixSeconds))); }

// Opens in append mode so earlier log lines are kept; each call adds one line and a newline.
void appendLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// For files whose folders may not exist yet: creates the folders, then writes the text with the
// given permission bits.
void writeText(const std::string& path, const std::string& text, unsigned mode) {
    Files::makeDirectories(Files::parent(path));
    Files::writeAtomic(path, text, mode);
}

// Whatever is at the path is unlinked first, so the call also replaces an earlier link. An unlink
// failure is ignored; only a failing symlink throws SimError, naming the path and the errno text.
void makeLink(const std::string& target, const std::string& path) {
    Files::makeDirectories(Files::parent(path));
    ::unlink(path.c_str());
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        throw SimError("Could not create " + path + ": " + Files::errnoText(errno));
    }
}

// Two parents up from a simulatorPath of "/src/build/simulator/kestrix-sim" is "/src/build". The
// helper is therefore looked for at "/src/build/kestrix_helper/kestrix-helper" and linked if
// present; otherwise a shell script that execs kestrix-helper from the PATH is written.
void writeHelper(const World& world, const std::string& simulatorPath) {
    // The helper program itself when it was built next to the simulator; otherwise a stand-in
    // that runs whichever helper is on the PATH.
    std::string built = Files::parent(Files::parent(simulatorPath)) + "/kestrix_helper/kestrix-helper";
    std::string installed = World::host(kHelperPath);
    if (Files::exists(built)) {
        makeLink(built, installed);
    } else {
        writeText(installed, "#!/bin/sh\nexec kestrix-helper \"$@\"\n", 0755);
    }
    // Each path in the script is prefixed with KESTRIX_SYSTEM_ROOT, which is empty when unset. The
    // script removes itself last.
    writeText(World::host(kUninstallPath),
              "#!/bin/sh\n"
              "# Removes the Kestrix helper: its program, its job, its log and the shared folder.\n"
              "root=\"${KESTRIX_SYSTEM_ROOT:-}\"\n"
              "rm -f \"$root/usr/local/libexec/kestrix-helper\" \"$root/Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist\" "
              "\"$root/var/log/kestrix-helper.log\"\n"
              "rm -rf \"$root/Library/Application Support/Kestrix\"\n"
              "rm -f \"$root/usr/local/libexec/kestrix-uninstall.sh\"\n",
              0755);
    // Launch job that runs the helper as root at load, every 3600 seconds, and whenever the
    // refresh path changes, sending its errors to the helper log.
    Value job(Dictionary{
        {"Label", Value(kHelperLabel)},
        {"ProgramArguments", Value(Array{Value(kHelperPath)})},
        {"RunAtLoad", Value(true)},
        {"StartInterval", Value(3600)},
        {"WatchPaths", Value(Array{Value("/Library/Application Support/Kestrix/refresh")})},
        {"StandardErrorPath", Value(kHelperLog)},
        {"UserName", Value("root")},
    });
    std::string jobPath = World::host(std::string("/Library/LaunchDaemons/") + kHelperLabel + ".plist");
    Files::makeDirectories(Files::parent(jobPath));
    PropertyList::writeFile(jobPath, job, PropertyList::Format::XML);
    std::string log = World::host(kHelperLog);
    Files::makeDirectories(Files::parent(log));
    // The log is created empty only when missing, so lines appended by writeManifest survive a
    // rewrite.
    if (!Files::exists(log)) writeText(log, "", 0644);
    (void)world;
}

}  // namespace

// Snapshots follow the order of backups, oldest first, each dated at completion. Attempts are
// copied and sorted so their dates come out ascending whatever order they were recorded in.
Value preferences(const World& world) {
    const WorldState& s = world.state();
    Array snapshots, attempts, skip;
    // A snapshot is dated when its backup finished.
    for (const auto& b : s.backups) snapshots.push_back(date(b.completion));
    std::vector<std::int64_t> sortedAttempts = s.attempts;
    std::sort(sortedAttempts.begin(), sortedAttempts.end());
    for (auto a : sortedAttempts) attempts.push_back(date(a));
    for (const auto& p : s.skipPaths) skip.emplace_back(p);

    // BytesAvailable is clamped at zero: a capacity of 100 with 150 used gives 0, not -50.
    Dictionary destination{
        {"DestinationID", Value(s.destinationID)},
        {"DestinationUUIDs", Value(Array{Value(s.destinationUUID)})},
        {"LastKnownVolumeName", Value(s.destinationName)},
        {"BytesUsed", Value(s.bytesUsed)},
        {"BytesAvailable", Value(std::max<std::int64_t>(0, s.capacity - s.bytesUsed))},
        {"LastKnownEncryptionState", Value(s.encrypted ? "Encrypted" : "NotEncrypted")},
        {"FilesystemTypeName", Value(s.filesystemType)},
        {"SnapshotDates", Value(std::move(snapshots))},
        {"AttemptDates", Value(std::move(attempts))},
    };
    // The scan date is added only once set, which happens at the first successful backup during
    // creation; NetworkURL is added only for a network destination.
    if (s.consistencyScanDate > 0) destination.emplace("ConsistencyScanDate", date(s.consistencyScanDate));
    if (s.destinationKind == "network") destination.emplace("NetworkURL", Value(s.networkURL));

    return Value(Dictionary{
        {"AutoBackup", Value(s.autoBackup)},
        {"AutoBackupInterval", Value(s.autoBackupInterval)},
        {"RequiresACPower", Value(s.requiresACPower)},
        {"SkipPaths", Value(std::move(skip))},
        {"LastDestinationID", Value(s.destinationID)},
        {"Destinations", Value(Array{Value(std::move(destination))})},
    });
}

// A flat array with two entries per backup, its completion date followed by its stats dictionary,
// so two backups give [date1, dict1, date2, dict2].
Value manifest(const World& world) {
    Array entries;
    for (const auto& b : world.state().backups) {
        entries.push_back(date(b.completion));
        entries.emplace_back(Dictionary{
            {"startDate", date(b.start)},
            {"stats", Value(Dictionary{
                          {"changed", Value(Dictionary{{"count", Value(b.changedCount)},
                                                       {"logicalSize", Value(b.logicalSize)},
                                                       {"physicalSize", Value(b.physicalSize)}})},
                          {"propagated", Value(Dictionary{{"count", Value(b.propagatedCount)}})},
                      })},
            {"uniqueSize", Value(b.uniqueSize)},
            {"xid", Value(b.xid)},
        });
    }
    return Value(std::move(entries));
}

// Written as a binary property list, then dated `when`.
void writePreferences(const World& world, std::int64_t when) {
    std::string prefs = world.preferencesFile();
    Files::makeDirectories(Files::parent(prefs));
    PropertyList::writeFile(prefs, preferences(world), PropertyList::Format::Binary);
    FileContent::setTime(prefs, when);
}

// The XML bytes are produced once and written unchanged to both the manifest and the export. The
// two files are therefore byte-identical, and the logged size is their common length.
void writeManifest(const World& world, std::int64_t when) {
    Files::makeDirectories(world.machineDirectory());
    std::string bytes = PropertyList::writeXML(manifest(world));
    Files::writeAtomic(world.manifestFile(), bytes, 0644);
    FileContent::setTime(world.manifestFile(), when);

    if (world.state().helperInstalled) {
        // The helper copies the manifest into the shared folder after each backup.
        Files::makeDirectories(world.supportFolder());
        Files::writeAtomic(world.exportFile(), bytes, 0644);
        FileContent::setTime(world.exportFile(), when);
        // Each export appends one log line: `when` in ISO 8601, the byte count, and the manifest
        // path passed through World::system.
        std::string log = World::host(kHelperLog);
        Files::makeDirectories(Files::parent(log));
        appendLine(log, TimeText::iso8601(when) + " exported " + std::to_string(bytes.size()) + " bytes from " +
                            World::system(world.manifestFile()));
        FileContent::setTime(log, when);
    }
}

// Preferences first, then the manifest, both dated `when`.
void writeBackupFiles(const World& world, std::int64_t when) {
    writePreferences(world, when);
    writeManifest(world, when);
}

void writeProbeFile(const World& world) {
    std::string probe = world.probeFile();
    if (world.state().fullDiskAccess) {
        // With access granted, writes a 4096-byte file that starts with the SQLite header text
        // "SQLite format 3" and its NUL and is zero-padded to full size. Without access the file
        // is removed; a missing file is not an error here.
        std::string header("SQLite format 3", 15);
        header.push_back('\0');
        header.resize(4096, '\0');
        writeText(probe, header, 0644);
    } else {
        ::unlink(probe.c_str());
    }
}

void writeSystem(const World& world, const std::string& simulatorPath) {
    // Creates the system folders; /private/tmp then gets mode 01777 (writable by all, sticky), and
    // a chmod failure is ignored.
    for (const char* folder : {"/Applications", "/Library/Preferences", "/Library/Application Support/Kestrix",
                               "/Library/Application Support/com.apple.TCC", "/usr/bin", "/private/var/log",
                               "/private/var/db/kestrix-sim", "/private/tmp", "/Users/Shared", "/Volumes/.timemachine"}) {
        Files::makeDirectories(World::host(folder));
    }
    ::chmod(World::host("/private/tmp").c_str(), 01777);
    // As on the real system, /var and /tmp lead into /private.
    makeLink("private/var", World::host("/var"));
    // Both links are relative ("private/var", "private/tmp"), so they resolve inside the world
    // root rather than to the host's /private.
    makeLink("private/tmp", World::host("/tmp"));
    // The backup tool's link points at simulatorPath exactly as given.
    makeLink(simulatorPath, World::host("/usr/bin/tmutil"));
    Files::makeDirectories(world.machineDirectory());
    Files::makeDirectories(world.backupsFolder());

    // Info.plist with fixed bundle keys, written as XML.
    Value info(Dictionary{{"CFBundleIdentifier", Value("com.lumaren.Kestrix")},
                          {"CFBundleName", Value("Kestrix")},
                          {"CFBundleExecutable", Value("Kestrix")},
                          {"CFBundlePackageType", Value("APPL")},
                          {"CFBundleShortVersionString", Value("0.1.0")}});
    std::string infoPath = World::host("/Applications/Kestrix.app/Contents/Info.plist");
    Files::makeDirectories(Files::parent(infoPath));
    PropertyList::writeFile(infoPath, info, PropertyList::Format::XML);

    writeProbeFile(world);
    // Helper files are written only when helperInstalled is set.
    if (world.state().helperInstalled) writeHelper(world, simulatorPath);
}

}  // namespace kestrix::sim::WorldFiles
