// Reads the backup manifest: the helper's export in the shared support folder first, the file in
// the destination's machine directory (which needs Full Disk Access) only when there is no export.
//
// The reader caches nothing, so a newer export is picked up by the next read(). read() and
// machineDirectory() run one at a time per reader; the static members hold no state and any
// thread may call them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Insight/BackupManifest.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

class ManifestReader {
public:
    // The helper's export, a system path; exportURL() resolves it under the system root.
    static constexpr const char* exportPath = "/Library/Application Support/Kestrix/backup_manifest.plist";
    static std::string exportURL();
    // Far above any real manifest (a few hundred kilobytes for years of backups), as the helper
    // caps its copy: a bigger file is refused with BackupManifestError(unreadable), not read.
    static constexpr std::uint64_t maxManifestBytes = 64ull << 20;

    // The helper counts as installed exactly when its export is a regular file this process may read.
    static bool isHelperInstalled();
    static bool isHelperInstalled(const std::string& exportLocation);

    // parse() of the export. A failed read throws kestrix::Error with the system's description;
    // a parse failure throws BackupManifestError. No fall-back.
    static std::vector<BackupManifestEntry> readExport();
    static std::vector<BackupManifestEntry> readExport(const std::string& exportLocation);

    explicit ManifestReader(TMUtilRunner runner) : ManifestReader(std::move(runner), exportURL()) {}
    // Reads the export from another location (tests).
    ManifestReader(TMUtilRunner runner, std::string exportLocation)
        : runner_(std::move(runner)), exportLocation_(std::move(exportLocation)) {}

    // The machine directory as the backup tool prints it, trimmed; none when the tool fails or
    // prints nothing. Throws only Cancelled.
    std::optional<std::string> machineDirectory(StopToken stop = {}) const;

    // The export's entries when it can be read (its parse errors are thrown, no fall-back);
    // otherwise the manifest in the machine directory. Throws BackupManifestError
    // (machineDirectoryUnavailable, unreadable) or Cancelled.
    std::vector<BackupManifestEntry> read(StopToken stop = {}) const;

private:
    std::optional<std::string> machineDirectoryUnlocked(StopToken stop) const;

    TMUtilRunner runner_;
    std::string exportLocation_;
    mutable std::mutex mutex_;
};

}  // namespace kestrix
