// A folder traced through its backups: a version of a folder is the set of its direct children
// as a backup holds them, and what sets one version apart is which children were added, changed
// or removed since the version before.
//
// Only direct children are read, one folder listing per backup, so the work grows with the
// number of children and backups, never with the depth of the tree beneath.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/FileTools/FileVersion.h"
#include "KestrixKit/FileTools/FileVersionSpan.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

// One child of a folder, as its listing found it.
struct FolderEntry {
    std::string name;
    bool isDirectory = false;
    std::int64_t size = 0;  // 0 for a folder
    std::int64_t modified = 0;  // seconds
    std::uint64_t inode = 0;
};

// The folder's direct children sorted by name (bytes), links described as links; none when the
// folder cannot be listed. A stop request, noticed every few hundred children, throws Cancelled.
std::optional<std::vector<FolderEntry>> listChildren(const std::string& folder, const StopToken& stop = {});

struct ChildChanges {
    std::int64_t added = 0;
    std::int64_t changed = 0;
    std::int64_t removed = 0;

    bool any() const { return added + changed + removed > 0; }
    friend bool operator==(const ChildChanges&, const ChildChanges&) = default;
};

// Children matched by name, both lists sorted by name. A child changed when it turned from file to
// folder or back; a file when its inode, size or time differ (backups hard-link an unchanged file,
// so its inode stays); a folder when its time differs (a folder is made anew in every backup, so
// its inode says nothing, while its time moves when entries are added or removed in it).
ChildChanges compareChildren(const std::vector<FolderEntry>& before, const std::vector<FolderEntry>& after);

struct FolderVersion {
    FileVersionSpan span;                 // the consecutive backups holding this set of children
    std::optional<std::int64_t> items;    // children in it; none when none of its backups could be listed
    std::optional<ChildChanges> changes;  // against the version before; none for the first
};

// The versions of a folder from the probes of its trace (oldest backup first). Only probes of a
// folder take part; a backup without it neither ends nor extends a version, and one whose folder
// cannot be listed joins the version before it (nothing can be said of its children). Progress
// is (position among the probes from 1, number of probes), before each listing. A stop request
// throws Cancelled. At most two listings are held at a time.
using FolderProgress = std::function<void(int position, int total)>;
std::vector<FolderVersion> folderVersions(const std::vector<FileVersion>& probes, const FolderProgress& progress = {},
                                          const StopToken& stop = {});

}  // namespace kestrix
