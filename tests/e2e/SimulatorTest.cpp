// kestrix-sim against what the system reads: a world made in a temporary folder, its backup tool
// run through the world's /usr/bin/tmutil link, its property lists read with libplist.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <regex>

#include "tests/e2e/SimWorld.h"

namespace kestrix::simtest {
namespace {

// The text that every refused reading command must print after its first error line. The test
// without Full Disk Access appends it to "tmutil: <verb> requires Full Disk Access privileges."
// and compares the whole of standard error against the result.
const std::string kFullDiskAccessLines =
    "To allow this operation, select Full Disk Access in the Privacy\n"
    "tab of the Security & Privacy preference pane, and add Terminal\n"
    "to the list of applications which are allowed Full Disk Access.\n";

// Every test runs the tool the way the system does: found through its own location, with the
// backups paced fast.
class SimulatorTest : public ::testing::Test {
protected:
    // Builds a single world for the whole suite, so every TEST_F here shares its backups and must
    // only read it. Tests that mutate a world build their own SimWorld instead.
    // KESTRIX_SYSTEM_ROOT is given no value while the world is built.
    static void SetUpTestSuite() {
        ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
        shared_ = new SimWorld({"--helper", "installed"});
    }
    // Frees the suite's world after its last test. Resetting the pointer leaves nothing dangling
    // between suites.
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    // Tests reach the shared world only through this const reference, so they can call its const
    // queries and tmutil runs but cannot replace it.
    static const SimWorld& world() { return *shared_; }

