// A simulated machine: a folder standing in for the system root, holding a live source, a backup
// destination, the backup preferences and the simulator's own state.
//
// Every fixed location goes through the system-root seam, so the root must be chosen (useRoot)
// before anything reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/WorldState.h"

namespace kestrix::sim {

struct WorldSummary;

class World {
public:
    // Points the seam at hostRoot (an absolute folder). Fails when the seam already chose another.
    static void useRoot(const std::string& hostRoot);

    // The world at the current system root; SimError when there is none.
    static World open();

    explicit World(WorldState state) : state_(std::move(state)) {}

    WorldState& state() { return state_; }
    const WorldState& state() const { return state_; }

    // Rereads the state from disk (another process may have changed it).
    void reload();
    void save() const;

    // The host path of a system path.
    static std::string host(std::string_view systemPath);
    // The system path of a host path under the root.
    static std::string system(std::string_view hostPath);
    // A command-line path, given with or without the root prefix, as a host path.
    static std::string resolveArgument(std::string_view argument);

    std::string homeSystemPath() const { return "/Users/" + state_.user; }
    std::string backupsFolder() const;  // host: /Volumes/.timemachine/<destination UUID>
    static std::string backupsFolder(const std::string& destinationUUID);
    std::string backupRoot(const std::string& stamp) const;
    std::string inProgressFolder(const std::string& stamp) const;
    std::string machineDirectory() const;  // host: the destination's mount point
    static std::string machineDirectory(const std::string& destinationName);
    std::string manifestFile() const;
    std::string preferencesFile() const;
    std::string supportFolder() const;
    std::string exportFile() const;
    std::string probeFile() const;
    static std::string stateFolder();
    static std::string stateFile();
    static std::string statusFile();
    static std::string backupLockFile();

    struct ListedBackup {
        std::string stamp;
        std::string root;  // host path
        std::int64_t date = 0;
    };
    // Completed backups found on the destination, oldest first.
    std::vector<ListedBackup> listBackups() const;
    static std::vector<ListedBackup> listBackups(const WorldSummary& summary);

    // Locations the backup service never backs up (system paths).
    static const std::vector<std::string>& defaultExclusions();

    // The latest moment the world has seen, moved forward to now; a new event happens after it.
    std::int64_t nextEventTime() const;

private:
    WorldState state_;
};

// Holds the world's lock for as long as it lives; read-modify-write of the state happens under it.
class WorldLock {
public:
    WorldLock();
    ~WorldLock();
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace kestrix::sim
