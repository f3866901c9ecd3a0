// Every name under one folder — a backup's volume — held compactly in memory (a name and its
// parent's place per entry), so that a search can look at a million names on each keystroke
// without touching the disk again. A backup never changes once made, so one walk serves until a
// newer backup comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

class NameIndex {
public:
    // The most names a walk keeps: past it the rest of the volume is not searched.
    static constexpr std::size_t defaultLimit = 3'000'000;

    NameIndex() = default;

    // Walks `root`, depth first in name order, without following links, keeping at most `limit`
    // names. Folders that cannot be listed are skipped. A stop request throws Cancelled.
    static NameIndex build(const std::string& root, std::size_t limit = defaultLimit, StopToken stop = {});

    const std::string& root() const { return root_; }
    std::size_t size() const { return entries_.size(); }
    // The walk stopped at its limit.
    bool truncated() const { return truncated_; }

    // Paths below the root ("/Users/sam/notes.txt") whose names hold, for every word of `query`
    // (as searchWords splits it), a word beginning with it; an item whose folder already matches
    // stands for everything inside it. In walk order, at most `limit`; nothing for a query without
    // words. A stop request throws Cancelled.
    std::vector<std::string> find(std::string_view query, std::size_t limit, StopToken stop = {}) const;

private:
    struct Entry {
        std::uint32_t parent;  // the entry's folder, or itself for the root's children
        std::uint32_t nameStart;
        std::uint32_t nameLength;
    };
    std::string pathOf(std::uint32_t entry) const;

    std::string root_;
    std::string names_;
    std::string folded_;  // names_ as searchWords folds it, byte for byte
    std::vector<Entry> entries_;
    bool truncated_ = false;
};

}  // namespace kestrix