    // Set for each test's lifetime. With no root variable the tool must find its world through the
    // link it was run by, and the backup pace of "0" keeps any backup it starts quick. A test may
    // stack a further ScopedEnv inside its body to override these.
    ScopedEnv env_{{{"KESTRIX_SYSTEM_ROOT", std::nullopt}, {"KESTRIX_SIM_BACKUP_SECONDS", "0"}}};

private:
    // Owned raw pointer, created in SetUpTestSuite and deleted in TearDownTestSuite; it is null
    // outside a running suite.
    static SimWorld* shared_;
};
SimWorld* SimulatorTest::shared_ = nullptr;

// The lstat facts of one item that the tests compare across backups and worlds. The mode keeps
// only its low twelve bits, folders are stored with size 0, and contents are filled only for
// regular files when asked for.
struct Entry {
    std::int64_t size;
    std::int64_t mtime;
    unsigned mode;
    ino_t inode;
    bool folder;
    std::string contents;
};

// Everything below `root`, by relative path (links are not followed).
std::map<std::string, Entry> tree(const fs::path& root, bool withContents = false) {
    // Keyed by path relative to the root, so two trees taken under different backup roots line up
    // entry by entry.
    std::map<std::string, Entry> out;
    // The iterator does not descend through directory symlinks by default, and lstat below
    // describes a link itself rather than its target.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and
        // sticky bits; a regular file with st_mode 0100644 is stored as 0644.
        Entry e{st.st_size, st.st_mtim.tv_sec, st.st_mode & 07777u, st.st_ino, S_ISDIR(st.st_mode), {}};
        // A folder's st_size depends on the filesystem rather than on what it holds, so it is
        // zeroed to keep folder entries comparable between trees.
        if (e.folder) e.size = 0;
        if (withContents && S_ISREG(st.st_mode)) e.contents = slurp(it->path());
        // For a root ".../Users/x" and the item ".../Users/x/Documents/a.txt", the key is
        // "Documents/a.txt".
        out[it->path().lexically_relative(root).string()] = e;
    }
    return out;
}

// Reads the integer under "date" in a date value from a read property list; at() throws when the
// key is absent, which fails the calling test.
std::int64_t dateOf(const json& value) { return value.at("date").get<std::int64_t>(); }

TEST_F(SimulatorTest, CreatesTheSystemFilesOfAMachine) {
    const std::string r = world().root();
    EXPECT_TRUE(fs::is_symlink(r + "/usr/bin/tmutil"));
    // canonical resolves the whole link chain on both sides, so the link may point at the built
    // simulator through intermediate links.
    EXPECT_EQ(fs::canonical(r + "/usr/bin/tmutil"), fs::canonical(KESTRIX_SIM));
    for (const char* path : {"/Applications/Kestrix.app/Contents/Info.plist",
                             "/Library/Application Support/com.apple.TCC/TCC.db",
                             "/Library/Application Support/Kestrix/backup_manifest.plist",
                             "/usr/local/libexec/kestrix-helper", "/usr/local/libexec/kestrix-uninstall.sh",
                             "/Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist", "/var/log/kestrix-helper.log",
                             "/Users/alex/Documents/Projekt Übersicht", "/Users/alex/Pictures/日本旅行",
                             "/Users/alex/Pictures/Photos Library.photoslibrary/database"}) {
        // symlink_status checks the entry itself, so a listed path that is a link counts as
        // present even when its target does not exist.
        EXPECT_TRUE(fs::exists(fs::symlink_status(r + path))) << path;
    }
    // The helper's export is a byte-for-byte copy that everyone may read.
    const std::string exported = r + "/Library/Application Support/Kestrix/backup_manifest.plist";
    // The exported manifest must match, byte for byte, the copy in the machine directory reported
    // by the tool.
    EXPECT_EQ(slurp(exported), slurp(world().machineDirectory() + "/backup_manifest.plist"));
    // Masking with perms::all leaves only the permission bits, which must be exactly 0644.
    EXPECT_EQ(fs::status(exported).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The home folder holds a realistic spread of files, excluded ones included.
    std::int64_t files = 0, spaced = 0, nonASCII = 0;
    // Only non-folders are counted. A space or non-ASCII byte anywhere in the relative path
    // counts, so a file inside a spaced or non-ASCII folder counts too.
    for (const auto& [path, e] : tree(r + "/Users/alex")) {
        if (e.folder) continue;
        ++files;
        if (path.find(' ') != std::string::npos) ++spaced;
        // Any byte of 0x80 or above belongs to a multi-byte UTF-8 character. The cast is needed
        // because char may be signed, which would make those bytes negative.
        if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) ++nonASCII;
    }
    EXPECT_GE(files, 150);
    EXPECT_GT(spaced, 10);
    EXPECT_GT(nonASCII, 3);
}

TEST_F(SimulatorTest, ListsEveryBackupRootOldestFirst) {
    auto roots = world().backups();
    // The suite's world holds eight backups.
    ASSERT_EQ(roots.size(), 8u);
    const std::string uuid = world().destination()["DestinationUUIDs"][0];
    // Escapes every regex metacharacter in the temporary root by prefixing a backslash ($& is the
    // whole match). It then requires "/Volumes/.timemachine/<first destination
    // UUID>/<stamp>.backup/<stamp>.backup", where the backreference \1 forces both stamps to be
    // identical, each shaped as four digits, two, two and six.
    std::regex shape(std::regex_replace(world().root(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                     "/Volumes/\\.timemachine/" + uuid + R"(/(\d{4}-\d\d-\d\d-\d{6})\.backup/\1\.backup)");
    for (size_t i = 0; i < roots.size(); ++i) {
        EXPECT_TRUE(std::regex_match(roots[i], shape)) << roots[i];
        EXPECT_TRUE(fs::is_directory(roots[i] + "/" + kVolume + "/Users/alex/Documents")) << roots[i];
        // Stamps have a fixed width and run from most to least significant, so plain string order
        // is time order; each root comparing below the next proves the list runs oldest first.
        if (i > 0) { EXPECT_LT(roots[i - 1], roots[i]); }
    }
    // latestbackup must print exactly the last listed root followed by a newline.
    ToolRun latest = world().tmutil({"latestbackup"});
    EXPECT_EQ(latest.code, 0);
    EXPECT_EQ(latest.out, roots.back() + "\n");
    ToolRun machine = world().tmutil({"machinedirectory"});
    EXPECT_EQ(machine.out, world().machineDirectory() + "\n");
    EXPECT_TRUE(fs::exists(world().machineDirectory() + "/backup_manifest.plist"));
}

// Backups keep unchanged files as hard links into the backup before, so the same path shares an
// inode across the two.
TEST_F(SimulatorTest, BackupsShareUnchangedFilesWithTheBackupBefore) {
    auto roots = world().backups();
    auto backups = world().state()["backups"];
    ASSERT_EQ(roots.size(), backups.size());
    std::int64_t shared = 0;
    for (size_t k = 1; k < roots.size(); ++k) {
        auto before = tree(roots[k - 1] + "/" + kVolume + "/Users/alex");
        auto after = tree(roots[k] + "/" + kVolume + "/Users/alex");
        // The net effect of the mutations recorded for backup k, keyed by absolute home path; this
        // is why the relative key is rebuilt with the "/Users/alex/" prefix.
        auto changed = netChanges(backups[k]["mutations"]);
        for (const auto& [rel, e] : after) {
            if (e.folder) continue;
            auto old = before.find(rel);
            // A file that is new in this backup has nothing to share and is skipped.
            if (old == before.end()) continue;
            if (changed.count("/Users/alex/" + rel)) {
                // A changed file must be a new inode unless its net change is marked uncertain, in
                // which case either outcome passes.
                if (!changed.at("/Users/alex/" + rel).uncertain) { EXPECT_NE(e.inode, old->second.inode) << rel; }
            } else {
                EXPECT_EQ(e.inode, old->second.inode) << rel;
                ++shared;
            }
        }
    }
    // Summed over every consecutive pair, more than 100 files must have been shared.
    EXPECT_GT(shared, 100);
}

TEST_F(SimulatorTest, PreferencesDescribeTheDestinationAndItsDates) {
    // A binary property list starts with the eight-byte magic "bplist00".
    EXPECT_EQ(slurp(world().preferencesFile()).substr(0, 8), "bplist00");
    json prefs = world().preferences();
    EXPECT_EQ(prefs["AutoBackup"], true);
    EXPECT_EQ(prefs["AutoBackupInterval"], 3600);
    EXPECT_EQ(prefs["RequiresACPower"], false);
    EXPECT_EQ(prefs["SkipPaths"], json({"/Users/alex/Library/Caches", "/Users/alex/Downloads/Installers"}));
    json d = world().destination();
    EXPECT_EQ(d["LastKnownVolumeName"], "Backup Disk");
    EXPECT_FALSE(d.contains("NetworkURL"));
    EXPECT_EQ(d["LastKnownEncryptionState"], "NotEncrypted");
    EXPECT_EQ(d["FilesystemTypeName"], "apfs");
    EXPECT_TRUE(d.contains("ConsistencyScanDate"));
    EXPECT_GT(d["BytesUsed"].get<std::int64_t>(), 0);
    // Used plus available space must add up to the destination's 500 GB capacity.
    EXPECT_EQ(d["BytesUsed"].get<std::int64_t>() + d["BytesAvailable"].get<std::int64_t>(), 500'000'000'000);
    // What the backups take on the destination, every inode counted once.
    std::set<ino_t> seen;
    std::int64_t used = 0;
    // Two parent_path steps from ".../<UUID>/<stamp>.backup/<stamp>.backup" give the <UUID> folder
    // that holds every backup.
    const fs::path backups = fs::path(world().backups().front()).parent_path().parent_path();
    for (auto it = fs::recursive_directory_iterator(backups); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Hard-linked files share an inode, so insert().second is true only on the first visit and
        // each inode is counted once. st_blocks counts 512-byte units, so 9 blocks add 4608 bytes.
        // Folders and links are counted too.
        if (seen.insert(st.st_ino).second) used += st.st_blocks * 512;
    }
    EXPECT_EQ(d["BytesUsed"].get<std::int64_t>(), used);

    // Snapshot dates are the backups' dates, the very moments their stamps name.
    auto roots = world().backups();
    // There is one snapshot date per backup, in the same order as the listed roots.
    ASSERT_EQ(d["SnapshotDates"].size(), roots.size());
    std::set<std::int64_t> snapshots;
    for (size_t i = 0; i < roots.size(); ++i) {
        std::int64_t date = dateOf(d["SnapshotDates"][i]);
        snapshots.insert(date);
        // stampOf formats a date in the form used by backup folder names, so snapshot i must name
        // root i.
        std::string stamp = stampOf(date);
        EXPECT_NE(roots[i].find("/" + stamp + ".backup/" + stamp + ".backup"), std::string::npos) << roots[i];
    }
    // Every backup was an attempt; some attempts produced no backup within the hour.
    std::int64_t failed = 0;
    for (const auto& a : d["AttemptDates"]) {
        std::int64_t t = dateOf(a);
        // An attempt is followed when some snapshot lies at or after it, no more than 3600 seconds
        // later. An attempt at t is followed by a snapshot at t+3600 but not by one at t+3601.
        bool followed = std::any_of(snapshots.begin(), snapshots.end(), [&](auto s) { return s >= t && s - t <= 3600; });
        if (!followed) ++failed;
    }
    // Every backup has its own attempt, so the attempt count equals the backups plus the attempts
    // that produced nothing.
    EXPECT_EQ(d["AttemptDates"].size(), roots.size() + static_cast<size_t>(failed));
    EXPECT_GE(failed, 1);
}

TEST_F(SimulatorTest, ManifestHoldsTheTrueFiguresOfEachBackup) {
    json manifest = world().manifest();
    auto roots = world().backups();
    // The manifest is a flat array that alternates a completion date and an entry for each backup,
    // so backup k sits at indices 2k and 2k+1.
    ASSERT_EQ(manifest.size(), 2 * roots.size());
    std::int64_t lastXid = -1;
    for (size_t k = 0; k < roots.size(); ++k) {
        std::int64_t completion = dateOf(manifest[2 * k]);
        const json& entry = manifest[2 * k + 1];
        std::int64_t start = dateOf(entry["startDate"]);
        const std::string stamp = stampOf(completion);
        EXPECT_NE(roots[k].find("/" + stamp + ".backup/" + stamp + ".backup"), std::string::npos) << roots[k];
        EXPECT_GE(completion, start);
        // Each backup must have finished under 300 seconds after its start date.
        EXPECT_LT(completion - start, 300);
        // Transaction ids strictly increase from one backup to the next; the first only has to
        // exceed -1.
        EXPECT_GT(entry["xid"].get<std::int64_t>(), lastXid);
        lastXid = entry["xid"];

        // Count what the backup copied and what it shares with the backup before.
        auto now = tree(roots[k] + "/" + kVolume);
        std::map<std::string, Entry> before;
        if (k > 0) before = tree(roots[k - 1] + "/" + kVolume);
        // changed starts at one for the first backup. That is one more than the entries tree()
        // lists, which never include the volume folder itself.
        std::int64_t changed = k == 0 ? 1 : 0, propagated = 0, logical = 0, physical = 0;
        for (const auto& [rel, e] : now) {
            auto old = before.find(rel);
            if (e.folder) {
                // A folder counts as changed only when it is new or replaced a non-folder at that
                // path.
                if (old == before.end() || !old->second.folder) ++changed;
            } else if (old != before.end() && old->second.inode == e.inode) {
                ++propagated;
            } else {
                ++changed;
                // The item is stat'ed again because Entry does not keep the file type. Changed
                // links and other non-regular files add to the count but not to the sizes.
                struct stat st {};
                ::lstat((roots[k] + "/" + kVolume + "/" + rel).c_str(), &st);
                if (S_ISREG(st.st_mode)) {
                    logical += st.st_size;
                    physical += st.st_blocks * 512;
                }
            }
        }
        const json& stats = entry["stats"];
        EXPECT_EQ(stats["changed"]["count"], changed) << k;
        EXPECT_EQ(stats["changed"]["logicalSize"], logical) << k;
        EXPECT_EQ(stats["changed"]["physicalSize"], physical) << k;
        EXPECT_EQ(stats["propagated"]["count"], propagated) << k;
        // The backup's unique size is the physical size of what it copied.
        EXPECT_EQ(entry["uniqueSize"], physical) << k;
        // The first backup has nothing to share; every later one must share something with the
        // backup before.
        if (k == 0) {
            EXPECT_EQ(propagated, 0);
        } else {
            EXPECT_GT(propagated, 0);
        }
    }
}

TEST_F(SimulatorTest, StatusWhenIdle) {
    // The idle status is compared in full: Percent is the string "-1" and Running is 0.
    ToolRun r = world().tmutil({"status"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "Backup session status:\n{\n    ClientID = \"com.apple.backupd\";\n    Percent = \"-1\";\n    Running = 0;\n}\n");
}

// Checks one comparison of two backups against the net effect of the mutations between them.
void expectMatches(const std::map<std::string, SeenChange>& seen, const std::map<std::string, Expected>& expected,
                   const std::string& where) {
    // Each non-uncertain expected change must appear in the report with the same kind and folder
    // flag.
    for (const auto& [path, e] : expected) {
        auto it = seen.find(path);
        // An uncertain change is not required to appear, but it still counts as explained in the
        // second loop, since expected.count finds it.
        if (e.uncertain) continue;
        ASSERT_NE(it, seen.end()) << where << ": missing " << path;
        const SeenChange& s = it->second;
        EXPECT_EQ(s.kind, e.kind) << where << ": " << path;
        EXPECT_EQ(s.folder, e.folder) << where << ": " << path;
        // A negative expected size or old size means the size is not checked.
        if (e.size >= 0) { EXPECT_EQ(s.size, e.size) << where << ": " << path; }
        if (e.kind == Expected::modified) {
            // The reported set of differing properties must equal the expected set exactly, not
            // merely contain it.
            EXPECT_EQ(s.differences, e.differences) << where << ": " << path;
            if (e.oldSize >= 0) { EXPECT_EQ(s.oldSize, e.oldSize) << where << ": " << path; }
        }
    }
    // Nothing in the home folder changed that the world did not record.
    for (const auto& [path, s] : seen) {
        // rfind with position 0 is a prefix test; only changes under /Users/ must be accounted
        // for.
        if (path.rfind("/Users/", 0) != 0) continue;
        if (s.folder && s.kind == Expected::modified) continue;  // a folder's time moves with its entries
        EXPECT_TRUE(expected.count(path)) << where << ": unexplained change " << path;
    }
}

TEST_F(SimulatorTest, ComparingTwoBackupsShowsTheRecordedMutations) {
    // Compares each consecutive pair of backups in the shared world with the simulated tool.
    auto roots = world().backups();
    auto backups = world().state()["backups"];
    std::size_t checked = 0;
    for (size_t k = 1; k < roots.size(); ++k) {
        ToolRun r = world().tmutil({"compare", "-X", roots[k - 1], roots[k]});
        ASSERT_EQ(r.code, 0) << r.err;
        json report = readPlist(r.out);
        // seenChanges is given both volume folders, and its paths are looked up by the same
        // "/Users/..." keys the expected changes use.
        auto seen = seenChanges(report, {roots[k - 1] + "/" + kVolume, roots[k] + "/" + kVolume});
        auto expected = netChanges(backups[k]["mutations"]);
        expectMatches(seen, expected, "backup " + std::to_string(k));
        // Counts expected changes across all pairs, so the final check proves the comparison was
        // not vacuous.
        checked += expected.size();

        std::int64_t added = 0, removed = 0, changed = 0;
        // Sums the sizes of non-folder changes by kind; anything neither added nor removed counts
        // toward the changed size.
        for (const auto& [path, s] : seen) {
            if (s.folder) continue;
            (s.kind == Expected::added ? added : s.kind == Expected::removed ? removed : changed) += s.size;
        }
        EXPECT_EQ(report["Totals"]["AddedSize"], added);
        EXPECT_EQ(report["Totals"]["RemovedSize"], removed);
        EXPECT_EQ(report["Totals"]["ChangedSize"], changed);
    }
    EXPECT_GT(checked, 10u);
}

// One set of compare letters and the property names each mutation kind must report under them.
struct LetterCase {
    std::string letters;
    // The differences each kind of mutation shows with these properties; none: not reported.
    std::map<std::string, std::set<std::string>> shown;
};

// Inherits the suite setup, so this parameterized suite builds and frees its own world through the
// same static pointer.
class CompareLettersTest : public SimulatorTest, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(CompareLettersTest, ReportsOnlyTheChosenProperties) {
    const LetterCase& c = GetParam();
    auto roots = world().backups();
    auto backups = world().state()["backups"];
    std::size_t checked = 0;
    for (size_t k = 1; k < roots.size(); ++k) {
        // The letters go as a single argument after -X, for example "-st".
        ToolRun r = world().tmutil({"compare", "-X", c.letters, roots[k - 1], roots[k]});
        ASSERT_EQ(r.code, 0) << r.err;
        auto seen = seenChanges(readPlist(r.out), {roots[k - 1] + "/" + kVolume, roots[k] + "/" + kVolume});
        // Single edits, touches, mode and tag changes, judged on their own.
        std::map<std::string, int> count;
        // Mutations are counted per path, so any path touched more than once, where the net effect
        // mixes kinds, is skipped below.
        for (const auto& m : backups[k]["mutations"]) count[m["path"].get<std::string>()]++;
        for (const auto& m : backups[k]["mutations"]) {
            const std::string op = m["op"], path = m["path"];
            bool metadataOrEdit = op == "edit" || op == "touch" || op == "chmod" || op == "xattr";
            // Only edits, touches, mode and attribute changes are judged, and excluded items are
            // left out.
            if (!metadataOrEdit || m.value("excluded", false) || count[path] != 1) continue;
            auto it = c.shown.find(op);
            // A kind missing from the case's map must not be reported at all under these letters.
            if (it == c.shown.end()) {
                EXPECT_FALSE(seen.count(path)) << c.letters << " " << op << " " << path;
            } else {
                ASSERT_TRUE(seen.count(path)) << c.letters << " " << op << " " << path;
                EXPECT_EQ(seen.at(path).differences, it->second) << c.letters << " " << op << " " << path;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 3u);
}

// Each case pairs letters with the properties that must differ. Under "-st", an edit shows size
// and mtime, a touch shows mtime, and mode and attribute changes do not appear.
INSTANTIATE_TEST_SUITE_P(
    Letters, CompareLettersTest,
    ::testing::Values(LetterCase{"-st", {{"edit", {"size", "mtime"}}, {"touch", {"mtime"}}}},
                      LetterCase{"-d", {{"edit", {"data"}}}},
                      LetterCase{"-m", {{"chmod", {"mode"}}}},
                      LetterCase{"-@", {{"xattr", {"xattr"}}}},
                      LetterCase{"-@gmstu",
                                 {{"edit", {"size", "mtime"}}, {"touch", {"mtime"}}, {"chmod", {"mode"}},
                                  {"xattr", {"xattr"}}}},
                      // Flags and access lists are compared too; these files have none that differ.
                      LetterCase{"-@defgmstu",
                                 {{"edit", {"size", "data", "mtime"}}, {"touch", {"mtime"}}, {"chmod", {"mode"}},
                                  {"xattr", {"xattr"}}}}));

// True when name is a whole component of path, between two slashes or at the end after one. With
// name "Library", "/v/Users/a/Library" and "/v/Users/a/Library/x" match, and
// "/v/Users/a/LibraryOld" does not. The size check keeps the compare start from underflowing.
bool hasComponent(const std::string& path, const std::string& name) {
    return path.find("/" + name + "/") != std::string::npos ||
           (path.size() > name.size() && path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0);
}

TEST_F(SimulatorTest, CompareHonoursDepthAndIgnoredNames) {
    auto roots = world().backups();
    const std::string older = roots.front(), newer = roots.back();
    // The unrestricted comparison of oldest and newest backup serves as the baseline. Its prefixes
    // are the roots, so its paths begin with "/<volume>".
    auto all = seenChanges(readPlist(world().tmutil({"compare", "-X", older, newer}).out), {older, newer});
    ASSERT_FALSE(all.empty());

    for (int depth : {1, 3, 5}) {
        ToolRun r = world().tmutil({"compare", "-X", "-D", std::to_string(depth), older, newer});
        ASSERT_EQ(r.code, 0) << r.err;
        auto seen = seenChanges(readPlist(r.out), {older, newer});
        std::size_t expected = 0;
        for (const auto& [path, s] : all) {
            // With depth 3, "/<volume>/Users/<user>" is kept and anything one level deeper is not.
            auto level = std::count(path.begin(), path.end(), '/');  // "/<volume>/Users" is level 2
            if (level <= depth) ++expected;
        }
        for (const auto& [path, s] : seen) {
            EXPECT_LE(std::count(path.begin(), path.end(), '/'), depth) << path;
            EXPECT_TRUE(all.count(path)) << path;
        }
        // The depth-limited report must hold exactly the baseline items at or above that level, no
        // more and no fewer.
        EXPECT_EQ(seen.size(), expected) << depth;
    }

    // -I is repeated once per ignored name.
    ToolRun r = world().tmutil({"compare", "-X", "-I", "Documents", "-I", "Library", older, newer});
    ASSERT_EQ(r.code, 0) << r.err;
    auto ignoring = seenChanges(readPlist(r.out), {older, newer});
    std::size_t expected = 0;
    for (const auto& [path, s] : all) {
        if (!hasComponent(path, "Documents") && !hasComponent(path, "Library")) ++expected;
    }
    for (const auto& [path, s] : ignoring) {
        EXPECT_FALSE(hasComponent(path, "Documents")) << path;
        EXPECT_FALSE(hasComponent(path, "Library")) << path;
    }
    EXPECT_EQ(ignoring.size(), expected);
    // Ignoring the two names must actually remove something from the report.
    EXPECT_LT(ignoring.size(), all.size());
}

TEST_F(SimulatorTest, ComparingABackupWithTheLiveSourceShowsTheChangesSince) {
    auto roots = world().backups();
    // Runs the comparison once naming the latest backup and once naming no backup; both must
    // compare against the live disk.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compare", "-X", roots.back()}, std::vector<std::string>{"compare", "-X"}}) {
        ToolRun r = world().tmutil(args);
        ASSERT_EQ(r.code, 0) << r.err;
        json report = readPlist(r.out);
        // Older items lie in the backup, newer ones on the live disk.
        for (const auto& c : report["Changes"]) {
            if (c.contains("NewerItem")) {
                // rfind with position 0 tests that the newer item lies under the world root and
                // the older one under the latest backup.
                EXPECT_EQ(c["NewerItem"]["Path"].get<std::string>().rfind(world().root() + "/", 0), 0u);
                EXPECT_EQ(c["OlderItem"]["Path"].get<std::string>().rfind(roots.back() + "/", 0), 0u);
            }
        }
        // Live items sit directly under the world root, so that root is the second prefix.
        auto seen = seenChanges(report, {roots.back() + "/" + kVolume, world().root()});
        // The mutations made since the last backup, which the live comparison must show.
        auto expected = netChanges(world().state()["pending"]);
        ASSERT_FALSE(expected.empty());
        expectMatches(seen, expected, "live");
        for (const auto& [path, s] : seen) {
            // Nothing under an excluded skip path may be reported.
            EXPECT_EQ(path.find("/Users/alex/Library/Caches"), std::string::npos) << "excluded item reported: " << path;
        }
    }
}

TEST_F(SimulatorTest, PathsWithoutTheRootPrefixAreAccepted) {
    auto roots = world().backups();
    const std::string prefix = world().root();
    // Removes the temporary root, leaving a path such as "/Volumes/.timemachine/...".
    auto strip = [&](const std::string& p) { return p.substr(prefix.size()); };
    ToolRun full = world().tmutil({"compare", "-X", roots[0], roots[1]});
    ToolRun bare = world().tmutil({"compare", "-X", strip(roots[0]), strip(roots[1])});
    ASSERT_EQ(bare.code, 0) << bare.err;
    // Both forms must produce byte-identical output.
    EXPECT_EQ(bare.out, full.out);
    ToolRun excluded = world().tmutil({"isexcluded", "/Users/alex/Library/Caches", prefix + "/Users/alex/Documents"});
    // Each answer echoes the path as it was given, after the verdict and four spaces.
    EXPECT_EQ(excluded.out, "[Excluded]    /Users/alex/Library/Caches\n[Included]    " + prefix + "/Users/alex/Documents\n");
}

TEST(SimulatorWorld, IsExcludedJudgesSkipPathsMarksAndEnclosingFolders) {
    // Builds its own world because this test changes exclusions and makes a backup.
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    SimWorld w({"--backups", "3"});
    const std::string build = "/Users/alex/Developer/lighthouse/build";
    // Covers a skip path, an item inside one, a folder above one, a marked folder, an item inside
    // a marked folder, an ordinary folder and /Volumes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/Users/alex/Library/Caches", true},               // a skip path
        {"/Users/alex/Library/Caches/com.apple.Safari", true},  // inside one
        {"/Users/alex/Library", false},                     // above one
        {build, true},                                      // carries the mark
        {build + "/CMakeCache.txt", true},                  // inside a marked folder
        {"/Users/alex/Documents", false},
        {"/Volumes", true},                                 // never backed up
    };
    // All paths go in one call, and the answers must come back in argument order.
    std::vector<std::string> args = {"isexcluded"};
    std::string expected;
    for (const auto& [path, excluded] : cases) {
        args.push_back(path);
        expected += std::string(excluded ? "[Excluded]" : "[Included]") + "    " + path + "\n";
    }
    ToolRun r = w.tmutil(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    // A missing item gets no answer.
    r = w.tmutil({"isexcluded", "/Users/alex/nothing-here"});
    // For an item that does not exist, the exit code is non-zero and nothing goes to standard
    // output.
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "");

    // Adding and removing an exclusion sets and clears the item's own attribute.
    const std::string item = "/Users/alex/Music";
    const std::string host = w.root() + item;
    // lgetxattr with a null buffer and size 0 returns the attribute's size, or -1 when it is
    // absent, without reading its value.
    const char* attribute = "user.com.apple.metadata:com_apple_backup_excludeItem";
    ASSERT_EQ(w.tmutil({"addexclusion", item}).code, 0);
    EXPECT_GE(::lgetxattr(host.c_str(), attribute, nullptr, 0), 0);
    EXPECT_EQ(w.tmutil({"isexcluded", item}).out, "[Excluded]    " + item + "\n");
    ASSERT_EQ(w.tmutil({"removeexclusion", item}).code, 0);
    EXPECT_LT(::lgetxattr(host.c_str(), attribute, nullptr, 0), 0);
    EXPECT_EQ(w.tmutil({"isexcluded", item}).out, "[Included]    " + item + "\n");

    // An excluded item is left out of the next backup.
    ASSERT_EQ(w.tmutil({"addexclusion", "/Users/alex/Documents"}).code, 0);
    // sim("backup") makes a new backup at once, honouring the exclusion just added.
    ASSERT_EQ(w.sim("backup").code, 0);
    auto roots = w.backups();
    // The backup before the exclusion still holds the folder; the new one does not, while sibling
    // folders remain.
    EXPECT_TRUE(fs::exists(roots[roots.size() - 2] + "/" + kVolume + "/Users/alex/Documents"));
    EXPECT_FALSE(fs::exists(roots.back() + "/" + kVolume + "/Users/alex/Documents"));
    EXPECT_TRUE(fs::exists(roots.back() + "/" + kVolume + "/Users/alex/Desktop"));
}

TEST(SimulatorWorld, AStartedBackupShowsProgressAndThenAppearsEverywhere) {
    // The two-second pace keeps the backup running long enough for its status to be polled.
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}, {"KESTRIX_SIM_BACKUP_SECONDS", "2"}});
    SimWorld w({"--backups", "3"});
    // Makes six changes that stay pending until the next backup.
    ASSERT_EQ(w.sim("mutate", {"--count", "6"}).code, 0);
    const json pending = w.state()["pending"];
    const auto before = w.backups();

    ToolRun started = w.tmutil({"startbackup"});
    ASSERT_EQ(started.code, 0) << started.err;
    // The tool returned while the backup runs on: its status says so at once.
    ToolRun status = w.tmutil({"status"});
    // startbackup returns while the backup runs, so the very next status must already report it as
    // running.
    EXPECT_NE(status.out.find("    Running = 1;\n"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.rfind("Backup session status:\n{\n", 0), 0u);

    std::set<std::string> phases;
    bool sawProgress = false;
    // Polls at most 600 times, 50 ms apart, so about 30 seconds; the loop stops early once the
    // status reports Running = 0.
    for (int i = 0; i < 600; ++i) {
        std::string out = w.tmutil({"status"}).out;
        if (out.find("Running = 0;") != std::string::npos) break;
        std::smatch m;
        if (std::regex_search(out, m, std::regex("BackupPhase = (\\w+);"))) phases.insert(m[1]);
        // A progress block has to contain a Percent string and end with a totalFiles line before
        // its other fields are checked.
        if (out.find("    Progress =     {\n        Percent = \"") != std::string::npos &&
            std::regex_search(out, std::regex("\n        totalFiles = [0-9]+;\n    };\n"))) {
            sawProgress = true;
            EXPECT_NE(out.find("    ClientID = \"com.apple.backupd\";\n"), std::string::npos);
            EXPECT_TRUE(std::regex_search(out, std::regex("DateOfStateChange = \"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\";")));
            EXPECT_TRUE(std::regex_search(out, std::regex("FractionOfProgressBar = \"[0-9.e-]+\";")));
        }
        std::this_thread::sleep_for(50ms);
    }
    // Waits in case the loop ran out of polls before the backup finished.
    w.waitUntilIdle();
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(phases.count("Copying")) << phases.size();

    auto after = w.backups();
    ASSERT_EQ(after.size(), before.size() + 1);
    // The earlier backups stay unchanged, and the new one is appended last.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), before);
    json d = w.destination();
    EXPECT_EQ(d["SnapshotDates"].size(), after.size());
    std::int64_t newest = dateOf(d["SnapshotDates"].back());
    EXPECT_NE(after.back().find(stampOf(newest) + ".backup"), std::string::npos);
    EXPECT_EQ(w.manifest().size(), 2 * after.size());
    // The new backup records as its mutations exactly the pending list captured before it started.
    EXPECT_EQ(w.state()["backups"].back()["mutations"], pending);

    // The new backup holds exactly the changes made before it.
    ToolRun r = w.tmutil({"compare", "-X", before.back(), after.back()});
    ASSERT_EQ(r.code, 0) << r.err;
    expectMatches(seenChanges(readPlist(r.out), {before.back() + "/" + kVolume, after.back() + "/" + kVolume}),
                  netChanges(pending), "started backup");
}

TEST(SimulatorWorld, StoppingABackupRecordsOnlyTheAttempt) {
    // The 120-second pace keeps the backup running when stopbackup arrives.
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}, {"KESTRIX_SIM_BACKUP_SECONDS", "120"}});
    SimWorld w({"--backups", "3"});
    const auto before = w.backups();
    const std::size_t attempts = w.destination()["AttemptDates"].size();
    ASSERT_EQ(w.tmutil({"startbackup"}).code, 0);
    EXPECT_NE(w.tmutil({"status"}).out.find("Running = 1;"), std::string::npos);
    ToolRun stopped = w.tmutil({"stopbackup"});
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_NE(w.tmutil({"status"}).out.find("Running = 0;"), std::string::npos);
    EXPECT_EQ(w.backups(), before);
    json d = w.destination();
    EXPECT_EQ(d["SnapshotDates"].size(), before.size());
    // A stopped backup adds an attempt date but no snapshot, backup or manifest entry.
    EXPECT_EQ(d["AttemptDates"].size(), attempts + 1);
    EXPECT_EQ(w.manifest().size(), 2 * before.size());
    // No partial folder is left in the destination folder: every entry there must end in
    // ".backup".
    for (const auto& e : fs::directory_iterator(fs::path(before.back()).parent_path().parent_path())) {
        EXPECT_EQ(e.path().extension(), ".backup") << e.path();
    }
}

