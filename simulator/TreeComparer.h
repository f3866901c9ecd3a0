// Compares two trees — two backups, or a backup and the live source — on chosen properties, the
// way the backup tool's "compare" does, and builds its property-list report: a list of changes
// (AddedItem, RemovedItem, or OlderItem with NewerItem and the Differences) and the totals.
//
// Items that are the same inode on both sides (a backup's hard link to the backup before) are
// identical by construction and are not examined further; that keeps comparing two backups close
// to the cost of listing them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::sim {

class ExclusionRules;

struct CompareOptions {
    std::set<char> properties;       // the property letters: @ c d e f g m s t u
    std::optional<int> depth;        // levels below the compared roots; none: no limit
    std::vector<std::string> ignored;  // item names left out, with everything inside them

    // The set used when no letters are given.
    static std::set<char> defaultProperties();
    static bool isPropertyLetter(char c);
};

class TreeComparer {
public:
    explicit TreeComparer(CompareOptions options);

    // Compares the tree at olderPath with the tree at newerPath. Items below the roots start at
    // level firstLevel. When liveRules is given, the newer tree is the live source whose system
    // path is liveBase ("" for the system root): items it excludes from backups are left out of
    // that side.
    void compare(const std::string& olderPath, const std::string& newerPath, int firstLevel = 1,
                 const ExclusionRules* liveRules = nullptr, const std::string& liveBase = "");

    // {"Changes": [...], "Totals": {"AddedSize", "ChangedSize", "RemovedSize"}}
    PropertyList::Value report() const;

    std::int64_t addedSize() const { return addedSize_; }
    std::int64_t removedSize() const { return removedSize_; }
    std::int64_t changedSize() const { return changedSize_; }
    size_t changeCount() const { return changes_.size(); }

    struct Side;
    struct Entry;

private:
    void compareFolders(Side& older, Side& newer, const std::string& rel, int level);
    void reportSubtree(Side& side, int fd, const std::string& name, const std::string& rel, int level, bool added);
    std::vector<std::string> differences(Side& older, Side& newer, const std::string& rel, const std::string& name,
                                         const struct stat& a, const struct stat& b);
    bool ignored(std::string_view name) const;
    bool excludedLive(const std::string& newerRoot, const std::string& rel) const;
    bool descend(int level) const { return !options_.depth || level < *options_.depth; }

    CompareOptions options_;
    bool sameDevice_ = false;
    const ExclusionRules* liveRules_ = nullptr;
    std::string liveBase_;
    PropertyList::Array changes_;
    std::int64_t addedSize_ = 0;
    std::int64_t removedSize_ = 0;
    std::int64_t changedSize_ = 0;
};

}  // namespace kestrix::sim
