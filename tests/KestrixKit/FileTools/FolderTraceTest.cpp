#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KestrixKit/Error.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/FileTools/FolderTrace.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

FolderEntry file(std::string name, std::uint64_t inode, std::int64_t size = 1, std::int64_t modified = 5) {
    return {std::move(name), false, size, modified, inode};
}
FolderEntry folder(std::string name, std::int64_t modified, std::uint64_t inode = 1) {
    return {std::move(name), true, 0, modified, inode};
}

TEST(FolderTrace, CompareChildrenCountsByName) {
    struct Case {
        const char* name;
        std::vector<FolderEntry> before, after;
        ChildChanges expected;
    };
    const std::vector<Case> cases = {
        {"both empty", {}, {}, {}},
        {"all added", {}, {file("a", 1), file("b", 2)}, {2, 0, 0}},
        {"all removed", {file("a", 1), file("b", 2)}, {}, {0, 0, 2}},
        {"same files", {file("a", 1), file("b", 2)}, {file("a", 1), file("b", 2)}, {}},
        {"new inode", {file("a", 1)}, {file("a", 9)}, {0, 1, 0}},
        {"new size", {file("a", 1, 10)}, {file("a", 1, 11)}, {0, 1, 0}},
        {"new time", {file("a", 1, 10, 5)}, {file("a", 1, 10, 6)}, {0, 1, 0}},
        {"file became folder", {file("a", 1)}, {folder("a", 5)}, {0, 1, 0}},
        // A folder is made anew in each backup: its inode alone is no change.
        {"folder with a new inode", {folder("d", 5, 1)}, {folder("d", 5, 2)}, {}},
        {"folder with a new time", {folder("d", 5)}, {folder("d", 6)}, {0, 1, 0}},
        {"interleaved", {file("a", 1), file("c", 3), file("e", 5)}, {file("b", 2), file("c", 4), file("e", 5), file("f", 6)},
         {2, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(compareChildren(c.before, c.after), c.expected) << c.name;
}

void setTime(const fs::path& p, std::int64_t sec) {
    const timespec times[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Backups of one folder, as backups keep it: an unchanged file is a hard link to the one before.
struct FolderBackups {
    TempDir dir;
    std::vector<FileVersion> probes;
    int count = 0;
    fs::path lastFolder;  // of the latest backup holding the folder

    // A new backup holding `files` (name → contents); a file equal to the backup before's is linked.
    fs::path backup(const std::vector<std::pair<std::string, std::string>>& files, std::int64_t folderTime) {
        const fs::path root = dir / ("b" + std::to_string(count++));
        const fs::path folder = root / "Vol/Users/me/Project";
        fs::create_directories(folder);
        for (const auto& [name, contents] : files) {
            const fs::path before = lastFolder / name;
            if (!lastFolder.empty() && fs::exists(before) && slurp(before) == contents) {
                fs::create_hard_link(before, folder / name);
            } else {
                dir.write(fs::relative(folder / name, dir.path()).string(), contents);
                setTime(folder / name, 1'700'000'000);
            }
        }
        setTime(folder, folderTime);
        lastFolder = folder;
        probes.push_back(FileHistoryScanner::probe(folder.string(), root.string()));
        return folder;
    }
    void missing() {
        const fs::path root = dir / ("b" + std::to_string(count++));
        fs::create_directories(root / "Vol");
        probes.push_back(FileHistoryScanner::probe((root / "Vol/Users/me/Project").string(), root.string()));
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(FolderTrace, FolderVersionsSplitWhereChildrenChange) {
    FolderBackups b;
    b.backup({{"a", "1"}, {"b", "2"}}, 100);
    b.backup({{"a", "1"}, {"b", "2"}}, 100);                // nothing changed
    b.missing();                                            // a backup without the folder
    b.backup({{"a", "1"}, {"b", "22"}, {"c", "3"}}, 200);   // b changed, c added
    b.backup({{"c", "3"}}, 300);                            // a and b removed
    std::vector<int> positions;
    const auto versions = folderVersions(b.probes, [&](int position, int total) {
        EXPECT_EQ(total, 5);
        positions.push_back(position);
    });
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 4, 5}));  // only backups holding the folder are listed
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].span.backupCount(), 2u);
    EXPECT_EQ(versions[0].span.version, b.probes[1]);
    EXPECT_EQ(versions[0].items, 2);
    EXPECT_FALSE(versions[0].changes);
    EXPECT_EQ(versions[1].span.backups.front(), b.probes[3]);
    EXPECT_EQ(versions[1].items, 3);
    EXPECT_EQ(versions[1].changes, (ChildChanges{1, 1, 0}));
    EXPECT_EQ(versions[2].items, 1);
    EXPECT_EQ(versions[2].changes, (ChildChanges{0, 0, 2}));
}

TEST(FolderTrace, AnUnlistableFolderJoinsTheVersionBefore) {
    FolderBackups b;
    b.backup({{"a", "1"}}, 100);
    const fs::path gone = b.backup({{"a", "1"}, {"b", "2"}}, 200);
    b.backup({{"a", "1"}, {"b", "2"}}, 200);
    // Probed as a folder, but no longer listable (permissions would not bind the superuser).
    fs::remove_all(gone);
    b.dir.write(fs::relative(gone, b.dir.path()).string(), "not a folder now");
    const auto versions = folderVersions(b.probes);
    // Backup 2 could not be read: the change shows where it can be seen, in backup 3.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].span.backupCount(), 2u);
    EXPECT_EQ(versions[1].span.backups.front(), b.probes[2]);
    EXPECT_EQ(versions[1].changes, (ChildChanges{1, 0, 0}));
}

TEST(FolderTrace, AStopRequestThrows) {
    FolderBackups b;
    b.backup({{"a", "1"}}, 100);
    StopSource source;
    source.request_stop();
    EXPECT_THROW(folderVersions(b.probes, {}, source.get_token()), Cancelled);
}

}  // namespace
}  // namespace kestrix
