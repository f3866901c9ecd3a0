// Takes one backup of the live source into the destination, the way the backup service does:
// the first backup copies everything; later ones hard-link every item unchanged since the backup
// before (so its inode carries over) and copy the rest, keeping modification times, permissions,
// owners and extended attributes. Excluded items are left out.
//
// The backup is built in "<start stamp>.inprogress" and renamed to "<completion stamp>.backup" once
// complete, so a backup that is stopped or fails leaves nothing behind, and the listed root is the
// one its manifest entry's completion date names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "simulator/WorldState.h"

namespace kestrix::sim {

class World;

struct BackupProgress {
    std::string phase;  // Starting, PreparingSourceVolumes, FindingChanges, Copying, ThinningPostBackup, Finishing
    bool hasTotals = false;
    std::int64_t bytes = 0;
    std::int64_t totalBytes = 0;
    std::int64_t files = 0;
    std::int64_t totalFiles = 0;
    double percent = 0;   // of the copying work, 0…1
    double fraction = 0;  // of the whole progress bar, 0…1
    std::int64_t timeRemaining = 0;
    std::int64_t phaseChanged = 0;  // when the phase began
};

struct BackupRequest {
    std::int64_t start = 0;
    // The completion date to record for a simulated backup; none records the real end.
    std::optional<std::int64_t> completion;
    // The least number of seconds the backup takes, so that its progress can be watched.
    double pace = 0;
    std::function<void(const BackupProgress&)> onProgress;
    const std::atomic<bool>* stop = nullptr;
};

struct BackupResult {
    bool completed = false;  // false: stopped on request
    BackupRecord record;     // the figures of a completed backup (xid and mutations left to the caller)
    std::int64_t bytesAdded = 0;  // bytes the destination gained
};

class BackupEngine {
public:
    static BackupResult run(const World& world, const BackupRequest& request);
};

}  // namespace kestrix::sim
