// The core's readers against what kestrix-sim writes: listing, settings, manifest, live status,
// comparisons and the permission probe, each read by the core exactly as it reads a real machine.
#include <gtest/gtest.h>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "KestrixKit/Insight/BackupHealth.h"
#include "KestrixKit/Insight/FullDiskAccessProbe.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Insight/NearestMatch.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "tests/e2e/SimWorld.h"

namespace kestrix::simtest {
namespace {

class SimulatorCoreTest : public ::testing::Test {
protected:
    // One world serves every fixture test; the system root variable is unset only while the
    // simulator builds it.
    static void SetUpTestSuite() {
        ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
        shared_ = new SimWorld();
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static const SimWorld& world() { return *shared_; }
    // The runner is built from the world's tool path, so each call runs the tool inside that
    // world.
    static TMUtilRunner runner(const SimWorld& w) { return TMUtilRunner(w.tool()); }
    static TMSettings settings(const SimWorld& w) {
        auto s = TimeMachinePreferences(TimeMachinePreferences::suiteName,
                                        PreferencesStore(w.root() + "/Library/Preferences"))
                     .read();
        // Missing settings throw, so the test stops with an error instead of dereferencing an
        // empty optional.
        if (!s) throw std::runtime_error("no settings");
        return *s;
    }

    // Applied to each test: no system root, and KESTRIX_SIM_BACKUP_SECONDS set to 0;
    // LiveStatusIsReadWhileABackupRuns raises it to 2 for its own world.
    ScopedEnv env_{{{"KESTRIX_SYSTEM_ROOT", std::nullopt}, {"KESTRIX_SIM_BACKUP_SECONDS", "0"}}};

private:
    static SimWorld* shared_;
};
SimWorld* SimulatorCoreTest::shared_ = nullptr;

TEST_F(SimulatorCoreTest, TheListingIsReadAndDatedFromItsRoots) {
    // The runner's listing must equal the lines the tool prints directly, in the same order.
    auto roots = runner(world()).backupPaths();
    EXPECT_EQ(roots, world().backups());
    TMSettings s = settings(world());
    ASSERT_EQ(s.destinations.size(), 1u);
    const TMDestination& d = s.destinations[0];
    // Snapshot dates from the settings line up index by index with the listed roots, and each
    // root's own timestamp must equal the date at its index.
    ASSERT_EQ(d.snapshotDates.size(), roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(BackupPath::timestampOfRoot(roots[i]), d.snapshotDates[i]) << roots[i];
        // A file path under each root, with a non-ASCII name, splits back into that root, the
        // volume name and the path on the volume.
        auto split = BackupPath::split(roots[i] + "/" + kVolume + "/Users/alex/Documents/Résumé.pdf", roots);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->root, roots[i]);
        EXPECT_EQ(split->volume, kVolume);
        EXPECT_EQ(split->logicalPath, "/Users/alex/Documents/Résumé.pdf");
    }
}

TEST_F(SimulatorCoreTest, SettingsAndDestinationAreRead) {
    TMSettings s = settings(world());
    EXPECT_TRUE(s.autoBackupEnabled);
    EXPECT_EQ(s.autoBackupInterval, 3600.0);
    EXPECT_FALSE(s.requiresACPower);
    EXPECT_EQ(s.skipPaths, (std::vector<std::string>{"/Users/alex/Library/Caches", "/Users/alex/Downloads/Installers"}));
    const TMDestination& d = s.destinations.at(0);
    EXPECT_EQ(d.kind, TMDestination::Kind::local);
    EXPECT_EQ(d.displayName(), "Backup Disk");
    EXPECT_EQ(d.isEncrypted, false);
    EXPECT_EQ(d.filesystemTypeName, "apfs");
    EXPECT_TRUE(d.consistencyScanDate);
    EXPECT_EQ(d.totalBytes(), 500'000'000'000);
    ASSERT_TRUE(d.destinationUUID);
    EXPECT_NE(world().backups().front().find("/Volumes/.timemachine/" + *d.destinationUUID + "/"), std::string::npos);
    // More attempts than snapshots means the history holds attempts that produced no backup.
    EXPECT_GT(d.attemptDates.size(), d.snapshotDates.size());
    EXPECT_EQ(d.latestSnapshot(), d.snapshotDates.back());

    // The history has the irregularities the health analysis looks for.
    Date now = d.snapshotDates.back() + std::chrono::hours(1);
    BackupHealth health = BackupHealth::analyze(d, now, 3600, 2.5);
    EXPECT_FALSE(health.suspectedFailedAttempts.empty());
    EXPECT_FALSE(health.gaps.empty());
    ASSERT_TRUE(health.medianInterval);
    EXPECT_NEAR(*health.medianInterval, 3600, 600);
}

TEST(SimulatorCoreWorld, ANetworkDestinationIsReadAsOne) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    SimWorld w({"--destination", "network", "--backups", "2"});
    auto s = TimeMachinePreferences(TimeMachinePreferences::suiteName, PreferencesStore(w.root() + "/Library/Preferences"))
                 .read();
    ASSERT_TRUE(s);
    const TMDestination& d = s->destinations.at(0);
    EXPECT_EQ(d.kind, TMDestination::Kind::network);
    EXPECT_EQ(d.networkURL, "smb://alex@nas.local/TimeMachine");
    EXPECT_EQ(d.isEncrypted, true);
    EXPECT_EQ(d.snapshotDates.size(), 2u);
}

TEST_F(SimulatorCoreTest, TheManifestIsReadFromTheExportOrTheMachineDirectory) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    // A separate world with the helper installed and four backups, so the exported manifest
    // exists.
    SimWorld w({"--helper", "installed", "--backups", "4"});
    const std::string exported = w.root() + "/Library/Application Support/Kestrix/backup_manifest.plist";
    auto fromExport = ManifestReader(runner(w), exported).read();
    // Without an export the reader asks the tool for the machine directory.
    auto fromDestination = ManifestReader(runner(w), w.root() + "/no-export").read();
    // Both sources must decode to the same entries.
    EXPECT_EQ(fromExport, fromDestination);

