// The format of the destination's "backup_manifest.plist" as Kestrix reads it.
//
// The file is a property list (XML or binary) whose root is an array of pairs: a backup's
// completion date, then a dictionary describing that backup. Pairs of another shape are skipped;
// a file that is no property list, or whose root is no array, is a BackupManifestError.
#pragma once

#include <string_view>
#include <vector>

#include "KestrixKit/Insight/BackupManifestEntry.h"
#include "KestrixKit/Insight/BackupManifestError.h"

namespace kestrix::BackupManifest {

inline constexpr std::string_view fileName = "backup_manifest.plist";

// The entries of a manifest file's bytes, oldest completion first; entries with equal dates keep
// their order in the file. Throws BackupManifestError(unreadable). Any thread may call it.
std::vector<BackupManifestEntry> parse(std::string_view data);

}  // namespace kestrix::BackupManifest
