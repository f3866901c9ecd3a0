/*
 * Tests captureDiagnostics, which runs a fixed sequence of tmutil probes through a TMUtilRunner
 * and saves each answer as a file in an output folder. It also reads the backup manifest from the
 * machine directory that one probe reports and ends with a manifest.txt index. Each probe becomes
 * a Step holding an id, label, arguments, optional exit code, byte count, optional error and, for
 * the manifest, a detail line. The two compare probes depend on at least two backups being listed,
 * and the manifest probe depends on the machine directory. The tests check the steps, the saved
 * files, the index, failures and replacements, how existing paths in the folder are handled, the
 * default folder and stopping midway.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "KestrixKit/FileTools/DiagnosticsDump.h"
#include "KestrixKit/Platform/FileDescriptor.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Step = DiagnosticsDump::Step;

// Reads a whole file as raw bytes, so sizes and stderr text compare exactly.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A set, so the expected listing does not depend on directory iteration order.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Two dated entries, so a successful parse reports "parsed 2 entries".
const std::string manifestXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
    "<date>2024-03-05T08:15:42Z</date><dict><key>xid</key><integer>1</integer></dict>"
    "<date>2024-03-06T08:15:42Z</date><dict><key>xid</key><integer>2</integer></dict>"
    "</array></plist>\n";

// A stand-in tool whose answers come from files in its folder, so a test can change them:
// backups.txt (listbackups -m; without it: the Full Disk Access refusal), machine.txt.
struct World {
    TempDir dir;
    fs::path out = dir / "out";
    // The script logs each call and dispatches on the first argument. destinationinfo prints
    // "<plist/>\n", 9 bytes. status also writes a line to stderr. latestbackup exits 1 unless
    // allgood exists. compare fails with exit 2 and a padded stderr message when $4, the depth
    // after "compare -X -D", is 1 and allgood is absent.
    TMUtilRunner runner{dir.script("tmutil", R"(d=$(dirname "$0")
echo "$*" >> "$d/calls"
case "$1" in
destinationinfo) printf '<plist/>\n' ;;
status) printf 'Backup session status:\n{\n    Running = 0;\n}\n'; echo 'deprecated option' >&2 ;;
machinedirectory) [ -f "$d/machine.txt" ] && cat "$d/machine.txt" ;;
listbackups)
  if [ -f "$d/backups.txt" ]; then cat "$d/backups.txt"
  else echo 'tmutil: listbackups requires Full Disk Access privileges.' >&2; exit 80; fi ;;
latestbackup) [ -f "$d/allgood" ] || exit 1 ;;
compare) printf 'compared %s\n' "$*"; [ "$4" = 1 ] && [ ! -f "$d/allgood" ] && { echo '  disk went away  ' >&2; exit 2; } ;;
esac
exit 0
)")
                            .string()};

    // The folder the script's machinedirectory answer points to.
    std::string machine() const { return (dir / "machine").string(); }
    void backups(const std::string& lines) const { dir.write("backups.txt", lines); }
    // machine.txt holds the path plus a newline, so the machinedirectory step counts its length +
    // 1 bytes.
    void manifest(const std::string& bytes) const {
        dir.write("machine.txt", machine() + "\n");
        dir.write("machine/backup_manifest.plist", bytes);
    }
};

TEST(DiagnosticsDump, CapturesEveryProbeWithAnIndex) {
    World w;
    w.backups("/B/2024-03-01-000000.backup\n/B/2024-03-02-000000.backup\n/B/2024-03-03-000000.backup\n");
    w.manifest(manifestXML);
    std::vector<std::string> progress;
    // Depth 3 is used for the pair compare. The single compare against the live source always uses
    // depth 1, which makes the script fail it.
    DiagnosticsDump dump = captureDiagnostics(w.runner, w.out.string(), 3, [&](const std::string& p) { progress.push_back(p); });

    EXPECT_EQ(dump.directory, w.out.string());
    EXPECT_EQ(progress, (std::vector<std::string>{"Destination info", "Engine status", "Machine directory", "Backup list",
                                                  "Latest backup", "Compare last two backups (depth 3)",
                                                  "Compare latest against live source (depth 1)"}));
    const std::string manifestPath = w.machine() + "/backup_manifest.plist";
    const std::string detail = "dir=" + w.machine() + " exists=true posixReadable=true";
    const std::string pairOut = "compared compare -X -D 3 /B/2024-03-02-000000.backup /B/2024-03-03-000000.backup\n";
    const std::string singleOut = "compared compare -X -D 1 /B/2024-03-03-000000.backup\n";
    // The status stdout is 23 + 2 + 17 + 2 = 44 bytes, and its stderr line is not counted. Each
    // listed backup is 28 bytes including its newline.
    const std::int64_t statusBytes = 44, listBytes = 3 * 28;
    const std::vector<Step> expected{
        {"", "Destination info", {"destinationinfo", "-X"}, 0, 9, std::nullopt},
        {"", "Engine status", {"status"}, 0, statusBytes, std::nullopt},
        {"", "Machine directory", {"machinedirectory"}, 0, static_cast<std::int64_t>(w.machine().size() + 1), std::nullopt},
        {"", "Backup list", {"listbackups", "-m"}, 0, listBytes, std::nullopt},
        {"", "Latest backup", {"latestbackup"}, 1, 0, ""},
        {"", "Compare last two backups (depth 3)",
         {"compare", "-X", "-D", "3", "/B/2024-03-02-000000.backup", "/B/2024-03-03-000000.backup"}, 0,
         static_cast<std::int64_t>(pairOut.size()), std::nullopt},
        {"", "Compare latest against live source (depth 1)", {"compare", "-X", "-D", "1", "/B/2024-03-03-000000.backup"},
         2, static_cast<std::int64_t>(singleOut.size()), "disk went away"},
        {"", "Backup manifest", {manifestPath}, 0, static_cast<std::int64_t>(manifestXML.size()), std::nullopt,
         detail + " → parsed 2 entries"},
    };
    ASSERT_EQ(dump.steps.size(), expected.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        Step got = dump.steps[i];
        // Ids are 36 characters and differ per run, so each is checked for length and uniqueness
        // and then cleared before the field-by-field comparison.
        EXPECT_EQ(got.id.size(), 36u);
        ids.insert(got.id);
        got.id.clear();
        EXPECT_EQ(got, expected[i]);
    }
    EXPECT_EQ(ids.size(), expected.size()) << "every step has its own id";
    // The failed latest backup and the failed single compare make 2 of 8; the parsed manifest
    // counts as a success.
    EXPECT_EQ(dump.summary(), "6 of 8 probes succeeded");

    // A .stderr.txt file appears only beside probes that wrote to stderr, so latestbackup has just
    // its empty stdout file.
    EXPECT_EQ(filesIn(w.out), (std::set<std::string>{"destinationinfo.plist", "status.txt", "status.txt.stderr.txt",
                                                     "machinedirectory.txt", "listbackups.txt", "latestbackup.txt",
                                                     "compare-pair.plist", "compare-single.plist",
                                                     "compare-single.plist.stderr.txt", "backup_manifest.plist",
                                                     "manifest.txt"}));
    EXPECT_EQ(slurp(w.out / "compare-pair.plist"), pairOut);
    EXPECT_EQ(slurp(w.out / "compare-single.plist"), singleOut);
    EXPECT_EQ(slurp(w.out / "status.txt.stderr.txt"), "deprecated option\n");
    // The saved stderr keeps its spaces, while the step's error above is the trimmed text.
    EXPECT_EQ(slurp(w.out / "compare-single.plist.stderr.txt"), "  disk went away  \n");
    EXPECT_EQ(slurp(w.out / "latestbackup.txt"), "");
    EXPECT_EQ(slurp(w.out / "backup_manifest.plist"), manifestXML);
    // Each entry is OK or FAIL padded to six columns, then "tmutil" with the arguments, then one
    // line. That line is the error of a failed step, or the byte count when the error is empty (as
    // for latest backup), or the manifest's detail line.
    EXPECT_EQ(slurp(w.out / "manifest.txt"),
              "Kestrix diagnostics\n"
              "6 of 8 probes succeeded\n"
              "\n"
              "OK    Destination info\n"
              "      tmutil destinationinfo -X\n"
              "      9 bytes\n"
              "OK    Engine status\n"
              "      tmutil status\n"
              "      " + std::to_string(statusBytes) + " bytes\n"
              "OK    Machine directory\n"
              "      tmutil machinedirectory\n"
              "      " + std::to_string(w.machine().size() + 1) + " bytes\n"
              "OK    Backup list\n"
              "      tmutil listbackups -m\n"
              "      " + std::to_string(listBytes) + " bytes\n"
              "FAIL  Latest backup\n"
              "      tmutil latestbackup\n"
              "      0 bytes\n"
              "OK    Compare last two backups (depth 3)\n"
              "      tmutil compare -X -D 3 /B/2024-03-02-000000.backup /B/2024-03-03-000000.backup\n"
              "      " + std::to_string(pairOut.size()) + " bytes\n"
              "FAIL  Compare latest against live source (depth 1)\n"
              "      tmutil compare -X -D 1 /B/2024-03-03-000000.backup\n"
              "      disk went away\n"
              "OK    Backup manifest\n"
              "      tmutil " + manifestPath + "\n"
              "      " + detail + " → parsed 2 entries\n");
    // Temporary files start with a dot, so none may remain once the capture returns.
    for (const auto& name : filesIn(w.out)) EXPECT_NE(name.front(), '.') << "no temporary file is left: " << name;
}

// A manifest that was read and parsed is a probe that worked: it counts, and keeps its detail line.
TEST(DiagnosticsDump, AReadAndParsedManifestCountsAsSucceeded) {
    World w;
    w.backups("/B/a.backup\n/B/b.backup\n");
    w.manifest(manifestXML);
    // allgood makes latestbackup and the depth-1 compare succeed, leaving the manifest as the only
    // step whose result is in question.
    w.dir.write("allgood", "");
    auto dump = captureDiagnostics(w.runner, w.out.string(), 3);
    ASSERT_EQ(dump.steps.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(dump.steps[i].succeeded()) << dump.steps[i].label;
    EXPECT_EQ(dump.steps[7].exitCode, 0);
    EXPECT_TRUE(dump.steps[7].succeeded());
    EXPECT_FALSE(dump.steps[7].error);
    EXPECT_NE(dump.steps[7].note().value_or("").find(" → parsed 2 entries"), std::string::npos);
    EXPECT_EQ(dump.summary(), "8 of 8 probes succeeded");
    EXPECT_NE(slurp(w.out / "manifest.txt").find("OK    Backup manifest\n"), std::string::npos);
}

TEST(DiagnosticsDump, FewerThanTwoBackupsReplaceTheCompareSteps) {
    struct Case {
        const char* name;
        std::optional<std::string> backups;  // none: the listing fails
        std::string error;
    };
    const Case cases[] = {
        {"no Full Disk Access", std::nullopt, "No backups could be listed — Full Disk Access is probably not granted."},
        {"nothing listed", "", "No backups could be listed — Full Disk Access is probably not granted."},
        {"one backup", "/B/2024-03-01-000000.backup\n", "Only 1 backup found; two are needed to compare."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        if (c.backups) w.backups(*c.backups);
        std::vector<std::string> progress;
        auto dump = captureDiagnostics(w.runner, w.out.string(), 4, [&](const std::string& p) { progress.push_back(p); });
        // Seven steps: the two compare probes give way to one failed "Compare backups" step, which
        // reports no progress. Only the first five steps report progress.
        ASSERT_EQ(dump.steps.size(), 7u);
        EXPECT_EQ(progress.size(), 5u) << "no progress for the replacement step";
        Step compare = dump.steps[5];
        compare.id.clear();
        EXPECT_EQ(compare, (Step{"", "Compare backups", {"compare"}, std::nullopt, 0, c.error}));
        EXPECT_FALSE(fs::exists(w.out / "compare-pair.plist"));
        // The calls log must show no compare at all, not merely no saved compare file.
        EXPECT_EQ(slurp(w.dir / "calls").find("compare"), std::string::npos) << "no compare was run";
        Step manifest = dump.steps[6];
        EXPECT_EQ(manifest.arguments, (std::vector<std::string>{"machinedirectory"}));
        // Without machine.txt the script's machinedirectory prints nothing and exits 0. The
        // manifest step then fails with this message and has no exit code, because no tool ran for
        // it.
        EXPECT_EQ(manifest.error, "machinedirectory returned nothing.");
        EXPECT_FALSE(manifest.exitCode);
    }
    World w;  // the listing itself is a failed step with the tool's message
    auto dump = captureDiagnostics(w.runner, w.out.string(), 4);
    // The listing's own failure keeps the tool's exit status and its stderr line as the error.
    EXPECT_EQ(dump.steps[3].exitCode, 80);
    EXPECT_EQ(dump.steps[3].error, "tmutil: listbackups requires Full Disk Access privileges.");
}

TEST(DiagnosticsDump, AnUnreadableManifestIsDescribed) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::string expectedTail;
    };
    const Case cases[] = {
        {"missing", std::nullopt, " exists=false posixReadable=false → read failed: No such file or directory"},
        {"not a manifest", "garbage", " exists=true posixReadable=true → read failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.dir.write("machine.txt", w.machine() + "\n");
        if (c.bytes) w.dir.write("machine/backup_manifest.plist", *c.bytes);
        auto dump = captureDiagnostics(w.runner, w.out.string(), 3);
        const Step& m = dump.steps.back();
        EXPECT_EQ(m.label, "Backup manifest");
        // The step's argument is the manifest path, even though no tool runs for it.
        EXPECT_EQ(m.arguments, (std::vector<std::string>{w.machine() + "/backup_manifest.plist"}));
        EXPECT_FALSE(m.exitCode);
        // The byte count stays 0 even when a file was read but could not be parsed.
        EXPECT_EQ(m.byteCount, 0);
        ASSERT_TRUE(m.error);
        const std::string head = "dir=" + w.machine() + c.expectedTail;
        // The error starts with the folder, whether it exists and whether it is readable, then
        // "read failed" and the reason. Only this prefix is fixed, because the parser's message
        // follows it.
        EXPECT_EQ(m.error->substr(0, head.size()), head);
        if (c.bytes) {
            EXPECT_GT(m.error->size(), head.size()) << "the parser's reason follows";
            EXPECT_EQ(slurp(w.out / "backup_manifest.plist"), *c.bytes) << "what was read is kept";
        }
    }
}

TEST(DiagnosticsDump, AToolThatCannotStartIsRecordedInEachStep) {
    TempDir dir;
    TMUtilRunner none((dir / "no-tool").string());
    auto dump = captureDiagnostics(none, (dir / "out").string(), 3);
    // The listing fails too, so the two compares are replaced by one step, giving seven, and the
    // remaining steps fail for their own reasons.
    ASSERT_EQ(dump.steps.size(), 7u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(dump.steps[i].exitCode);
        EXPECT_EQ(dump.steps[i].byteCount, 0);
        // A tool that cannot be started leaves no exit code, a zero byte count and the system's
        // reason in each of the first five steps.
        EXPECT_EQ(dump.steps[i].error, "Could not run tmutil: No such file or directory");
    }
    EXPECT_EQ(dump.summary(), "0 of 7 probes succeeded");
    // Failed starts save no files; only the index is written.
    EXPECT_EQ(filesIn(dir / "out"), std::set<std::string>{"manifest.txt"});
}

TEST(DiagnosticsDump, ASecondCaptureOverwritesOnlyWhatItWrites) {
    World w;
    w.backups("/B/a.backup\n/B/b.backup\n");
    // First capture with two backups, then a second with one, so the second skips the compare
    // files that the first left behind.
    captureDiagnostics(w.runner, w.out.string(), 3);
    ASSERT_TRUE(fs::exists(w.out / "compare-pair.plist"));
    const std::string firstIndex = slurp(w.out / "manifest.txt");
    w.backups("/B/a.backup\n");
    captureDiagnostics(w.runner, w.out.string(), 3);
    EXPECT_EQ(slurp(w.out / "listbackups.txt"), "/B/a.backup\n");
    // Files the second capture does not write are kept from the first, while the index is
    // rewritten to match the new run.
    EXPECT_TRUE(fs::exists(w.out / "compare-pair.plist")) << "left from the first capture";
    EXPECT_TRUE(fs::exists(w.out / "compare-single.plist.stderr.txt"));
    EXPECT_NE(slurp(w.out / "manifest.txt"), firstIndex);
    EXPECT_NE(slurp(w.out / "manifest.txt").find("Only 1 backup found"), std::string::npos);
}

// What lies where a file goes is replaced, never opened: a planted link keeps its target as it
// was, a FIFO neither holds the capture up nor receives anything, and a folder in the way leaves
// that file unsaved, with the reason.
TEST(DiagnosticsDump, FilesReplaceWhatLiesInTheirPlaceWithoutOpeningIt) {
    World w;
    w.backups("/B/a.backup\n/B/b.backup\n");
    fs::create_directories(w.out);
    const auto victim = w.dir.write("victim", "someone else's");
    // A link planted where status.txt goes points at a file outside the folder, which must keep
    // its contents.
    fs::create_symlink(victim, w.out / "status.txt");
    const fs::path fifo = w.out / "listbackups.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading, so that a capture which opened the FIFO would write into it, not hang.
    const FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    // A folder occupies latestbackup.txt, so that file cannot be replaced.
    w.dir.write("out/latestbackup.txt/kept", "a folder in the way");

    const auto dump = captureDiagnostics(w.runner, w.out.string(), 3);
    EXPECT_EQ(slurp(victim), "someone else's");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(w.out / "status.txt")));
    // The link was replaced by a regular file holding the status output, and the victim above is
    // unchanged.
    EXPECT_EQ(slurp(w.out / "status.txt").substr(0, 23), "Backup session status:\n");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
    EXPECT_EQ(slurp(fifo), "/B/a.backup\n/B/b.backup\n");
    char byte = 0;
    // If the capture had written into the FIFO, this read would return a byte. With no writer it
    // returns 0 at end of file or -1 when empty, so at most 0 means nothing arrived.
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "written into the FIFO";
    EXPECT_EQ(slurp(w.out / "latestbackup.txt/kept"), "a folder in the way");
    // The blocked file is listed as unsaved with the system's reason, the rest of the capture goes
    // on and the index is still written.
    EXPECT_EQ(dump.unsaved, (std::vector<DiagnosticsDump::Unsaved>{{"latestbackup.txt", "Is a directory"}}));
    EXPECT_TRUE(fs::exists(w.out / "manifest.txt"));
}

TEST(DiagnosticsDump, OnlyAFolderThatCannotBeMadeFailsTheCapture) {
    World w;
    w.dir.write("blocker", "a file where a folder should be");
    // A regular file sits where a parent folder must be made, so the capture throws before running
    // any probe, and no calls log appears.
    EXPECT_THROW(captureDiagnostics(w.runner, (w.dir / "blocker/inside").string(), 3), Error);
    EXPECT_FALSE(fs::exists(w.dir / "calls")) << "nothing ran";

    // Without a folder the capture makes "Kestrix Diagnostics" on the Desktop, parents included.
    DiagnosticsDump dump;
    {
        // HOME is redirected and XDG_DESKTOP_DIR unset for this scope only, so the default folder
        // is made under HOME/Desktop, creating the missing parents.
        test::ScopedEnv env({{"HOME", (w.dir / "home").string()}, {"XDG_DESKTOP_DIR", std::nullopt}});
        dump = captureDiagnostics(w.runner, std::nullopt, 3);
    }
    EXPECT_EQ(dump.directory, (w.dir / "home/Desktop/Kestrix Diagnostics").string());
    EXPECT_TRUE(fs::exists(w.dir / "home/Desktop/Kestrix Diagnostics/manifest.txt"));
}

TEST(DiagnosticsDump, AStopRequestEndsTheCaptureWithoutAnIndex) {
    World w;
    w.backups("/B/a.backup\n/B/b.backup\n");
    StopSource source;
    EXPECT_THROW(captureDiagnostics(w.runner, w.out.string(), 3,
                                    [&](const std::string& label) {
                                        // The stop is requested as the third probe announces
                                        // itself. Its file is missing while the second probe's
                                        // exists, so the token is checked after progress is
                                        // reported and before the probe runs.
                                        if (label == "Machine directory") source.request_stop();
                                    },
                                    source.get_token()),
                 Cancelled);
    EXPECT_TRUE(fs::exists(w.out / "status.txt"));
    EXPECT_FALSE(fs::exists(w.out / "machinedirectory.txt"));
    // A cancelled capture throws before writing the index.
    EXPECT_FALSE(fs::exists(w.out / "manifest.txt"));
}

}  // namespace
}  // namespace kestrix
