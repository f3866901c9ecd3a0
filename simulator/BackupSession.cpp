/*
 * Runs a backup in this process or in a detached worker, and publishes its progress as JSON in a
 * status file that other processes read. An exclusive flock on the lock file allows one backup at
 * a time. SIGTERM, SIGINT or SIGHUP set a flag that the engine polls, and stop() sends SIGTERM and
 * watches the status file. After the engine returns, the outcome is recorded in the world state
 * under WorldLock, and the status is cleared.
 */
#include "simulator/BackupSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "KestrixKit/Platform/Pipe.h"
#include "simulator/Files.h"
#include "simulator/Rng.h"
#include "simulator/SimError.h"
#include "simulator/TimeText.h"
#include "simulator/World.h"
#include "simulator/WorldFiles.h"

namespace kestrix::sim {

namespace {

// Set from a signal handler, so the atomic must be lock-free for the store to be signal-safe.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { gStop.store(true); }

// EPERM from kill means the process exists under another user, so it counts as alive.
bool processAlive(int pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
#ifdef __linux__
    // A process that ended but was not yet reaped still answers kill(); its state says "Z".
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // The state letter follows the last ')', because the command name in parentheses may
        // itself contain ')'.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
    }
#endif
    return true;
}

nlohmann::json toJson(const SessionStatus& s) {
    const auto& p = s.progress;
    return {{"running", s.running},   {"stopping", s.stopping},     {"pid", s.pid},
            {"start", s.start},       {"phase", p.phase},           {"hasTotals", p.hasTotals},
            {"bytes", p.bytes},       {"totalBytes", p.totalBytes}, {"files", p.files},
            {"totalFiles", p.totalFiles}, {"percent", p.percent},   {"fraction", p.fraction},
            {"timeRemaining", p.timeRemaining}, {"phaseChanged", p.phaseChanged}};
}

// Missing keys fall back to defaults, so an older or partial status still parses.
SessionStatus fromJson(const nlohmann::json& j) {
    SessionStatus s;
    s.running = j.value("running", false);
    s.stopping = j.value("stopping", false);
    s.pid = j.value("pid", 0);
    s.start = j.value("start", std::int64_t{0});
    auto& p = s.progress;
    p.phase = j.value("phase", std::string());
    p.hasTotals = j.value("hasTotals", false);
    p.bytes = j.value("bytes", std::int64_t{0});
    p.totalBytes = j.value("totalBytes", std::int64_t{0});
    p.files = j.value("files", std::int64_t{0});
    p.totalFiles = j.value("totalFiles", std::int64_t{0});
    p.percent = j.value("percent", 0.0);
    p.fraction = j.value("fraction", 0.0);
    p.timeRemaining = j.value("timeRemaining", std::int64_t{0});
    p.phaseChanged = j.value("phaseChanged", std::int64_t{0});
    return s;
}

// Closes every descriptor from `from` on except `keep`.
void closeDescriptorsFrom(int from, int keep) {
#if defined(__linux__)
    // Closes in two ranges around keep. For example, from 3 with keep 7 closes 3–6, then 8 upward.
    // When keep is below from, only the second range applies.
    if (keep > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(std::max(from, keep + 1)), ~0U, 0);
#else
    // Without close_range, it closes one by one up to the descriptor limit, or 1024 if unknown.
    long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (max > 0 ? max : 1024); ++fd) {
        if (fd != keep) ::close(fd);
    }
#endif
}

}  // namespace

double BackupSession::paceFromEnvironment(double fallback) {
    const char* env = std::getenv("KESTRIX_SIM_BACKUP_SECONDS");
    if (!env || !*env) return fallback;
    char* end = nullptr;
    double v = std::strtod(env, &end);
    // The whole value must be a number from 0 to 86400 seconds. NaN fails !(v >= 0), and "10s"
    // fails the end check, both giving the fallback.
    if (end == env || *end != '\0' || !(v >= 0) || v > 86400) return fallback;
    return v;
}

// An unreadable or unparsable file means no backup. So does a running status whose process is
// gone, so a crashed worker never looks running.
SessionStatus BackupSession::read() {
    SessionStatus s;
    try {
        s = fromJson(nlohmann::json::parse(Files::read(World::statusFile())));
    } catch (const std::exception&) {
        return {};
    }
    if (s.running && !processAlive(s.pid)) return {};
    return s;
}

void BackupSession::write(const SessionStatus& status) {
    Files::makeDirectories(World::stateFolder());
    Files::writeAtomic(World::statusFile(), toJson(status).dump() + "\n");
}