TEST(SimulatorWorld, WithoutFullDiskAccessTheReadingCommandsFail) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    SimWorld w({"--fda", "missing", "--backups", "3"});
    EXPECT_FALSE(fs::exists(w.root() + "/Library/Application Support/com.apple.TCC/TCC.db"));
    // The path need not exist, because the refusal must come before any path is examined.
    const std::string older = w.root() + "/Volumes/.timemachine/x/a.backup/a.backup";
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
        {"listbackups", {"listbackups", "-m"}},
        {"latestbackup", {"latestbackup"}},
        {"compare", {"compare", "-X", older, older}},
        {"compare", {"compare", "-X"}},
    };
    for (const auto& [verb, args] : refused) {
        ToolRun r = w.tmutil(args);
        EXPECT_NE(r.code, 0) << verb;
        EXPECT_EQ(r.out, "") << verb;
        EXPECT_EQ(r.err, "tmutil: " + verb + " requires Full Disk Access privileges.\n" + kFullDiskAccessLines) << verb;
    }
    // These commands still work without Full Disk Access.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"machinedirectory"},
                                                  {"destinationinfo", "-X"}, {"isexcluded", "/Users/alex"}}) {
        EXPECT_EQ(w.tmutil(args).code, 0) << args[0];
    }

    // Granting access must bring back the TCC database without disturbing the backups, and taking
    // it away again must restore the refusal.
    ASSERT_EQ(w.sim("fda", {"granted"}).code, 0);
    EXPECT_TRUE(fs::exists(w.root() + "/Library/Application Support/com.apple.TCC/TCC.db"));
    EXPECT_EQ(w.backups().size(), 3u);
    ASSERT_EQ(w.sim("fda", {"missing"}).code, 0);
    EXPECT_NE(w.tmutil({"listbackups", "-m"}).code, 0);
}

