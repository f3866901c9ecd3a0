/*
 * Tests for BackupPath, which reads a backup's start time from the last component of its root
 * path, splits a full path into root, volume and the path within that volume, and rebuilds a root
 * from a destination identifier and a date. They also cover the messages BackupListing gives when
 * listing fails. Expected dates come from localTime, so every stamp is read as local wall-clock
 * time. The last test pins a time zone in a child process and checks those readings against the C
 * library's own conversion across daylight-saving changes.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/TMUtilError.h"

namespace kestrix {
namespace {

// Builds the expected Date through mktime, so expectations follow whatever zone the tests run in.
// Months are given 1-based and shifted to tm's 0-based tm_mon, and years are offset from 1900.
Date localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets the C library decide whether daylight saving applies at that wall-clock time; a
    // fixed 0 or 1 would shift some expectations by an hour.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BackupPath, TimestampOfRoot) {
    // The stamp must be the final component, and a trailing slash is tolerated. It must be exactly
    // YYYY-MM-DD-HHMMSS, followed by ".backup" or by nothing, and it must be a real calendar time.
    // So 30 February, month 13, hour 24, minute 60 and second 60 all give nullopt. A seven-digit
    // time, an extra suffix such as ".old" or ".inProgress", a bare ".backup" and the empty string
    // give nullopt too.
    const std::pair<std::string, std::optional<Date>> cases[] = {
        {"/Volumes/.timemachine/U/2024-03-05-091500.backup/2024-03-05-091500.backup", localTime(2024, 3, 5, 9, 15, 0)},
        {"/x/2024-03-05-091500.backup/", localTime(2024, 3, 5, 9, 15, 0)},
        {"2024-12-31-235959.backup", localTime(2024, 12, 31, 23, 59, 59)},
        {"/Volumes/Backups/Latest", std::nullopt},
        {"/x/notastamp.backup", std::nullopt},
        {"/x/.backup", std::nullopt},
        {"/x/2024-02-30-120000.backup", std::nullopt},
        {"/x/2024-13-01-120000.backup", std::nullopt},
        {"/x/2024-03-05-240000.backup", std::nullopt},
        {"/x/2024-03-05-096000.backup", std::nullopt},
        {"/x/2024-03-05-095960.backup", std::nullopt},
        {"/x/2024-03-05-096161.backup", std::nullopt},
        {"/x/2024-03-05-091500.backup.old", std::nullopt},
        {"/x/2024-03-05-0915000.backup", std::nullopt},
        {"", std::nullopt},
        // Older destinations name a backup by its bare stamp.
        {"/Volumes/Backup/Backups.backupdb/Mac/2011-07-04-120352", localTime(2011, 7, 4, 12, 3, 52)},
        {"/Volumes/Backup/Backups.backupdb/Mac/2011-07-04-120352/", localTime(2011, 7, 4, 12, 3, 52)},
        {"/Volumes/Backup/Backups.backupdb/Mac/2011-07-04-120352.inProgress", std::nullopt},
        {"/Volumes/Backup/Backups.backupdb/Mac", std::nullopt},
    };
    // Streaming the root into the failure names the failing case, which the loop would otherwise
    // report only by this line.
    for (const auto& [root, date] : cases) EXPECT_EQ(BackupPath::timestampOfRoot(root), date) << root;
}

TEST(BackupPath, SplitAgainstOneRoot) {
    // Both of the last two components of R are stamps, and the expected timestamp is the one from
    // the last.
    const std::string R = "/Volumes/.timemachine/U/2024-03-05-091500.backup/2024-03-05-091500.backup";
    auto ts = localTime(2024, 3, 5, 9, 15, 0);
    struct Case {
        std::string path;
        std::optional<BackupPath> expected;
    } cases[] = {
        {R, BackupPath{R, std::nullopt, "", ts}},
        {R + "/", BackupPath{R, std::nullopt, "", ts}},
        {R + "/Macintosh HD", BackupPath{R, "Macintosh HD", "", ts}},
        {R + "/Macintosh HD/", BackupPath{R, "Macintosh HD", "/", ts}},
        {R + "/Data/Users/a/b.txt", BackupPath{R, "Data", "/Users/a/b.txt", ts}},
        {"/elsewhere/Data/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BackupPath::split(c.path, R), c.expected) << c.path;
}

TEST(BackupPath, SplitIsACharacterPrefixTestAndLongestRootWins) {
    // The root is matched as a plain string prefix, not at a component boundary, so "/r1" matches
    // "/r1x/V/p" and leaves "x" as the volume. A root without a stamp gives a nullopt timestamp.
    EXPECT_EQ(BackupPath::split("/r1x/V/p", "/r1"), (BackupPath{"/r1", "x", "/V/p", std::nullopt}));
    const std::vector<std::string> roots{"/r1", "/r1x"};
    // Against several roots the longest match is taken, and an empty list matches nothing.
    EXPECT_EQ(BackupPath::split("/r1x/V/p", roots), (BackupPath{"/r1x", "V", "/p", std::nullopt}));
    EXPECT_EQ(BackupPath::split("/r2/V", roots), std::nullopt);
    EXPECT_EQ(BackupPath::split("/r1/V", std::vector<std::string>{}), std::nullopt);
    // Equal lengths keep their given order.
    EXPECT_EQ(BackupPath::split("/ab/V", std::vector<std::string>{"/ab", "/ab"})->root, "/ab");
}

TEST(BackupPath, ReconstructedRootDatesBack) {
    auto date = localTime(2025, 11, 2, 1, 30, 5) + std::chrono::milliseconds(700);
    // The rebuilt root places the identifier under /Volumes/.timemachine and ends in the stamp
    // twice.
    std::string root = BackupPath::reconstructRoot("UUID-1", date);
    EXPECT_NE(root.find("/Volumes/.timemachine/UUID-1/"), std::string::npos);
    auto stamp = BackupPath::formatStamp(date);
    // The suffix is the stamp, ".backup/", the stamp again and ".backup": twice the stamp's length
    // plus 15 characters, counted from the end.
    EXPECT_EQ(root.substr(root.size() - stamp.size() * 2 - 15), stamp + ".backup/" + stamp + ".backup");
    // Stamps hold whole seconds, so the 700 ms are dropped and the date reads back as its floor to
    // seconds.
    EXPECT_EQ(BackupPath::timestampOfRoot(root), std::chrono::floor<std::chrono::seconds>(date));
}

TEST(BackupListing, Messages) {
    // A null error means the listing succeeded but was empty. The Full Disk Access case gets
    // guidance on granting access, and any other tool failure is described by its exit code.
    EXPECT_EQ(BackupListing::message(nullptr),
              "No backups were found on this destination. If it's a network destination, check that it is switched "
              "on and reachable.");
    auto fda = TMUtilError::requiresFullDiskAccess({"listbackups", "-m"});
    EXPECT_EQ(BackupListing::message(&fda),
              "Listing backups needs Full Disk Access. Grant it to Kestrix in System Settings > Privacy & Security > "
              "Full Disk Access. Updating the app can reset this, so it may need granting again.");
    auto failed = TMUtilError::commandFailed(1, "", {"listbackups", "-m"});
    EXPECT_EQ(BackupListing::message(&failed), "Backups couldn't be listed: tmutil failed with exit code 1.");
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

// Stamps are local wall-clock times: around daylight-saving changes they must read back exactly
// as the C library's own conversion does, and every formatted stamp must parse to its instant.
TEST(BackupPath, StampsAgreeWithTheCLibraryAcrossDaylightSavingChanges) {
    // EXPECT_EXIT runs the body in a child process, so changing TZ and calling tzset cannot leak
    // into other tests. The child reports through its exit code, and 0 means no mismatch was
    // counted.
    EXPECT_EXIT(
        {
            ::setenv("TZ", "Europe/Berlin", 1);
            ::tzset();
            int mismatches = 0;
            // Every 20 minutes through March and October 2024 (both changes in Berlin).
            for (std::time_t start : {std::time_t{1709251200}, std::time_t{1727740800}}) {
                // One sample every 1200 s, which is 20 minutes, over 31 days from each start.
                for (std::time_t t = start; t < start + 31 * 86400; t += 1200) {
                    auto date = std::chrono::system_clock::from_time_t(t);
                    // Each instant is formatted and parsed back, and it must come back unchanged.
                    if (BackupPath::parseStamp(BackupPath::formatStamp(date)) != date) {
                        // The repeated hour in October has two instants; the first is taken.
                        std::tm tm{};
                        localtime_r(&t, &tm);
                        std::tm probe = tm;
                        probe.tm_isdst = -1;
                        // A mismatch counts only when mktime, given the instant's own local fields
                        // with daylight saving left undecided, returns that same instant. When the
                        // C library itself reads those fields as another instant, the disagreement
                        // is not counted against parseStamp.
                        if (std::mktime(&probe) == t) ++mismatches;
                    }
                }
            }
            // A skipped wall-clock time (02:30 on 31 March 2024) still names an instant.
            if (!BackupPath::parseStamp("2024-03-31-023000")) ++mismatches;
            std::exit(mismatches == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrix
