// What one backup holds at one path: the result of probing that path inside one backup.
//
// Versions are told apart by their metadata alone (inode, size, modification time): contents are
// never read. Backups carry unchanged files forward as hard links, so an unchanged file keeps its
// inode from backup to backup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "KestrixKit/BackupTool/BackupPath.h"

namespace kestrix {

struct FileVersion {
    std::string backupRoot;             // exactly as given in the list of backups
    std::optional<Date> backupDate;     // from the root's name; none when it carries no stamp
    std::string path;                   // the full path probed inside the backup
    bool exists = false;
    std::optional<std::int64_t> size;   // none when missing or a folder
    std::optional<Date> modified;       // whole seconds; none when missing
    std::optional<std::uint64_t> inode; // none when missing
    bool isDirectory = false;
    // Nothing could be read at `path` for a reason other than its absence (no permission, an I/O
    // error): the backup may hold the item all the same. `exists` is false.
    bool unreadable = false;

    const std::string& id() const { return backupRoot; }

    // "inode|size|seconds": a missing inode or size is "-", a missing time "-1.0"; the time is the
    // shortest exact decimal and always has a fraction ("1700000000.0").
    std::string fingerprint() const;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::FileVersion> {
    std::size_t operator()(const kestrix::FileVersion& v) const noexcept;
};