    auto roots = w.backups();
    ASSERT_EQ(fromExport.size(), roots.size());
    std::vector<std::optional<Date>> listed;
    for (const auto& r : roots) listed.push_back(BackupPath::timestampOfRoot(r));
    for (size_t i = 0; i < fromExport.size(); ++i) {
        const auto& e = fromExport[i];
        // Only the first entry is the initial backup, and each completion date equals the
        // timestamp of the root at the same index.
        EXPECT_EQ(e.isInitialBackup, i == 0);
        EXPECT_GT(e.changedCount, 0);
        EXPECT_EQ(e.completionDate, listed[i]);
        ASSERT_TRUE(e.duration());
        EXPECT_GT(*e.duration(), 0);
        // The timeline pairs a manifest entry with its listed backup within five minutes.
        auto match = NearestMatch::index(e.completionDate, listed, NearestMatch::backupTolerance,
                                         [](const std::optional<Date>& d) { return d; });
        EXPECT_EQ(match, i);
        // A root rebuilt from the manifest's completion date is the one the tool lists.
        const std::string uuid = fs::path(roots[i]).parent_path().parent_path().filename();
        // The listed root is compared after removing the world prefix and passing the rest through
        // SystemRoot::path.
        EXPECT_EQ(BackupPath::reconstructRoot(uuid, e.completionDate), SystemRoot::path(roots[i].substr(w.root().size())));
    }
}

TEST_F(SimulatorCoreTest, LiveStatusIsReadWhileABackupRuns) {
    // The shared world starts idle.
    EXPECT_EQ(runner(world()).status(), BackupStatus::idle());

    // A separate world whose backups last two seconds, so the copying phase can be seen.
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}, {"KESTRIX_SIM_BACKUP_SECONDS", "2"}});
    SimWorld w({"--backups", "3"});
    TMUtilRunner tool = runner(w);
    tool.startBackup();
    bool sawCopying = false;
    // At most 600 polls 50 ms apart, about 30 seconds; the loop ends early once Copying is seen or
    // the backup stops running.
    for (int i = 0; i < 600 && !sawCopying; ++i) {
        BackupStatus s = tool.status();
        if (!s.isRunning) break;
        EXPECT_TRUE(s.phase);
        if (s.phase == "Copying") {
            sawCopying = true;
            // In the copying phase all four counters must be present, and the copied counts must
            // not exceed the totals.
            ASSERT_TRUE(s.totalFiles && s.filesCopied && s.totalBytes && s.bytesCopied);
            EXPECT_LE(*s.filesCopied, *s.totalFiles);
            EXPECT_LE(*s.bytesCopied, *s.totalBytes);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(sawCopying);
    w.waitUntilIdle();
    EXPECT_EQ(tool.status(), BackupStatus::idle());
    // Three created backups plus the one just run give four roots.
    EXPECT_EQ(tool.backupPaths().size(), 4u);
}

TEST_F(SimulatorCoreTest, ComparisonsDecodeIntoTheRecordedChanges) {
    auto roots = world().backups();
    auto backups = world().state()["backups"];
    TMUtilRunner tool = runner(world());
    std::size_t checked = 0;
    for (size_t k = 1; k < roots.size(); ++k) {
        // Each adjacent pair is compared; the mutations stored with backup k are the ones expected
        // between backup k-1 and backup k.
        auto result = TMUtilCompare::compare(tool, roots[k - 1], roots[k], CompareOptions::tmutilDefault(), "c" + std::to_string(k));
        EXPECT_EQ(result.unrecognizedCount, 0);
        std::map<std::string, ChangeRecord> records;
        for (const auto& r : result.changes) records.emplace(r.path, r);
        for (const auto& [path, e] : netChanges(backups[k]["mutations"])) {
            // Changes that may have undone themselves are skipped, since they might not show at
            // all.
            if (e.uncertain) continue;
            auto it = records.find(path);
            ASSERT_NE(it, records.end()) << path;
            const ChangeRecord& r = it->second;
            EXPECT_EQ(r.isDirectory, e.folder) << path;
            switch (e.kind) {
                case Expected::added:
                    EXPECT_EQ(r.kind, ChangeKind::added) << path;
                    if (!e.folder) { EXPECT_EQ(r.sizeDelta, e.size) << path; }
                    break;
                case Expected::removed:
                    EXPECT_EQ(r.kind, ChangeKind::removed) << path;
                    // A removal's size delta is the negative of the removed size, for example
                    // -4096 for a 4096-byte file.
                    EXPECT_EQ(r.sizeDelta, -e.size) << path;
                    break;
                case Expected::modified: {
                    EXPECT_EQ(r.kind, ChangeKind::modified) << path;
                    // The delta is checked only when an edit supplied the older size.
                    if (e.oldSize >= 0) { EXPECT_EQ(r.sizeDelta, e.size - e.oldSize) << path; }
                    auto names = r.differenceList();
                    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), e.differences) << path;
                    // Only a size difference counts as a content change; mtime, mode or xattr
                    // alone do not.
                    EXPECT_EQ(r.isContentChange(), e.differences.count("size") > 0) << path;
                    break;
                }
            }
            ++checked;
        }
    }
    // More than ten checked changes guard against the test passing with almost nothing compared.
    EXPECT_GT(checked, 10u);

    // Against the live disk, items outside any backup keep their whole (real) path.
    auto live = TMUtilCompare::compareWithSource(tool, roots.back(), std::nullopt, "live");
    std::set<std::string> paths;
    for (const auto& r : live.changes) paths.insert(r.path);
    std::size_t pending = 0;
    for (const auto& [path, e] : netChanges(world().state()["pending"])) {
        if (e.uncertain) continue;
        ++pending;
        // Removed items exist only in the backup and appear without the world root; the others are
        // found on disk under the world root.
        EXPECT_TRUE(paths.count(e.kind == Expected::removed ? path : world().root() + path)) << path;
    }
    // At least one certain pending change must exist, or the live check would compare nothing.
    EXPECT_GT(pending, 0u);
}

