#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestrixKit/FileTools/FileTimeline.h"

namespace kestrix {
namespace {

// A trace written as one letter per backup, oldest first: a version letter (A, B, …) for a
// backup that held the item, "-" for one that was read and did not, "x" for one that could not
// be read.
std::vector<FileVersion> trace(const std::string& letters) {
    std::vector<FileVersion> probes;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        FileVersion v;
        v.backupRoot = "/b/" + std::to_string(i);
        v.path = v.backupRoot + "/Vol/f";
        if (letters[i] == 'x') {
            v.unreadable = true;
        } else if (letters[i] != '-') {
            const auto version = static_cast<std::uint64_t>(letters[i] - 'A');
            v.exists = true;
            v.inode = 100 + version;
            v.size = static_cast<std::int64_t>(10 * version);
            v.modified = Date{std::chrono::seconds{1'700'000'000 + static_cast<std::int64_t>(version)}};
        }
        probes.push_back(v);
    }
    return probes;
}

TEST(FileTimeline, LastDeletionNamesTheLastHolderAndTheFirstReadableBackupWithout) {
    struct Case {
        const char* name;
        std::string letters;
        std::optional<Deletion> expected;
    };
    const std::vector<Case> cases = {
        {"no backups", "", std::nullopt},
        {"never present", "----", std::nullopt},
        {"present in all", "AAAA", std::nullopt},
        {"present in the newest after a gap", "AA-A", std::nullopt},
        {"single backup holding it", "A", std::nullopt},
        {"single backup without it", "-", std::nullopt},
        {"deleted once", "AAB--", Deletion{2, 3}},
        {"deleted in the newest backup", "AAA-", Deletion{2, 3}},
        // The deletion that made it missing now counts, not the first one.
        {"deleted, brought back, deleted again", "AA--B--", Deletion{4, 5}},
        // An unreadable backup is not one without the item.
        {"unreadable between holder and absence", "AAxx-", Deletion{1, 4}},
        {"unreadable newest after an absence", "AA-xx", Deletion{1, 2}},
        {"unreadable newest after a holder", "AAAx", std::nullopt},
        {"only unreadable after the holder", "Axxx", std::nullopt},
        {"all unreadable", "xxx", std::nullopt},
        {"unreadable before the first holder", "xA-", Deletion{1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastDeletion(trace(c.letters)), c.expected) << c.name << ": " << c.letters;
    }
}

TEST(FileTimeline, FirstHoldersNameTheFirstBackupOfEachDistinctVersion) {
    struct Case {
        const char* name;
        std::string letters;
        std::vector<std::pair<char, std::size_t>> expected;  // version letter, first backup
    };
    const std::vector<Case> cases = {
        {"never present", "---", {}},
        {"one version throughout", "AAA", {{'A', 0}}},
        {"one version after gaps", "-xA-A", {{'A', 2}}},
        {"changed twice", "AABBC", {{'A', 0}, {'B', 2}, {'C', 4}}},
        // A version that comes back keeps the backup that held it first.
        {"a version comes back", "ABA", {{'A', 0}, {'B', 1}}},
        {"deleted and re-created as another version", "A--B", {{'A', 0}, {'B', 3}}},
    };
    for (const auto& c : cases) {
        const auto probes = trace(c.letters);
        std::vector<FirstHeld> expected;
        for (const auto& [letter, index] : c.expected) {
            std::string fingerprint;
            for (const auto& p : probes) {
                if (p.exists && p.inode == 100 + static_cast<std::uint64_t>(letter - 'A')) fingerprint = p.fingerprint();
            }
            expected.push_back({fingerprint, index});
        }
        EXPECT_EQ(firstHolders(probes), expected) << c.name << ": " << c.letters;
    }
}

}  // namespace
}  // namespace kestrix