// Listing and the status read a small summary beside the state; one that no longer matches the
// state, or cannot be read, must give way to the state itself.
TEST(SimulatorWorld, ListingAndStatusIgnoreAStaleOrDamagedSummary) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    SimWorld w({"--backups", "3"});
    // The summary that listing and status read beside the state.
    const std::string index = w.root() + "/private/var/db/kestrix-sim/summary.txt";
    const std::string listed = w.tmutil({"listbackups", "-m"}).out;
    ASSERT_EQ(w.backups().size(), 3u);
    const std::string granted = slurp(index);

    ASSERT_EQ(w.sim("fda", {"missing"}).code, 0);
    // Writes the summary captured while access was granted into a world where access is missing.
    // The tool must still refuse, so the stale summary must not decide.
    std::ofstream(index, std::ios::binary | std::ios::trunc) << granted;  // the index of the state before
    EXPECT_NE(w.tmutil({"listbackups", "-m"}).code, 0);
    EXPECT_NE(w.tmutil({"latestbackup"}).code, 0);

    ASSERT_EQ(w.sim("fda", {"granted"}).code, 0);
    for (const std::string& damaged :
         std::vector<std::string>{"", "kestrix-sim summary 1\nbackup", "something else\n", granted.substr(0, 40)}) {
        std::ofstream(index, std::ios::binary | std::ios::trunc) << damaged;
        ToolRun r = w.tmutil({"listbackups", "-m"});
        EXPECT_EQ(r.code, 0) << damaged;
        EXPECT_EQ(r.out, listed) << damaged;
    }
    // With no summary at all, the listing still comes from the state.
    fs::remove(index);
    EXPECT_EQ(w.tmutil({"listbackups", "-m"}).out, listed);
}

