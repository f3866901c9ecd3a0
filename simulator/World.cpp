/*
 * Places every file of a simulated world under the host folder chosen as the system root, loads
 * and saves the world's JSON state, lists completed backups on the simulated destination, and
 * provides an exclusive lock for changing the state. All paths go through SystemRoot, so useRoot
 * must run before any of them is built. save writes the state atomically and then a summary, while
 * open parses the state back. WorldLock serialises read-modify-write between processes with flock
 * on a lock file in the state folder.
 */
#include "simulator/World.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "KestrixKit/Platform/SystemRoot.h"
#include "simulator/Files.h"
#include "simulator/WorldSummary.h"
#include "simulator/SimError.h"
#include "simulator/TimeText.h"

namespace kestrix::sim {

// "/" is stored as "" for the real root. The variable is overwritten and the seam is read back; if
// it reports any other root, this throws naming the root it reports.
void World::useRoot(const std::string& hostRoot) {
    std::string root = Files::absolute(hostRoot);
    if (root == "/") root.clear();
    ::setenv("KESTRIX_SYSTEM_ROOT", root.c_str(), 1);
    if (SystemRoot::root() != root) {
        throw SimError("The system root is already set to " + SystemRoot::root() + ".");
    }
}

World World::open() {
    std::string file = stateFile();
    if (!Files::exists(file)) {
        // An empty root is shown to the user as "/".
        std::string root = SystemRoot::root().empty() ? "/" : SystemRoot::root();
        throw SimError("No simulated world at " + root + " (create one with kestrix-sim create).");
    }
    WorldState state;
    try {
        // Any JSON parse or conversion error becomes a SimError naming the state file.
        nlohmann::json::parse(Files::read(file)).get_to(state);
    } catch (const nlohmann::json::exception& e) {
        throw SimError("The world's state file " + file + " is damaged: " + e.what());
    }
    return World(std::move(state));
}

// Replaces the whole state, dropping unsaved edits, and throws as open does if the file is gone or
// damaged.
void World::reload() { state_ = open().state_; }

// The state is written with an indent of 1 through writeAtomic, and the summary is written after
// it.
void World::save() const {
    Files::makeDirectories(stateFolder());
    nlohmann::json j = state_;
    Files::writeAtomic(stateFile(), j.dump(1) + "\n");
    WorldSummary::of(state_).write();
}

std::string World::host(std::string_view systemPath) { return SystemRoot::path(systemPath); }

std::string World::system(std::string_view hostPath) { return SystemRoot::strip(hostPath); }

// With root "/w", "/w/Users/a" stays as given while "/Users/a" becomes "/w/Users/a". The '/' test
// keeps "/wx/a" from being taken as lying under "/w"; with an empty root, paths are returned as
// absolute paths.
std::string World::resolveArgument(std::string_view argument) {
    std::string path = Files::absolute(argument);
    const std::string& root = SystemRoot::root();
    if (root.empty()) return path;
    if (path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                         path[root.size()] == '/')) {
        return path;
    }
    return SystemRoot::path(path);
}

std::string World::backupsFolder() const { return backupsFolder(state_.destinationUUID); }

std::string World::backupsFolder(const std::string& destinationUUID) {
    return host("/Volumes/.timemachine/" + destinationUUID);
}

// A backup's root sits inside a folder of the same name: <stamp>.backup/<stamp>.backup.
std::string World::backupRoot(const std::string& stamp) const {
    return backupsFolder() + "/" + stamp + ".backup/" + stamp + ".backup";
}

std::string World::inProgressFolder(const std::string& stamp) const {
    return backupsFolder() + "/" + stamp + ".inprogress";
}

std::string World::machineDirectory() const { return machineDirectory(state_.destinationName); }

std::string World::machineDirectory(const std::string& destinationName) { return host("/Volumes/" + destinationName); }

std::string World::manifestFile() const { return machineDirectory() + "/backup_manifest.plist"; }

std::string World::preferencesFile() const { return host("/Library/Preferences/com.apple.TimeMachine.plist"); }

std::string World::supportFolder() const { return host("/Library/Application Support/Kestrix"); }

std::string World::exportFile() const { return supportFolder() + "/backup_manifest.plist"; }

std::string World::probeFile() const { return host("/Library/Application Support/com.apple.TCC/TCC.db"); }

std::string World::stateFolder() { return host("/private/var/db/kestrix-sim"); }

std::string World::stateFile() { return stateFolder() + "/world.json"; }

std::string World::statusFile() { return stateFolder() + "/status.json"; }

std::string World::backupLockFile() { return stateFolder() + "/backup.lock"; }

std::vector<World::ListedBackup> World::listBackups() const {
    return listBackups(WorldSummary::of(state_));
}

// A missing destination folder gives an empty list. Only names longer than ".backup" and ending in
// it count, and the stamp is the name without that suffix.
std::vector<World::ListedBackup> World::listBackups(const WorldSummary& summary) {
    std::vector<ListedBackup> result;
    std::string folder = backupsFolder(summary.destinationUUID);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return result;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        constexpr std::string_view suffix = ".backup";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::string stamp = name.substr(0, name.size() - suffix.size());
        // A backup folder appears only by renaming a finished one into place, so a folder by
        // that name is a whole backup; the entry's type spares a lookup per backup.
        if (entry->d_type != DT_DIR) {
            struct stat st;
            // Only DT_UNKNOWN falls back to fstatat, which does not follow symlinks; any other
            // non-directory type is skipped.
            if (entry->d_type != DT_UNKNOWN || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode)) {
                continue;
            }
        }
        // The root path matches backupRoot's doubled name layout.
        ListedBackup listed{stamp, folder + "/" + name + "/" + name, 0};
        // The recorded completion orders backups even where local time repeats an hour.
        if (auto recorded = summary.completions.find(stamp); recorded != summary.completions.end()) {
            listed.date = recorded->second;
        } else if (auto parsed = TimeText::parseStamp(stamp)) {
            listed.date = *parsed;
        }
        result.push_back(std::move(listed));
    }
    ::closedir(dir);
    // Equal dates fall back to the stamp text, so the order is stable.
    std::sort(result.begin(), result.end(), [](const ListedBackup& a, const ListedBackup& b) {
        return a.date != b.date ? a.date < b.date : a.stamp < b.stamp;
    });
    return result;
}

// System paths, including the simulator's own state folder.
const std::vector<std::string>& World::defaultExclusions() {
    static const std::vector<std::string> paths = {
        "/Volumes", "/dev", "/cores", "/private/tmp", "/private/var/vm", "/private/var/folders",
        "/private/var/db/kestrix-sim",
    };
    return paths;
}

// With clock 100, latest completion 250 and now 200, this gives 251; the result is never earlier
// than now.
std::int64_t World::nextEventTime() const {
    std::int64_t latest = state_.clock;
    for (const auto& b : state_.backups) latest = std::max(latest, b.completion);
    for (auto a : state_.attempts) latest = std::max(latest, a);
    return std::max(TimeText::now(), latest + 1);
}

// Blocks until an exclusive flock on world.lock is held, retrying when a signal interrupts the
// wait; the file is created when absent.
WorldLock::WorldLock() {
    std::string folder = World::stateFolder();
    Files::makeDirectories(folder);
    std::string path = folder + "/world.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw SimError("Could not lock the world: " + Files::errnoText(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) throw SimError("Could not lock the world: " + Files::errnoText(errno));
    }
}

// Closing the descriptor releases the flock.
WorldLock::~WorldLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrix::sim
