// A backup taken now, in the foreground or detached in the background, with its live state kept
// in the world's status file so that every "status" run sees real progress.
#pragma once

#include <cstdint>
#include <functional>

#include "simulator/BackupEngine.h"

namespace kestrix::sim {

class World;

struct SessionStatus {
    bool running = false;
    bool stopping = false;
    int pid = 0;
    std::int64_t start = 0;
    BackupProgress progress;
};

class BackupSession {
public:
    enum class Outcome { Completed, Stopped, Busy };

    // The live state; idle when no backup runs (also when the one recorded has died).
    static SessionStatus read();

    // Takes one backup now in this process, at least `pace` seconds long. onStarted runs once the
    // status shows the backup running. Busy when another backup is running.
    static Outcome runNow(double pace, const std::function<void()>& onStarted = {});

    // Starts a backup detached from the caller (its own session, no inherited descriptors) and
    // returns once the status shows it running. False when one was running already.
    static bool startDetached(double pace);

    // Asks the running backup to stop and waits until it has. False when none was running.
    static bool stop();

    // The pace of a backup started by the tool: KESTRIX_SIM_BACKUP_SECONDS, 8 seconds by default.
    static double paceFromEnvironment(double fallback);

private:
    static void write(const SessionStatus& status);
};

}  // namespace kestrix::sim