TEST_F(SimulatorTest, UnknownCommandsAndBadArgumentsExitWith64) {
    const std::string a = world().backups().front();
    // The empty argument list stands for running the tool with no command.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"listbackups", "-q"},
        {"compare", "-D"},
        {"compare", "-X", "-D", "deep", a, a},
        {"compare", "-X", "-Z", a, a},
        {"compare", "-X", a, a, a},
        {"compare", "-I"},
        {"isexcluded"},
        {"addexclusion"},
        {"startbackup", "--sideways"},
        {"status", "extra"},
    };
    for (const auto& args : cases) {
        ToolRun r = world().tmutil(args);
        std::string shown = args.empty() ? "(none)" : args[0];
        // Every case must exit with 64, print the usage line on standard error and leave standard
        // output empty.
        EXPECT_EQ(r.code, 64) << shown;
        EXPECT_NE(r.err.find("Usage: tmutil"), std::string::npos) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(SimulatorTest, FindsItsWorldFromItsLocationUnlessTheRootIsNamed) {
    // Built while the fixture leaves the root variable without a value, so this world is created
    // independently of the shared one.
    SimWorld other({"--backups", "2", "--files", "40"});
    EXPECT_EQ(other.backups().size(), 2u);
    EXPECT_EQ(world().backups().size(), 8u);
    // Naming the other world's root makes the shared world's tool list the other world's backups.
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", other.root()}});
    EXPECT_EQ(lines(world().tmutil({"listbackups", "-m"}).out), other.backups());
}

TEST(SimulatorWorld, TheSameSeedBuildsTheSameWorld) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    // Two worlds from the same options and seed must match in every home item's size, mtime, mode
    // and contents; inodes are not compared.
    const std::vector<std::string> options = {"--files", "80", "--backups", "4", "--seed", "5"};
    SimWorld a(options), b(options);
    auto ta = tree(a.root() + "/Users/alex", true), tb = tree(b.root() + "/Users/alex", true);
    ASSERT_EQ(ta.size(), tb.size());
    for (const auto& [rel, e] : ta) {
        ASSERT_TRUE(tb.count(rel)) << rel;
        const Entry& f = tb.at(rel);
        EXPECT_EQ(e.size, f.size) << rel;
        EXPECT_EQ(e.mtime, f.mtime) << rel;
        EXPECT_EQ(e.mode, f.mode) << rel;
        EXPECT_EQ(e.contents, f.contents) << rel;
    }
    // Strips each world's own temporary root so that the backup paths of two worlds can be
    // compared.
    auto strip = [](const SimWorld& w) {
        std::vector<std::string> out;
        for (const auto& r : w.backups()) out.push_back(r.substr(w.root().size()));
        return out;
    };
    EXPECT_EQ(strip(a), strip(b));
    EXPECT_EQ(a.manifest(), b.manifest());
    EXPECT_EQ(a.state()["backups"], b.state()["backups"]);

    // A different seed must change something.
    SimWorld c({"--files", "80", "--backups", "4", "--seed", "6"});
    auto tc = tree(c.root() + "/Users/alex", true);
    bool differs = tc.size() != ta.size();
    // The worlds differ if their sizes differ, if any path is missing from the first, or if any
    // contents differ.
    for (const auto& [rel, e] : tc) differs = differs || !ta.count(rel) || ta.at(rel).contents != e.contents;
    EXPECT_TRUE(differs);
    EXPECT_NE(strip(a), strip(c));
}

