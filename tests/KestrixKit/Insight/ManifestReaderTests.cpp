/*
 * Checks how ManifestReader finds the backup manifest. It reads the export file at a given path
 * first, and runs a scripted tmutil only when that export is missing or is not a regular file; the
 * tool names the machine directory, and the manifest there is read instead. Each case builds a
 * World in a temporary folder and places an export and a machine manifest as needed. It then
 * compares the entries, or the BackupManifestError kind and text, and finally the log of tool
 * runs, which shows whether the fallback was taken. Further cases cover the size cap, trimming of
 * the tool's output, launch failure, cancellation and the static export helpers.
 */
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Platform/StopToken.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Wraps a root element in the XML header and plist element, so cases can vary only the root.
std::string plist(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + root + "</plist>\n";
}
// Builds the shape the reader accepts: a root array holding a date and a dict whose xid integer
// becomes the entry's xid. Giving export and machine manifest different xids shows which one was
// read.
std::string manifestWithXid(int xid) {
    return plist("<array><date>2024-03-05T08:15:42Z</date><dict><key>xid</key><integer>" + std::to_string(xid) +
                 "</integer></dict></array>");
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A world in a temporary folder: the helper's export, a machine directory, and a stand-in
// backup tool that records each run and prints what the case asks for.
struct World {
    test::TempDir dir;
    fs::path exportFile = dir / "support" / "backup_manifest.plist";
    fs::path machine = dir / "Backups.backupdb" / "Mac";
    // Each tool run appends its arguments as one line, so "machinedirectory\n" means exactly one
    // run with that argument.
    fs::path runs = dir / "runs.txt";

    // The script first appends "$@" to the runs file and only then executes the case's body, so a
    // run is logged even when the body fails or exits nonzero.
    TMUtilRunner tool(const std::string& body) const {
        return TMUtilRunner(dir.script("tmutil", "echo \"$@\" >> '" + runs.string() + "'\n" + body).string());
    }
    ManifestReader reader(const std::string& toolBody) const { return ManifestReader(tool(toolBody), exportFile.string()); }
    // A missing log means the tool never ran, which cases express as the empty string.
    std::string toolRuns() const { return fs::exists(runs) ? slurp(runs) : ""; }
};

// Ways the export is set up: absent, a valid manifest, text that is no property list, a plist
// whose root is a dict, or a folder sitting at the export path.
enum class Export { none, valid, garbage, rootDictionary, folder };
enum class Outcome { entries, unreadable, machineDirectoryUnavailable };

struct ReadCase {
    const char* name;
    Export exported;
    std::string tool;        // the stand-in's script body; MACHINE is replaced by the machine directory
    std::string machineManifest;  // written into the machine directory unless empty
    Outcome outcome;
    int xid;                 // of the single entry, for Outcome::entries
    std::string toolRuns;    // what the stand-in recorded
    std::string description; // for errors; empty: only the prefix is checked
};

class ManifestReaderRead : public ::testing::TestWithParam<ReadCase> {};

// The machine directory is created and the placeholder substituted before the reader is built,
// because the tool's body must already print the real path.
TEST_P(ManifestReaderRead, TriesTheExportThenTheMachineDirectory) {
    const auto& c = GetParam();
    World world;
    switch (c.exported) {
        case Export::none: break;
        case Export::valid: world.dir.write("support/backup_manifest.plist", manifestWithXid(1)); break;
        case Export::garbage: world.dir.write("support/backup_manifest.plist", "not a property list"); break;
        case Export::rootDictionary: world.dir.write("support/backup_manifest.plist", plist("<dict/>")); break;
        case Export::folder: fs::create_directories(world.exportFile); break;
    }
    fs::create_directories(world.machine);
    if (!c.machineManifest.empty()) world.dir.write("Backups.backupdb/Mac/backup_manifest.plist", c.machineManifest);
    std::string tool = c.tool;
    // Only the first MACHINE is replaced, 7 being its length; each table entry uses it at most
    // once.
    if (auto at = tool.find("MACHINE"); at != std::string::npos) tool.replace(at, 7, world.machine.string());
    const ManifestReader reader = world.reader(tool);

    switch (c.outcome) {
        case Outcome::entries: {
            const auto entries = reader.read();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].xid, c.xid);
            break;
        }
        case Outcome::unreadable:
        case Outcome::machineDirectoryUnavailable:
            try {
                reader.read();
                FAIL() << "no error";
            } catch (const BackupManifestError& e) {
                // Both error outcomes share this branch, with the expected kind picked from the
                // outcome.
                EXPECT_EQ(e.kind(), c.outcome == Outcome::unreadable ? BackupManifestError::Case::unreadable
                                                                     : BackupManifestError::Case::machineDirectoryUnavailable);
                if (!c.description.empty()) {
                    EXPECT_EQ(e.what(), c.description);
                }
            }
            break;
    }
    // Checked in every case, errors included, so each case also pins whether the fallback ran: the
    // log is empty whenever the export alone decided the result.
    EXPECT_EQ(world.toolRuns(), c.toolRuns);
}