// The lock is held until the end and released by close. The start time is the world's next event
// time, and the world clock advances to it. onStarted runs only after the first status is written,
// so a waiting caller can already read it.
BackupSession::Outcome BackupSession::runNow(double pace, const std::function<void()>& onStarted) {
    Files::makeDirectories(World::stateFolder());
    int lock = ::open(World::backupLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) throw SimError("Could not start a backup: " + Files::errnoText(errno));
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return Outcome::Busy;
    }

    World world = World::open();
    std::int64_t start;
    {
        WorldLock guard;
        world.reload();
        start = world.nextEventTime();
        world.state().clock = start;
        world.save();
    }

    SessionStatus status;
    status.running = true;
    status.pid = ::getpid();
    status.start = start;
    status.progress.phase = "Starting";
    status.progress.phaseChanged = TimeText::now();
    write(status);
    if (onStarted) onStarted();

    // The flag is reset before the handlers go in, so a stale stop from an earlier run in this
    // process is not seen. No SA_RESTART is set, so interrupted calls return EINTR, which the copy
    // loops retry.
    gStop.store(false);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);

    BackupRequest request;
    request.start = start;
    request.pace = pace;
    request.stop = &gStop;
    request.onProgress = [&](const BackupProgress& p) {
        status.progress = p;
        status.stopping = gStop.load();
        write(status);
    };

    BackupResult result;
    // Failures are held back so that the attempt is still recorded and the status cleared before
    // they propagate.
    std::exception_ptr failure;
    try {
        result = BackupEngine::run(world, request);
    } catch (...) {
        failure = std::current_exception();
    }

    {
        WorldLock guard;
        world.reload();
        WorldState& s = world.state();
        std::int64_t now = TimeText::now();
        if (!failure && result.completed) {
            BackupRecord record = result.record;
            Rng rng(s.rngState ^ static_cast<std::uint64_t>(record.start));
            record.xid = s.nextXid;
            // Transaction ids advance by a seeded random step, so each new backup gets a larger
            // xid than the last.
            s.nextXid += rng.between(1000, 60000);
            std::vector<Mutation> later;
            // Pending mutations up to the backup's start belong to it; later ones stay pending.
            for (auto& m : s.pending) (m.time <= record.start ? record.mutations : later).push_back(std::move(m));
            s.pending = std::move(later);
            s.bytesUsed += result.bytesAdded;
            s.clock = std::max(s.clock, record.completion);
            s.backups.push_back(std::move(record));
        }
        // Every try counts as an attempt; only a completed one leaves a backup.
        s.attempts.push_back(result.record.start ? result.record.start : start);
        s.clock = std::max(s.clock, now);
        world.save();
        WorldFiles::writeBackupFiles(world, now);
    }
    write(SessionStatus{});
    ::close(lock);
    if (failure) std::rethrow_exception(failure);
    return result.completed ? Outcome::Completed : Outcome::Stopped;
}

// Double-forks a worker and blocks until it reports through the pipe. 'R' means started and
// returns true, 'B' means another backup holds the lock and returns false. No byte at all means
// the worker ended without starting, and throws. Flushing first keeps buffered output from being
// written twice by the children.
bool BackupSession::startDetached(double pace) {
    std::fflush(nullptr);
    int channel[2];
    if (!openPipe(channel)) throw SimError("Could not start a backup: " + Files::errnoText(errno));
    pid_t child = ::fork();
    if (child < 0) {
        int code = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        throw SimError("Could not start a backup: " + Files::errnoText(code));
    }
    if (child == 0) {
        // The first child only makes a new session and leaves, so the backup is nobody's child
        // and holds none of the caller's descriptors.
        ::setsid();
        pid_t worker = ::fork();
        // The first child exits at once, so waitpid below returns quickly and the worker is left
        // without a parent to wait for it.
        if (worker != 0) ::_exit(worker < 0 ? 1 : 0);
        ::close(channel[0]);
        int devnull = ::open("/dev/null", O_RDWR);
        std::string logPath = World::stateFolder() + "/backup.log";
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(log >= 0 ? log : devnull, 2);
        // Everything above stderr except the pipe's write end is closed.
        closeDescriptorsFrom(3, channel[1]);
        int signalFd = channel[1];
        int code = 0;
        try {
            // Writing 'R' and closing the pipe lets the caller return while the backup continues.
            Outcome outcome = runNow(pace, [&] {
                char ready = 'R';
                (void)!::write(signalFd, &ready, 1);
                ::close(signalFd);
                signalFd = -1;
            });
            // 'B' is sent only if 'R' never was.
            if (outcome == Outcome::Busy && signalFd >= 0) {
                char busy = 'B';
                (void)!::write(signalFd, &busy, 1);
            }
        } catch (const std::exception& e) {
            // stderr was redirected to backup.log, so failures land there.
            std::fprintf(stderr, "%s backup failed: %s\n", TimeText::iso8601(TimeText::now()).c_str(), e.what());
            code = 1;
        }
        ::_exit(code);
    }
    ::close(channel[1]);
    int waited;
    while (::waitpid(child, &waited, 0) < 0 && errno == EINTR) {
    }
    char reply = 0;
    ssize_t n;
    // EOF with no byte leaves n at 0.
    while ((n = ::read(channel[0], &reply, 1)) < 0 && errno == EINTR) {
    }
    ::close(channel[0]);
    if (n != 1) throw SimError("The backup could not be started.");
    return reply == 'R';
}

// Returns false when nothing runs. Otherwise it polls every 50 ms for up to 60 s until the status
// shows no backup, or a different process.
bool BackupSession::stop() {
    SessionStatus s = read();
    if (!s.running) return false;
    ::kill(s.pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        SessionStatus now = read();
        if (!now.running || now.pid != s.pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw SimError("The backup did not stop.");
}

}  // namespace kestrix::sim