TEST(SimulatorWorld, ANetworkDestinationNamesItsAddress) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    // A network destination with its own capacity, backup count and user.
    SimWorld w({"--destination", "network", "--capacity", "1000000000", "--backups", "2", "--user", "zoe"});
    json d = w.destination();
    EXPECT_EQ(d["NetworkURL"], "smb://zoe@nas.local/TimeMachine");
    EXPECT_EQ(d["LastKnownEncryptionState"], "Encrypted");
    // Used plus available space must add up to the given capacity.
    EXPECT_EQ(d["BytesUsed"].get<std::int64_t>() + d["BytesAvailable"].get<std::int64_t>(), 1000000000);
    EXPECT_TRUE(fs::is_directory(w.root() + "/Users/zoe/Documents"));
    json info = readPlist(w.tmutil({"destinationinfo", "-X"}).out);
    EXPECT_EQ(info["Destinations"][0]["Kind"], "Network");
    // destinationinfo must report the same destination ID as the preferences.
    EXPECT_EQ(info["Destinations"][0]["ID"], d["DestinationID"]);
}

TEST(SimulatorWorld, CreateRefusesAFolderThatIsNotEmpty) {
    test::TempDir dir;
    std::ofstream(dir.path() / "keep.txt") << "mine";
    // create must refuse a folder that already holds something.
    ToolRun r = run(KESTRIX_SIM, {"create", dir.path().string(), "--files", "10", "--backups", "1"});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(slurp(dir.path() / "keep.txt"), "mine");
    // The refusal leaves the existing file untouched and adds nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kestrix::simtest
