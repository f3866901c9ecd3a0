/*
 * Lists a folder's children with their metadata and compares two listings by name, then walks a
 * trace's probes and groups consecutive folder backups into versions. folderVersions() lists each
 * folder probe with listChildren(). That listing is sorted by name, which compareChildren() needs
 * for its merge. A new version starts only when the counted changes against the last readable
 * listing are non-empty.
 */
#include "KestrixKit/FileTools/FolderTrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "KestrixKit/Error.h"
#include "KestrixKit/Platform/FileTimes.h"

namespace kestrix {

// Returns nullopt when the folder cannot be opened. Each child is read through the folder's
// descriptor without following symbolic links.
std::optional<std::vector<FolderEntry>> listChildren(const std::string& folder, const StopToken& stop) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    const int fd = ::dirfd(dir);
    std::vector<FolderEntry> entries;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            // Checked at 0, 256, 512… children listed; the catch below closes the folder before
            // Cancelled propagates.
            if (entries.size() % 256 == 0 && stop.stop_requested()) throw Cancelled();
            FolderEntry child;
            child.name = entry->d_name;
            struct stat st;
            // A child that vanished or cannot be read stays listed, with nothing known about it.
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                child.isDirectory = S_ISDIR(st.st_mode);
                // Folders report size 0 whatever the system says.
                child.size = child.isDirectory ? 0 : static_cast<std::int64_t>(st.st_size);
                // Only whole seconds are kept, so two times within the same second compare equal.
                child.modified = static_cast<std::int64_t>(FileTimes::modified(st).tv_sec);
                child.inode = static_cast<std::uint64_t>(st.st_ino);
            }
            entries.push_back(std::move(child));
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    // Byte order of names, the order compareChildren() walks both lists in.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

namespace {

// Folders are compared by modification time alone; files need inode, size and time all equal.
bool sameChild(const FolderEntry& a, const FolderEntry& b) {
    if (a.isDirectory != b.isDirectory) return false;
    if (a.isDirectory) return a.modified == b.modified;
    return a.inode == b.inode && a.size == b.size && a.modified == b.modified;
}

}  // namespace

// Merges two name-sorted listings. For example, before {a, b} and after {b, c} with b the same
// gives removed 1, added 1, changed 0.
ChildChanges compareChildren(const std::vector<FolderEntry>& before, const std::vector<FolderEntry>& after) {
    ChildChanges changes;
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->name < a->name)) {
            ++changes.removed;
            ++b;
        } else if (b == before.end() || a->name < b->name) {
            ++changes.added;
            ++a;
        } else {
            if (!sameChild(*b, *a)) ++changes.changed;
            ++a;
            ++b;
        }
    }
    return changes;
}

std::vector<FolderVersion> folderVersions(const std::vector<FileVersion>& probes, const FolderProgress& progress,
                                          const StopToken& stop) {
    std::vector<FolderVersion> versions;
    std::optional<std::vector<FolderEntry>> last;  // the latest listing read
    const int total = static_cast<int>(probes.size());
    int position = 0;
    for (const FileVersion& probe : probes) {
        ++position;
        if (stop.stop_requested()) throw Cancelled();
        // Missing and non-folder probes still advance `position`, so progress reads against the
        // whole trace.
        if (!probe.exists || !probe.isDirectory) continue;
        if (progress) progress(position, total);
        std::optional<std::vector<FolderEntry>> listing = listChildren(probe.path, stop);
        std::optional<ChildChanges> changes;
        // Changes exist only when this listing and an earlier one were both read; an unreadable
        // listing joins the current version.
        if (listing && last) changes = compareChildren(*last, *listing);
        // The first folder probe always opens a version. Later ones open a new version only when
        // any() reports a change.
        if (versions.empty() || (changes && changes->any())) {
            FolderVersion version;
            // The first version's changes stay nullopt, having nothing to compare against.
            if (!versions.empty()) version.changes = changes;
            versions.push_back(std::move(version));
        }
        FolderVersion& current = versions.back();
        current.span.backups.push_back(probe);
        current.span.version = probe;
        // An unreadable listing leaves `items` and `last` as they were, so the next listing is
        // compared with the last readable one.
        if (listing) {
            current.items = static_cast<std::int64_t>(listing->size());
            last = std::move(listing);
        }
    }
    return versions;
}

}  // namespace kestrix
