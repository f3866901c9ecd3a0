/*
 * Tests FileHistoryScanner, which finds one file's versions across a list of backup roots and
 * exports a chosen version. A path is normalized and must stay inside a backup. For each root, the
 * first visible volume is either listed or taken from a caller-supplied map, and the file there is
 * probed without following links into a FileVersion. versions probes the roots in order with
 * progress and stop support, and reconcile and trace reuse earlier probes so only roots new to a
 * listing are probed. spans groups neighbouring versions by fingerprint. The export tests check
 * that a copy is made beside the destination and swapped in only on commit, so a failure or stop
 * at any point leaves the destination folder unchanged.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/Platform/FileDescriptor.h"
#include "KestrixKit/Platform/StopToken.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using std::chrono::seconds;

// Sets access and modification times on the item itself, not a link's target
// (AT_SYMLINK_NOFOLLOW), and fails the test if the call fails.
void setTimes(const fs::path& p, std::int64_t sec, long nsec = 0) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a present version under the volume Vol. backupDate and isDirectory stay at their
// defaults, so the fingerprint depends only on inode, size and mtime.
FileVersion present(std::string root, std::uint64_t inode, std::int64_t size, std::int64_t mtime) {
    FileVersion v;
    v.backupRoot = std::move(root);
    v.path = v.backupRoot + "/Vol/f";
    v.exists = true;
    v.inode = inode;
    v.size = size;
    v.modified = Date{seconds{mtime}};
    return v;
}

// exists stays false and inode, size and modified stay empty; such a version fingerprints as
// "-|-|-1.0".
FileVersion missing(std::string root) {
    FileVersion v;
    v.backupRoot = std::move(root);
    v.path = v.backupRoot + "/Vol/f";
    return v;
}

// Normalizing trims ASCII and Unicode whitespace (no-break space, line separator), collapses
// repeated slashes and "." components, and drops a trailing slash except on "/". Any ".."
// component makes the whole result empty, while names that merely contain two dots are kept.
TEST(FileHistoryScanner, NormalizeTrimsAndAddsOneLeadingSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Documents/notes.txt \n", "/Documents/notes.txt"},
        {"/Users/a/b", "/Users/a/b"},
        {"\t/x y/z\r\n", "/x y/z"},
        {"\u00a0Documents\u2028", "/Documents"},
        {"   ", ""},
        {"\n\t ", ""},
        {"", ""},
        {"//twice", "/twice"},
        {"/a/./b//c/", "/a/b/c"},
        {"/", "/"},
        // ".." would lead out of the backup's volume to files no backup holds.
        {"/../../etc/hostname", ""},
        {"Users/../..", ""},
        {"/a/..b/c..", "/a/..b/c.."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FileHistoryScanner::normalize(in), out) << in;
}

// Only names not starting with '.' are listed, files included. The order is by byte, so "Macintosh
// HD" ('M' is 0x4D) comes before "a-file" ('a' is 0x61).
TEST(FileHistoryScanner, VolumesAreTheVisibleNamesInByteOrder) {
    TempDir dir;
    dir.write("root/b Data/x", "");
    dir.write("root/Macintosh HD/x", "");
    dir.write("root/.hidden/x", "");
    dir.write("root/a-file", "");
    dir.write("dotted/.only/x", "");
    dir.write("dotted/.DS_Store", "");
    FileHistoryScanner s;
    EXPECT_EQ(s.volumes((dir / "root").string()), (std::vector<std::string>{"Macintosh HD", "a-file", "b Data"}));
    EXPECT_TRUE(s.volumes((dir / "dotted").string()).empty());
    EXPECT_TRUE(s.volumes((dir / "absent").string()).empty());
    // A missing folder and a regular file both give an empty list, not an error.
    EXPECT_TRUE(s.volumes((dir / "root/a-file").string()).empty()) << "a file cannot be listed";
}

TEST(FileHistoryScanner, ProbeDescribesTheItemItselfWithoutFollowingALink) {
    TempDir dir;
    // The root's final name carries a stamp that BackupPath::parseStamp reads, and probe takes
    // backupDate from that name; a root without one, as further down, gets none.
    const std::string root = (dir / "2024-03-05-091500.backup").string();
    auto file = dir.write("2024-03-05-091500.backup/V/file.txt", "12345");
    setTimes(file, 1700000000, 700000000);
    fs::create_directories(dir / "2024-03-05-091500.backup/V/folder");
    setTimes(dir / "2024-03-05-091500.backup/V/folder", 1600000000);
    fs::create_symlink("file.txt", dir / "2024-03-05-091500.backup/V/link");
    fs::create_symlink("nowhere-at-all", dir / "2024-03-05-091500.backup/V/dangling");

    struct stat fileStat;
    ASSERT_EQ(::lstat(file.c_str(), &fileStat), 0);
    const auto stamp = BackupPath::parseStamp("2024-03-05-091500");
    ASSERT_TRUE(stamp);

    auto f = FileHistoryScanner::probe(file.string(), root);
    EXPECT_EQ(f.backupRoot, root);
    EXPECT_EQ(f.backupDate, stamp);
    EXPECT_EQ(f.path, file.string());
    EXPECT_TRUE(f.exists);
    EXPECT_FALSE(f.isDirectory);
    EXPECT_EQ(f.size, 5);
    // The mtime was set to 1700000000 s plus 700000000 ns; probe keeps whole seconds only, so the
    // fingerprint shows 1700000000.0.
    EXPECT_EQ(f.modified, Date{seconds{1700000000}}) << "the fraction is dropped";
    EXPECT_EQ(f.inode, static_cast<std::uint64_t>(fileStat.st_ino));
    EXPECT_EQ(f.fingerprint(), std::to_string(fileStat.st_ino) + "|5|1700000000.0");

    auto d = FileHistoryScanner::probe((dir / "2024-03-05-091500.backup/V/folder").string(), root);
    EXPECT_TRUE(d.exists);
    EXPECT_TRUE(d.isDirectory);
    // A folder has no size, and the fingerprint writes "-" in its place.
    EXPECT_FALSE(d.size);
    EXPECT_EQ(d.modified, Date{seconds{1600000000}});
    EXPECT_EQ(d.fingerprint(), std::to_string(*d.inode) + "|-|1600000000.0");

    // Both links, including the dangling one, exist as themselves. Their size is the length of the
    // target text ("file.txt" gives 8), and their inode differs from the file's.
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        auto l = FileHistoryScanner::probe((dir / "2024-03-05-091500.backup/V" / name).string(), root);
        EXPECT_TRUE(l.exists);
        EXPECT_FALSE(l.isDirectory);
        EXPECT_EQ(l.size, static_cast<std::int64_t>(fs::read_symlink(dir / "2024-03-05-091500.backup/V" / name).string().size()));
        EXPECT_NE(l.inode, static_cast<std::uint64_t>(fileStat.st_ino));
    }

    auto m = FileHistoryScanner::probe((dir / "2024-03-05-091500.backup/V/gone").string(), "/elsewhere/Latest");
    // A missing item leaves the three optionals empty and both trailing flags false, so absent is
    // not reported as unreadable. The root without a stamp gives no backupDate.
    EXPECT_EQ(m, (FileVersion{"/elsewhere/Latest", std::nullopt, (dir / "2024-03-05-091500.backup/V/gone").string(), false,
                              std::nullopt, std::nullopt, std::nullopt, false, false}));
    EXPECT_EQ(m.fingerprint(), "-|-|-1.0");
    // A path through a file is unreadable, which counts as missing too.
    EXPECT_FALSE(FileHistoryScanner::probe(file.string() + "/below", root).exists);
}

// The fingerprint is inode|size|time. A missing part is "-", except the time, which becomes -1.0.
// The time is in seconds as the shortest exact decimal with at least one digit after the point: 1
// s + 250 ms gives 1.25, and 0 gives 0.0.
TEST(FileHistoryScanner, FingerprintWritesTheTimeAsItsShortestExactDecimal) {
    struct Case {
        std::optional<std::uint64_t> inode;
        std::optional<std::int64_t> size;
        std::optional<Date> modified;
        std::string expected;
    };
    using namespace std::chrono;
    const Case cases[] = {
        {12, 34, Date{seconds{1700000000}}, "12|34|1700000000.0"},
        {0, 0, Date{seconds{0}}, "0|0|0.0"},
        {std::nullopt, 7, Date{seconds{-5}}, "-|7|-5.0"},
        {18446744073709551615ull, std::nullopt, std::nullopt, "18446744073709551615|-|-1.0"},
        {1, -1, Date{seconds{1700000000} + milliseconds{500}}, "1|-1|1700000000.5"},
        {1, 2, Date{seconds{1} + milliseconds{250}}, "1|2|1.25"},
    };
    for (const auto& c : cases) {
        FileVersion v;
        v.inode = c.inode;
        v.size = c.size;
        v.modified = c.modified;
        EXPECT_EQ(v.fingerprint(), c.expected);
    }
}

TEST(FileHistoryScanner, VersionsProbeEachBackupInOrderUnderItsFirstVolume) {
    TempDir dir;
    auto root = [&](int i) { return (dir / ("b" + std::to_string(i))).string(); };
    dir.write("b1/Vol/Docs/n.txt", "one");
    dir.write("b1/Zeta/Docs/n.txt", "not this volume");
    // b2 has a volume but no file, so it yields a missing version. b3 holds only hidden names, so
    // it has no volume and yields nothing.
    dir.write("b2/Vol/other", "");              // the file is missing here
    dir.write("b3/.hidden/Docs/n.txt", "x");    // only hidden names: skipped
    // Alpha sorts before Vol, so Alpha is b4's first volume. b4's version is missing although Vol
    // holds the file.
    fs::create_directories(dir / "b4/Alpha");   // first volume lacks the file
    dir.write("b4/Vol/Docs/n.txt", "four");
    dir.write("b5/Vol/Docs/n.txt", "five!");
    setTimes(dir / "b1/Vol/Docs/n.txt", 1700000001);
    setTimes(dir / "b5/Vol/Docs/n.txt", 1700000005, 900000000);
    // b6 does not exist; like b3 it yields no version but still counts in progress.
    std::vector<std::string> roots{root(1), root(2), root(3), root(4), root(5), root(6)};  // b6 does not exist

    std::vector<std::pair<int, int>> calls;
    auto result = FileHistoryScanner().versions("/Docs/n.txt", std::nullopt, roots,
                                     [&](int position, int total) { calls.emplace_back(position, total); });
    // Progress is 1-based, runs over every root including the skipped ones, and reports the full
    // count as the total.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    // A negative size means a missing version. Otherwise the expected mtime is 1700000000 + i: b1
    // was set to ...001 exactly, and b5 to ...005.9, which probe cuts to ...005.
    auto expected = [&](int i, const std::string& volume, std::int64_t size = -1) {
        FileVersion v;
        v.backupRoot = root(i);
        v.path = root(i) + "/" + volume + "/Docs/n.txt";
        if (size < 0) return v;
        struct stat st;
        EXPECT_EQ(::lstat(v.path.c_str(), &st), 0);
        v.exists = true;
        v.size = size;
        v.modified = Date{seconds{1700000000 + i}};
        v.inode = st.st_ino;
        return v;
    };
    EXPECT_EQ(result, (std::vector<FileVersion>{expected(1, "Vol", 3), expected(2, "Vol"), expected(4, "Alpha"),
                                                expected(5, "Vol", 5)}));

    // A given volume is used as it stands, even a hidden one that listing would never offer.
    auto explicitVolume = FileHistoryScanner().versions("/Docs/n.txt", ".hidden", {root(3), root(1)});
    ASSERT_EQ(explicitVolume.size(), 2u);
    EXPECT_TRUE(explicitVolume[0].exists);
    EXPECT_EQ(explicitVolume[0].path, root(3) + "/.hidden/Docs/n.txt");
    EXPECT_FALSE(explicitVolume[1].exists);

    // No roots means no versions and, by extension, nothing to probe.
    EXPECT_TRUE(FileHistoryScanner().versions("/Docs/n.txt", std::nullopt, {}).empty());
}

// A backup's first volume, once listed, is remembered by the caller and given back: roots with a
// known volume are probed there without being listed, the others as without any.
TEST(FileHistoryScanner, KnownVolumesAreProbedWithoutListingAndTheRestAsListed) {
    TempDir dir;
    auto root = [&](int i) { return (dir / ("b" + std::to_string(i))).string(); };
    dir.write("b1/Vol/Docs/n.txt", "one");
    dir.write("b1/Zeta/Docs/n.txt", "zeta");
    dir.write("b2/Vol/Docs/n.txt", "two");
    dir.write("b3/.hidden/Docs/n.txt", "x");   // no volume: skipped
    dir.write("b4/Alpha/Docs/n.txt", "four");
    const std::vector<std::string> roots{root(1), root(2), root(3), root(4)};
    const FileHistoryScanner scanner;

    // Roots with no visible volume (b3) are left out of the map rather than mapped to an empty
    // name.
    const auto listed = scanner.firstVolumes(roots);
    EXPECT_EQ(listed, (FileHistoryScanner::Volumes{{root(1), "Vol"}, {root(2), "Vol"}, {root(4), "Alpha"}}));
    const auto plain = scanner.versions("/Docs/n.txt", std::nullopt, roots);
    // Passing the listed map or an empty one must give exactly what listing each root gives.
    EXPECT_EQ(scanner.versions("/Docs/n.txt", roots, listed), plain);
    EXPECT_EQ(scanner.versions("/Docs/n.txt", roots, {}), plain);
    // volumeOf recovers the volume as the first path component below the version's root.
    for (const auto& v : plain) EXPECT_EQ(FileHistoryScanner::volumeOf(v), listed.at(v.backupRoot));

    // Taken as given: b1's "Zeta" is not its first volume, and a listing would never pick it.
    std::vector<std::pair<int, int>> calls;
    // Zeta is taken for b1 as given. ".." is not a plain name, so b3 is listed instead and, having
    // no volume, is skipped.
    const auto known = scanner.versions("/Docs/n.txt", roots, {{root(1), "Zeta"}, {root(3), ".."}},
                                        [&](int position, int total) { calls.emplace_back(position, total); });
    // The skipped root still reports progress, so the positions run 1 to 4.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    ASSERT_EQ(known.size(), 3u) << "a volume that is no plain name is listed instead: b3 has none";
    EXPECT_EQ(known[0].path, root(1) + "/Zeta/Docs/n.txt");
    EXPECT_EQ(known[0].size, 4);
    EXPECT_EQ(known[1], plain[1]);
    EXPECT_EQ(known[2], plain[2]);

    // A path that normalizing would change is not probed at all, and the result is empty.
    EXPECT_TRUE(scanner.versions("Docs/../n.txt", roots, listed).empty()) << "only normalised paths are probed";
    StopSource stopped;
    stopped.request_stop();
    // A stop requested before listing returns an empty map.
    EXPECT_TRUE(scanner.firstVolumes(roots, stopped.get_token()).empty());

    FileVersion outside;
    outside.backupRoot = root(1);
    outside.path = root(2) + "/Vol/Docs/n.txt";
    // The path is under b2 while the root is b1, so the version names no volume.
    EXPECT_EQ(FileHistoryScanner::volumeOf(outside), "") << "a path outside its root names no volume";
}

// A trace brought up to date with a newer listing probes only the backups new to it, and its
// progress reads as positions in the new listing, so the re-check counts as the whole trace does.
TEST(FileHistoryScanner, ReconcileProbesOnlyNewBackupsCountingInTheNewListing) {
    TempDir dir;
    auto root = [&](int i) { return (dir / ("b" + std::to_string(i))).string(); };
    for (int i = 1; i <= 6; ++i) dir.write("b" + std::to_string(i) + "/V/f", std::string(static_cast<std::size_t>(i), 'x'));
    const FileHistoryScanner scanner;
    const std::vector<std::string> guessed{root(1), root(2), root(3)};
    const auto probes = scanner.versions("/f", std::nullopt, guessed);
    // Backups never change once made: a backup already probed is not probed again.
    dir.write("b2/V/f", "changed after the first trace");

    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::vector<std::pair<int, int>> progress;
    };
    // Progress positions are 1-based indices in the new listing of roots missing from guessed. For
    // example, root(6) stands second of three, giving {2, 3}; an identical listing makes no calls
    // at all.
    const Case cases[] = {
        {"the same listing", guessed, {}},
        {"two new at the end", {root(1), root(2), root(3), root(4), root(5)}, {{4, 5}, {5, 5}}},
        {"one gone, one new between", {root(1), root(6), root(3)}, {{2, 3}}},
        {"only new ones", {root(4), root(5)}, {{1, 2}, {2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> calls;
        const auto result = scanner.reconcile("/f", guessed, probes, c.listed, {},
                                              [&](int position, int total) { calls.emplace_back(position, total); });
        EXPECT_EQ(calls, c.progress);
        // The result follows the new listing's order and length. Probes for roots no longer listed
        // (root(2) in the third case) are dropped.
        ASSERT_EQ(result.size(), c.listed.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i].backupRoot, c.listed[i]);
            const auto kept = std::find_if(probes.begin(), probes.end(),
                                           [&](const FileVersion& v) { return v.backupRoot == c.listed[i]; });
            // A guessed root keeps its earlier probe; a new root is probed afresh under its listed
            // volume V.
            EXPECT_EQ(result[i], kept != probes.end() ? *kept : FileHistoryScanner::probe(c.listed[i] + "/V/f", c.listed[i]));
        }
    }
}

// A trace lists the backups and probes each; with the listing of a trace before it probes those
// while the listing runs, and the answer is what probing the new listing alone gives.
TEST(FileHistoryScanner, TraceAnswersForTheListingWhateverWasGuessed) {
    TempDir dir;
    auto root = [&](int i) { return (dir / ("b" + std::to_string(i))).string(); };
    for (int i = 1; i <= 4; ++i) dir.write("b" + std::to_string(i) + "/V/f", std::string(static_cast<std::size_t>(i), 'x'));
    const FileHistoryScanner scanner;
    struct Case {
        const char* name;
        std::vector<std::string> guessed;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"nothing guessed", {}, {root(1), root(2), root(3)}},
        {"guessed right", {root(1), root(2)}, {root(1), root(2)}},
        {"one gone, two new", {root(1), root(2)}, {root(2), root(3), root(4)}},
        {"nothing listed", {root(1)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listing function gets a StopToken; the guessed roots are probed while it runs. An
        // empty map of known volumes means each root is listed.
        const auto trace = scanner.trace("/f", [&](StopToken) { return c.listed; }, c.guessed, {});
        EXPECT_EQ(trace.backups, c.listed);
        // Whatever was guessed, the probes equal those of the new listing alone, and an empty
        // listing gives no probes.
        EXPECT_EQ(trace.probes, c.listed.empty() ? std::vector<FileVersion>{}
                                                 : scanner.versions("/f", std::nullopt, c.listed));
    }
    // The listing's failure reaches the caller, after the guessed backups were probed.
    EXPECT_THROW(scanner.trace("/f", [](StopToken) -> std::vector<std::string> { throw Error("no listing"); },
                               {root(1)}, {}),
                 Error);
}

TEST(FileHistoryScanner, AStopRequestReturnsTheProbesMadeSoFar) {
    TempDir dir;
    std::vector<std::string> roots;
    for (int i = 0; i < 5; ++i) {
        dir.write("b" + std::to_string(i) + "/V/f", "x");
        roots.push_back((dir / ("b" + std::to_string(i))).string());
    }
    // With stopAt 5 the stop lands on the last root, so all five are probed and the stop changes
    // nothing.
    for (int stopAt : {1, 2, 5}) {
        SCOPED_TRACE(stopAt);
        StopSource source;
        std::vector<int> positions;
        auto result = FileHistoryScanner().versions("/f", std::nullopt, roots,
                                         [&](int position, int) {
                                             positions.push_back(position);
                                             // The stop is requested from inside the progress call
                                             // for position stopAt.
                                             if (position == stopAt) source.request_stop();
                                         },
                                         source.get_token());
        // The backup whose progress call saw the request is still probed; the next one is not.
        EXPECT_EQ(result.size(), static_cast<std::size_t>(stopAt));
        EXPECT_EQ(positions.size(), static_cast<std::size_t>(stopAt));
        for (const auto& v : result) EXPECT_TRUE(v.exists);
    }
    // A stop requested before the call prevents even the first progress call and returns an empty
    // list.
    StopSource stopped;
    stopped.request_stop();
    int calls = 0;
    EXPECT_TRUE(FileHistoryScanner().versions("/f", std::nullopt, roots, [&](int, int) { ++calls; }, stopped.get_token()).empty());
    EXPECT_EQ(calls, 0);
}

TEST(FileHistoryScanner, SpansGroupNeighboursWithTheSameFingerprint) {
    struct Case {
        const char* name;
        std::vector<FileVersion> versions;
        std::vector<std::vector<std::string>> expected;  // the roots of each span
    };
    // The a versions share inode 10, size 5 and mtime 100; the b versions differ in all three.
    const FileVersion a1 = present("1", 10, 5, 100), a2 = present("2", 10, 5, 100), a3 = present("3", 10, 5, 100);
    const FileVersion b4 = present("4", 11, 6, 200), b5 = present("5", 11, 6, 200);
    // Only neighbouring present versions are compared. A missing backup is skipped without ending
    // the span, and a fingerprint that returns after another one starts a new span. Roots and
    // paths are not part of the fingerprint.
    const Case cases[] = {
        {"two versions", {a1, a2, a3, b4, b5}, {{"1", "2", "3"}, {"4", "5"}}},
        {"a missing backup neither ends nor extends",
         {a1, a2, missing("3"), present("4", 10, 5, 100), present("5", 10, 5, 100)},
         {{"1", "2", "4", "5"}}},
        {"a returning version starts a new span", {a1, b4, present("6", 10, 5, 100)}, {{"1"}, {"4"}, {"6"}}},
        {"empty", {}, {}},
        {"only missing", {missing("1"), missing("2")}, {}},
        {"size alone tells versions apart", {a1, present("2", 10, 6, 100)}, {{"1"}, {"2"}}},
        {"time alone tells versions apart", {a1, present("2", 10, 5, 101)}, {{"1"}, {"2"}}},
        {"roots and paths do not", {a1, [&] { auto v = present("2", 10, 5, 100); v.path = "/other"; return v; }()},
         {{"1", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spans = FileHistoryScanner::spans(c.versions);
        ASSERT_EQ(spans.size(), c.expected.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            std::vector<std::string> roots;
            for (const auto& v : spans[i].backups) roots.push_back(v.backupRoot);
            EXPECT_EQ(roots, c.expected[i]);
            // The span's version is its last backup, and its id is that backup's root; for the
            // span of roots 1, 2, 3 the id is "3" and the count is 3.
            EXPECT_EQ(spans[i].version, spans[i].backups.back()) << "the latest probe represents the span";
            EXPECT_EQ(spans[i].id(), c.expected[i].back());
            EXPECT_EQ(spans[i].backupCount(), c.expected[i].size());
        }
    }
}

TEST(FileHistoryScanner, SpanDatesComeFromItsFirstAndLastBackups) {
    FileVersion first = present("1", 1, 1, 1), last = present("2", 1, 1, 1);
    first.backupDate = Date{seconds{1000}};
    last.backupDate = Date{seconds{2000}};
    // firstSeen and lastSeen read backupDate from the first and last backups only.
    FileVersionSpan span{last, {first, last}};
    EXPECT_EQ(span.firstSeen(), Date{seconds{1000}});
    EXPECT_EQ(span.lastSeen(), Date{seconds{2000}});
    span.backups.back().backupDate.reset();
    // Without a date on the last backup, lastSeen is empty and does not fall back to an earlier
    // backup.
    EXPECT_FALSE(span.lastSeen());
    // An empty span has neither date.
    EXPECT_FALSE(FileVersionSpan{}.firstSeen());
    EXPECT_FALSE(FileVersionSpan{}.lastSeen());
}

// Each of the eight variants changes a single field. Every change must break both equality and the
// hash, so no field may be left out of either.
TEST(FileHistoryScanner, EqualityAndHashCoverEveryField) {
    FileVersion base = present("r", 1, 2, 3);
    base.backupDate = Date{seconds{9}};
    std::vector<FileVersion> variants(8, base);
    variants[0].backupRoot = "other";
    variants[1].backupDate.reset();
    variants[2].path = "/p";
    variants[3].exists = false;
    variants[4].size = 99;
    variants[5].modified = Date{seconds{4}};
    variants[6].inode = 7;
    variants[7].isDirectory = true;
    std::hash<FileVersion> hash;
    EXPECT_EQ(hash(base), hash(FileVersion(base)));
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        EXPECT_NE(hash(variants[i]), hash(base)) << i;
    }
}

TEST(FileHistoryScanner, ExportCopiesTheItemAndReplacesTheDestination) {
    TempDir dir;
    auto file = dir.write("b/V/notes.txt", "old words");
    // The mtime and 0640 mode are set so the copy can be checked below for keeping both.
    setTimes(file, 1500000000);
    ::chmod(file.c_str(), 0640);
    dir.write("b/V/folder/inner/deep.txt", "deep");
    dir.write("b/V/folder/top.txt", "top");
    fs::create_symlink("top.txt", dir / "b/V/folder/link");
    setTimes(dir / "b/V/folder/inner", 1400000000);
    const std::string root = (dir / "b").string();

    struct Case {
        const char* name;
        fs::path source;
        std::function<void(const fs::path&)> before;  // plants what the destination holds
    };
    // The destinations cover a new name, an existing file, an existing folder that holds a file,
    // and a dangling link. Export replaces each one whole, whatever kind it was.
    const Case cases[] = {
        {"file to a new place", file, [](const fs::path&) {}},
        {"file over a file", file, [&](const fs::path& p) { dir.write(p.lexically_relative(dir.path()).string(), "current"); }},
        {"file over a folder", file, [&](const fs::path& p) { dir.write((p.lexically_relative(dir.path()) / "x").string(), "x"); }},
        {"folder over a link", dir / "b/V/folder", [](const fs::path& p) { fs::create_symlink("/nonexistent", p); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dest = dir / ("out" + std::to_string(n++)) / "exported";
        fs::create_directories(dest.parent_path());
        c.before(dest);
        FileHistoryScanner::exportVersion(FileHistoryScanner::probe(c.source.string(), root), dest.string());
        if (fs::is_regular_file(c.source)) {
            // symlink_status checks the destination itself, so a link left in its place would fail
            // here.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
            EXPECT_EQ(slurp(dest), "old words");
            EXPECT_EQ(FileHistoryScanner::probe(dest.string(), root).modified, Date{seconds{1500000000}});
            EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        } else {
            ASSERT_TRUE(fs::is_directory(fs::symlink_status(dest)));
            EXPECT_EQ(slurp(dest / "top.txt"), "top");
            EXPECT_EQ(slurp(dest / "inner/deep.txt"), "deep");
            // A link inside the folder is copied as a link with the same target text, not as the
            // file it points to.
            ASSERT_TRUE(fs::is_symlink(dest / "link"));
            EXPECT_EQ(fs::read_symlink(dest / "link"), "top.txt");
            // The inner folder keeps its mtime, which only holds if times are set after its
            // contents are written.
            EXPECT_EQ(FileHistoryScanner::probe((dest / "inner").string(), root).modified, Date{seconds{1400000000}});
        }
    }
    EXPECT_EQ(slurp(file), "old words") << "the backup is only read";
}

TEST(FileHistoryScanner, ExportFailsBeforeTouchingAnythingWhenItCannotSucceed) {
    TempDir dir;
    auto file = dir.write("b/V/notes.txt", "in the backup");
    auto existing = dir.write("out/dest.txt", "keep me");
    const std::string root = (dir / "b").string();

    // A missing version.
    auto gone = FileHistoryScanner::probe((dir / "b/V/gone.txt").string(), root);
    // A missing version is refused with ENOENT and a message naming the missing path; the existing
    // destination is left as it was.
    try {
        FileHistoryScanner::exportVersion(gone, existing.string());
        ADD_FAILURE() << "exported a missing version";
    } catch (const FileExportError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("gone.txt"), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(existing), "keep me");

    // Destinations that are, or hold, the item: replacing them would delete it.
    auto version = FileHistoryScanner::probe(file.string(), root);
    auto folder = FileHistoryScanner::probe((dir / "b/V").string(), root);
    // Each destination is, or holds, the item: the file itself, the same file spelled through
    // "..", an ancestor, the parent folder with a trailing slash (read as "into b/V", which would
    // make the target the file itself), and a folder inside the exported folder.
    const std::pair<FileVersion, fs::path> overlapping[] = {
        {version, file},
        {version, dir / "b/V/../V/notes.txt"},
        {version, dir / "b"},
        {version, dir / "b/V/"},
        {folder, dir / "b/V/inside"},
    };
    for (const auto& [v, dest] : overlapping) {
        SCOPED_TRACE(dest.string());
        EXPECT_THROW(FileHistoryScanner::exportVersion(v, dest.string()), FileExportError);
        EXPECT_EQ(slurp(file), "in the backup");
        // Nothing may have been created inside the source folder either.
        EXPECT_FALSE(fs::exists(dir / "b/V/inside"));
    }

    // A destination folder that does not exist is the copy's failure.
    EXPECT_THROW(FileHistoryScanner::exportVersion(version, (dir / "no/such/dir/x").string()), FileExportError);
}

// Names of what a folder holds, hidden ones too.
std::set<std::string> namesIn(const fs::path& folder) {
    // directory_iterator lists hidden names but skips "." and "..", and throws if the folder is
    // missing.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// ".", "..", "DIR/" and "DIR/." name a folder to export into, as cp reads them; the folder and
// what else it holds stay.
TEST(FileHistoryScanner, ExportIntoAFolderKeepsTheFolder) {
    TempDir dir;
    const auto file = dir.write("b/V/notes.txt", "in the backup");
    const auto version = FileHistoryScanner::probe(file.string(), (dir / "b").string());
    // The working folder is saved because a relative destination is resolved against it and each
    // case changes it. It is restored before any check can fail.
    const fs::path home = fs::current_path();
    struct Case {
        const char* destination;
        const char* workingFolder;  // relative to the temporary folder
        const char* into;
        std::size_t names;  // what the folder holds afterwards
    };
    // The counts, traced: "." in out/a holds other.txt and notes.txt, giving 2. ".." from
    // out/b/inner adds the inner folder, giving 3.
    const Case cases[] = {
        {".", "out/a", "out/a", 2},
        {"..", "out/b/inner", "out/b", 3},
        {"DIR/", "out/c", "out/c/DIR", 2},
        {"DIR/.", "out/d", "out/d/DIR", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        dir.write(std::string(c.into) + "/other.txt", "other");
        fs::create_directories(dir / c.workingFolder);
        fs::current_path(dir / c.workingFolder);
        std::string written;
        EXPECT_NO_THROW(written = FileHistoryScanner::exportVersion(version, c.destination));
        fs::current_path(home);
        // The returned path is the file written inside the folder, named after the source file.
        EXPECT_EQ(fs::path(written).filename(), "notes.txt");
        EXPECT_EQ(slurp(dir / c.into / "notes.txt"), "in the backup");
        EXPECT_EQ(slurp(dir / c.into / "other.txt"), "other");
        EXPECT_EQ(namesIn(dir / c.into).size(), c.names);
    }
    // Into a place that is not a folder: nothing is touched.
    const auto plain = dir.write("out/plain", "plain");
    // A trailing slash on a plain file, or on a folder that does not exist, is refused before
    // anything is written.
    EXPECT_THROW(FileHistoryScanner::exportVersion(version, plain.string() + "/"), FileExportError);
    EXPECT_THROW(FileHistoryScanner::exportVersion(version, (dir / "out/missing/").string()), FileExportError);
    EXPECT_EQ(slurp(plain), "plain");
}

// A stopped export throws Cancelled and leaves the destination folder exactly as it was: stopped
// before it began, and stopped while a large file is half copied.
TEST(FileHistoryScanner, AStoppedExportLeavesTheDestinationAsItWas) {
    TempDir dir;
    dir.write("b/V/folder/a.txt", "a");
    const auto big = dir.path() / "b/V/big.bin";
    {
        // Sparse: large to copy, nothing on disk.
        FileDescriptor fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_GE(fd.get(), 0);
        // ftruncate to 1 << 30 bytes makes a 1 GiB file without writing data. Copying it takes
        // long enough for the stop to arrive midway.
        ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 30), 0);
    }
    const std::string root = (dir / "b").string();
    const auto existing = dir.write("out/dest", "keep me");
    const auto before = namesIn(existing.parent_path());

    struct Case {
        const char* name;
        fs::path source;
        bool midway;  // stop once the copy has begun, else before the call
    };
    const Case cases[] = {
        {"folder, stopped before", dir / "b/V/folder", false},
        {"file, stopped before", big, false},
        {"file, stopped midway", big, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopSource stop;
        // In the non-midway cases the stop is requested before export starts, so the watcher below
        // exits at once.
        if (!c.midway) stop.request_stop();
        // Stops as soon as a partial copy shows up beside the destination.
        JThread watcher([&](StopToken done) {
            while (c.midway && !done.stop_requested()) {
                std::error_code ec;
                for (fs::directory_iterator it(existing.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
                    std::error_code sizeError;
                    if (fs::file_size(it->path() / "item", sizeError) > 0 && !sizeError) {
                        stop.request_stop();
                        return;
                    }
                }
            }
        });
        EXPECT_THROW(FileHistoryScanner::exportVersion(FileHistoryScanner::probe(c.source.string(), root), existing.string(),
                                                       stop.get_token()),
                     Cancelled);
        // The watcher is stopped and joined before the checks, whether or not it fired.
        watcher.request_stop();
        watcher.join();
        EXPECT_TRUE(stop.stop_requested());
        EXPECT_EQ(slurp(existing), "keep me");
        // The same set of names as before means no temporary copy was left beside the destination.
        EXPECT_EQ(namesIn(existing.parent_path()), before);
    }
}

// A stop that comes once the copy is complete, just before the swap, still leaves the destination
// as it was, with nothing beside it.
TEST(FileHistoryScanner, AStopBeforeTheSwapLeavesTheDestinationAsItWas) {
    TempDir dir;
    const auto file = dir.write("b/V/notes.txt", "in the backup");
    dir.write("b/V/folder/a.txt", "a");
    const std::string root = (dir / "b").string();
    const auto existing = dir.write("out/dest", "keep me");
    const auto before = namesIn(existing.parent_path());
    for (const fs::path& source : {file, dir / "b/V/folder"}) {
        SCOPED_TRACE(source.string());
        // prepareExport makes the full copy beside the destination but leaves the destination
        // untouched.
        auto prepared = FileHistoryScanner::prepareExport(FileHistoryScanner::probe(source.string(), root), existing.string());
        EXPECT_NE(namesIn(existing.parent_path()), before) << "the copy lies beside the destination";
        StopSource stop;
        stop.request_stop();
        // commit checks the stop before the swap, throws Cancelled and removes the prepared copy.
        EXPECT_THROW(prepared.commit(stop.get_token()), Cancelled);
        EXPECT_EQ(slurp(existing), "keep me");
        EXPECT_EQ(namesIn(existing.parent_path()), before);
    }
    // Committed, the copy takes the destination's place and nothing else stays.
    auto prepared = FileHistoryScanner::prepareExport(FileHistoryScanner::probe(file.string(), root), existing.string());
    // Without a stop, commit swaps the copy in and returns the destination path.
    EXPECT_EQ(prepared.commit(), existing.string());
    EXPECT_EQ(slurp(existing), "in the backup");
    EXPECT_EQ(namesIn(existing.parent_path()), before);
}

// A copy that fails half-way leaves the destination exactly as it was, nothing beside it, and a
// message that names the file concerned.
TEST(FileHistoryScanner, AFailedExportLeavesTheDestinationAsItWas) {
    TempDir dir;
    dir.write("b/V/folder/a.txt", "a");
    // A FIFO cannot be copied as a file, so the folder copy fails partway, after a.txt may already
    // be copied.
    ASSERT_EQ(::mkfifo((dir / "b/V/folder/pipe").c_str(), 0600), 0);
    const auto big = dir.write("b/V/big.txt", std::string(64 * 1024, 'x'));
    const std::string root = (dir / "b").string();
    const auto existingFile = dir.write("out/file/dest", "keep me");
    dir.write("out/folder/dest/kept.txt", "keep me too");

    for (const fs::path& dest : {dir / "out/file/dest", dir / "out/folder/dest"}) {
        SCOPED_TRACE(dest.string());
        const auto before = namesIn(dest.parent_path());
        try {
            FileHistoryScanner::exportVersion(FileHistoryScanner::probe((dir / "b/V/folder").string(), root), dest.string());
            ADD_FAILURE() << "a folder holding a FIFO was exported";
        } catch (const FileExportError& e) {
            // The message names the source entry that failed, not a temporary path.
            EXPECT_NE(std::string(e.what()).find("b/V/folder/pipe"), std::string::npos) << e.what();
        }
        EXPECT_EQ(namesIn(dest.parent_path()), before);
    }
    EXPECT_EQ(slurp(existingFile), "keep me");
    EXPECT_EQ(slurp(dir / "out/folder/dest/kept.txt"), "keep me too");

    // A write that fails (here: a file size limit, as a full disk would) names the destination,
    // not the temporary copy.
    struct sigaction ignore {}, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{}, old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    limit = old;
    // The soft limit of 1024 bytes is below the 64 KiB source, so the write fails partway. The old
    // limit and signal action are restored after the attempt.
    limit.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        FileHistoryScanner::exportVersion(FileHistoryScanner::probe(big.string(), root), existingFile.string());
        ADD_FAILURE() << "wrote past the limit";
    } catch (const FileExportError& e) {
        EXPECT_EQ(e.code(), EFBIG);
        // The message must start with the destination path followed by ": ".
        EXPECT_EQ(std::string(e.what()).rfind(existingFile.string() + ": ", 0), 0u) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(slurp(existingFile), "keep me");
    // Only dest remains in its folder, so the partly written copy was removed.
    EXPECT_EQ(namesIn(existingFile.parent_path()), std::set<std::string>{"dest"});
}

// Two dots never lead out of a backup, whether they come in the path or in the explicit volume:
// each such call returns no version.
TEST(FileHistoryScanner, VersionsStayInsideTheBackups) {
    TempDir dir;
    dir.write("b/1/V/f", "f");
    dir.write("outside", "live");
    const std::vector<std::string> roots{(dir / "b/1").string()};
    EXPECT_EQ(FileHistoryScanner().versions("/f", std::nullopt, roots).size(), 1u);
    EXPECT_TRUE(FileHistoryScanner().versions("/../../outside", std::nullopt, roots).empty());
    EXPECT_TRUE(FileHistoryScanner().versions("/outside", std::string(".."), roots).empty());
    EXPECT_TRUE(FileHistoryScanner().versions("/outside", std::string("V/../.."), roots).empty());
}

// Only an absent item says the backup lacks it; a probe that failed otherwise says nothing.
TEST(FileHistoryScanner, ProbeTellsAnAbsentItemFromAnUnreadableOne) {
    TempDir dir;
    const fs::path file = dir.write("V/file", "x");
    // The link loop points at itself, so looking up anything below it fails with a loop error, not
    // as absent.
    fs::create_symlink("loop", dir / "V/loop");
    struct Case {
        const char* name;
        std::string path;
        bool exists;
        bool unreadable;
    };
    // A missing name or a path through a file counts as absent. A looping link, or a 300-character
    // name too long for a single component, counts as unreadable, and in both cases exists is
    // false.
    const std::vector<Case> cases = {
        {"present", file.string(), true, false},
        {"absent", (dir / "V/gone").string(), false, false},
        {"below a file", file.string() + "/below", false, false},
        {"below a link that loops", (dir / "V/loop/below").string(), false, true},
        {"a name too long to look up", (dir / "V").string() + "/" + std::string(300, 'n'), false, true},
    };
    for (const auto& c : cases) {
        const FileVersion v = FileHistoryScanner::probe(c.path, dir.str());
        EXPECT_EQ(v.exists, c.exists) << c.name;
        EXPECT_EQ(v.unreadable, c.unreadable) << c.name;
    }
}

}  // namespace
}  // namespace kestrix
