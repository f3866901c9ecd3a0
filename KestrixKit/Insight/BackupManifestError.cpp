/*
 * Builds the two errors: unreadable prefixes its reason for the user and keeps it bare in
 * message(); the other has a fixed sentence and an empty message.
 */
#include "KestrixKit/Insight/BackupManifestError.h"

namespace kestrix {

BackupManifestError BackupManifestError::unreadable(std::string message) {
    return BackupManifestError(Case::unreadable, "Could not read the backup manifest: " + message, message);
}

BackupManifestError BackupManifestError::machineDirectoryUnavailable() {
    return BackupManifestError(Case::machineDirectoryUnavailable, "Could not locate the backup's machine directory.", "");
}

}  // namespace kestrix
