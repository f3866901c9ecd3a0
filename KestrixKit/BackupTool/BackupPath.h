// A path inside a backup, taken apart into the backup root, the backed-up volume and the path on
// that volume, with the backup's date read from the root's name.
//
// Roots look like "/Volumes/.timemachine/<UUID>/<stamp>.backup/<stamp>.backup" where <stamp> is
// the backup's local start time "yyyy-MM-dd-HHmmss"; on older destinations, like
// "/Volumes/<disk>/Backups.backupdb/<machine>/<stamp>".
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

using Date = std::chrono::system_clock::time_point;

struct BackupPath {
    std::string root;
    std::optional<std::string> volume;  // none when the path is the root itself
    std::string logicalPath;            // begins with "/", or "" when nothing follows the volume
    std::optional<Date> timestamp;

    static std::optional<Date> timestampOfRoot(std::string_view root);
    static std::optional<BackupPath> split(std::string_view path, std::string_view root);
    // The longest root that is a character prefix of `path` wins.
    static std::optional<BackupPath> split(std::string_view path, const std::vector<std::string>& roots);
    // The root the tool lists for the backup of `destinationUUID` completed at `completionDate`,
    // under the system root.
    static std::string reconstructRoot(std::string_view destinationUUID, Date completionDate);

    // "yyyy-MM-dd-HHmmss" in the current time zone, in both directions.
    static std::string formatStamp(Date date);
    static std::optional<Date> parseStamp(std::string_view stamp);

    friend bool operator==(const BackupPath&, const BackupPath&) = default;
};

namespace BackupListing {
// The sentence shown when listing gave nothing (`error` null) or failed with `error`.
std::string message(const std::exception* error);
}  // namespace BackupListing

}  // namespace kestrix