TEST(SimulatorCoreWorld, MissingFullDiskAccessIsRecognised) {
    ScopedEnv env({{"KESTRIX_SYSTEM_ROOT", std::nullopt}});
    SimWorld w({"--fda", "missing", "--backups", "2"});
    const std::string probe = w.root() + FullDiskAccessProbe::canaryPath;
    // Without access, the probe reports indeterminate rather than denied.
    EXPECT_EQ(FullDiskAccessProbe::probe(probe), FDAStatus::indeterminate);
    // Listing must throw a TMUtilError of kind requiresFullDiskAccess; returning normally records
    // a failure.
    try {
        TMUtilRunner(w.tool()).backupPaths();
        ADD_FAILURE() << "listing succeeded";
    } catch (const TMUtilError& e) {
        EXPECT_EQ(e.kind(), TMUtilError::Case::requiresFullDiskAccess);
    }

    // Granting access through the simulator changes both the probe result and the listing, which
    // then returns both backups.
    ASSERT_EQ(w.sim("fda", {"granted"}).code, 0);
    EXPECT_EQ(FullDiskAccessProbe::probe(probe), FDAStatus::granted);
    EXPECT_EQ(TMUtilRunner(w.tool()).backupPaths().size(), 2u);
}

}  // namespace
}  // namespace kestrix::simtest