// Leading spaces and a trailing blank line around the path make the reader trim the tool's output
// before using it as a directory.
const std::string printsMachine = "printf '  MACHINE\\n\\n'";
// A valid or malformed export decides on its own and the log stays empty, so garbage is reported,
// not skipped. With no export, or a folder at its path, the tool runs once and the machine copy is
// read; for example, unreadableExportFallsBack yields xid 3. In toolFails the tool prints a valid
// path but exits 1, and that still counts as no machine directory.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestReaderRead,
    ::testing::Values(
        ReadCase{"exportWins", Export::valid, printsMachine, manifestWithXid(2), Outcome::entries, 1, "", ""},
        ReadCase{"exportGarbageIsNoReasonToFallBack", Export::garbage, printsMachine, manifestWithXid(2),
                 Outcome::unreadable, 0, "", ""},
        ReadCase{"exportOfTheWrongShape", Export::rootDictionary, printsMachine, manifestWithXid(2), Outcome::unreadable,
                 0, "", "Could not read the backup manifest: Unexpected manifest shape."},
        ReadCase{"noExportReadsTheMachineDirectory", Export::none, printsMachine, manifestWithXid(2), Outcome::entries,
                 2, "machinedirectory\n", ""},
        ReadCase{"unreadableExportFallsBack", Export::folder, printsMachine, manifestWithXid(3), Outcome::entries, 3,
                 "machinedirectory\n", ""},
        ReadCase{"toolPrintsOnlyANewline", Export::none, "echo", "", Outcome::machineDirectoryUnavailable, 0,
                 "machinedirectory\n", "Could not locate the backup's machine directory."},
        ReadCase{"toolFails", Export::none, printsMachine + "; echo 'No destination' >&2; exit 1", manifestWithXid(2),
                 Outcome::machineDirectoryUnavailable, 0, "machinedirectory\n",
                 "Could not locate the backup's machine directory."},
        ReadCase{"noManifestInTheMachineDirectory", Export::none, printsMachine, "", Outcome::unreadable, 0,
                 "machinedirectory\n", ""},
        ReadCase{"machineManifestOfTheWrongShape", Export::none, printsMachine, plist("<string>x</string>"),
                 Outcome::unreadable, 0, "machinedirectory\n",
                 "Could not read the backup manifest: Unexpected manifest shape."}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A manifest over the cap is refused before it is read (a sparse file: no disk is filled), with
// the same error wherever it lies; an oversized export is not passed over for the machine's.
TEST(ManifestReader, AManifestOverTheCapIsRefused) {
    // The machine directory always holds a valid manifest, so in the export run any silent
    // fallback would show up as entries instead of the expected error.
    for (const bool inExport : {true, false}) {
        SCOPED_TRACE(inExport ? "export" : "machine directory");
        World world;
        fs::create_directories(world.machine);
        world.dir.write("Backups.backupdb/Mac/backup_manifest.plist", manifestWithXid(2));
        const fs::path big = inExport ? world.exportFile : world.machine / "backup_manifest.plist";
        fs::create_directories(big.parent_path());
        // One byte is written and the file is then grown to one past the cap, so only the size
        // check can refuse it; the grown part is sparse.
        std::ofstream(big).put('<');
        fs::resize_file(big, ManifestReader::maxManifestBytes + 1);
        try {
            world.reader("echo '" + world.machine.string() + "'").read();
            FAIL() << "an oversized manifest was read";
        } catch (const BackupManifestError& e) {
            EXPECT_EQ(e.kind(), BackupManifestError::Case::unreadable);
            EXPECT_EQ(e.message(), big.string() + ": larger than 64 MiB, far more than any backup manifest");
        }
        // No tool run in the export case: the oversized export is reported rather than passed
        // over.
        EXPECT_EQ(world.toolRuns(), inExport ? "" : "machinedirectory\n");
    }
}

TEST(ManifestReader, MissingMachineManifestNamesTheSystemsReason) {
    World world;
    fs::create_directories(world.machine);
    try {
        // The tool's output ends with a slash, yet the expected path has no doubled separator, and
        // the message ends with the system's reason the open failed.
        world.reader("echo '" + world.machine.string() + "/'").read();
        FAIL() << "no error";
    } catch (const BackupManifestError& e) {
        EXPECT_EQ(e.kind(), BackupManifestError::Case::unreadable);
        EXPECT_EQ(e.message(), (world.machine / "backup_manifest.plist").string() + ": No such file or directory");
    }
}

TEST(ManifestReader, ToolThatCannotStartMeansNoMachineDirectory) {
    World world;
    // The tool path does not exist, so launching fails; with no export either, read has nothing to
    // fall back to and throws.
    const ManifestReader reader(TMUtilRunner((world.dir / "no-such-tool").string()), world.exportFile.string());
    EXPECT_EQ(reader.machineDirectory(), std::nullopt);
    EXPECT_THROW(reader.read(), BackupManifestError);
}

TEST(ManifestReader, MachineDirectoryIsTrimmedToolOutput) {
    World world;
    // Outer spaces, tabs and the newline are removed while the space inside the name stays.
    EXPECT_EQ(world.reader("printf ' \\t/Volumes/B/Backups.backupdb/My Mac \\n'").machineDirectory(),
              "/Volumes/B/Backups.backupdb/My Mac");
    EXPECT_EQ(world.reader("printf '\\n  \\n'").machineDirectory(), std::nullopt);
    // Output from a run that exits nonzero is discarded.
    EXPECT_EQ(world.reader("echo /x; exit 3").machineDirectory(), std::nullopt);
    // Each machineDirectory call runs the tool once: three calls, three log lines.
    EXPECT_EQ(world.toolRuns(), "machinedirectory\nmachinedirectory\nmachinedirectory\n");
}

TEST(ManifestReader, CancellationIsNotSwallowed) {
    World world;
    // exec makes the process sleep in place of the shell, and with no export present read reaches
    // the tool and waits on it.
    const ManifestReader reader = world.reader("exec sleep 30");
    StopSource stop;
    // The stop is requested after 100 ms, while the tool is still sleeping.
    JThread canceller([&] {
        std::this_thread::sleep_for(milliseconds(100));
        stop.request_stop();
    });
    // Cancellation must surface as Cancelled, not be turned into a manifest error or an
    // unavailable machine directory.
    EXPECT_THROW(reader.read(stop.get_token()), Cancelled);
}

TEST(ManifestReader, ExportHelpers) {
    World world;
    const std::string location = world.exportFile.string();
    EXPECT_FALSE(ManifestReader::isHelperInstalled(location));
    // A missing export is a read failure: the error is an Error but must not be a
    // BackupManifestError, and its text carries the system's reason.
    EXPECT_THROW(ManifestReader::readExport(location), Error);
    try {
        ManifestReader::readExport(location);
    } catch (const BackupManifestError&) {
        ADD_FAILURE() << "a read failure is not a manifest error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }

    // Something else at the export's path is no export: a FIFO would hang its reader.
    std::filesystem::create_directories(world.exportFile.parent_path());
    // A FIFO at the export path must not count as installed.
    ASSERT_EQ(::mkfifo(location.c_str(), 0644), 0);
    EXPECT_FALSE(ManifestReader::isHelperInstalled(location));
    std::filesystem::remove(location);
    std::filesystem::create_directory(location);
    // A folder there does not count either; only the regular file written below does.
    EXPECT_FALSE(ManifestReader::isHelperInstalled(location));
    std::filesystem::remove(location);

    world.dir.write("support/backup_manifest.plist", manifestWithXid(9));
    EXPECT_TRUE(ManifestReader::isHelperInstalled(location));
    const auto entries = ManifestReader::readExport(location);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].xid, 9);

    world.dir.write("support/backup_manifest.plist", plist("<dict/>"));
    // A well-formed plist with a dict root is a manifest error, unlike the missing file above.
    EXPECT_THROW(ManifestReader::readExport(location), BackupManifestError);
    EXPECT_EQ(std::string(ManifestReader::exportPath), "/Library/Application Support/Kestrix/backup_manifest.plist");
}

}  // namespace
}  // namespace kestrix
