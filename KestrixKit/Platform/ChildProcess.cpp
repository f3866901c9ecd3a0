#include "KestrixKit/Platform/ChildProcess.h"

#include "KestrixKit/Platform/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/eventfd.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace kestrix {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A descriptor that becomes readable when the child exits, so one poll() waits for its output and
// its end together; -1 where the system has none (macOS), and the output's end stands in for it.
int pidfdOpen(pid_t pid) {
#ifdef __linux__
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void signalChild(int pidfd, pid_t pid, int sig) {
#ifdef __linux__
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return;
#else
    (void)pidfd;
#endif
    // Without a pidfd the pid is still ours: it is not reaped before we wait for it.
    ::kill(pid, sig);
}

std::int32_t statusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

// False when the status cannot be had: with SIGCHLD ignored, for one, the system reaps the child
// itself and its status is gone.
bool waitForChild(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The reapers still at work. Never destroyed: a reaper may outlive main().
struct Reapers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Reapers& reapers() {
    static Reapers* r = new Reapers;
    return *r;
}

// Hands a cancelled child to a detached thread that gives it `grace` to exit after SIGTERM,
// kills it otherwise, and reaps it. The caller does not wait for any of this.
void abandonChild(pid_t pid, Fd pidfd, std::chrono::milliseconds grace) {
    signalChild(pidfd.get(), pid, SIGTERM);
    auto reaper = [pid, grace](Fd fd) {
        bool exited = false;
        if (fd) {
            pollfd p{fd.get(), POLLIN, 0};
            auto deadline = std::chrono::steady_clock::now() + grace;
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() < 0) left = std::chrono::milliseconds(0);
                int r = ::poll(&p, 1, static_cast<int>(left.count()));
                if (r > 0) { exited = true; break; }
                if (r == 0 || errno != EINTR) break;
            }
        } else {
            std::this_thread::sleep_for(grace);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return;
        }
        if (!exited) signalChild(fd.get(), pid, SIGKILL);
        int status = 0;
        waitForChild(pid, status);
    };
    {
        std::lock_guard lock(reapers().mutex);
        ++reapers().running;
    }
    std::thread([reaper](Fd fd) {
        reaper(std::move(fd));
        Reapers& r = reapers();
        std::lock_guard lock(r.mutex);
        if (--r.running == 0) r.idle.notify_all();
    }, std::move(pidfd)).detach();
}

struct SpawnResources {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool hasActions = false, hasAttributes = false;
    ~SpawnResources() {
        if (hasActions) posix_spawn_file_actions_destroy(&actions);
        if (hasAttributes) posix_spawnattr_destroy(&attributes);
    }
};

void makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (!openPipe(fds)) throw LaunchError(std::strerror(errno));
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

// Starts the child with standard input from /dev/null and both outputs into the given pipe ends.
pid_t spawnChild(const std::string& executable, const std::vector<std::string>& arguments, const Fd& outWrite,
                 const Fd& errWrite) {
    SpawnResources res;
    if (posix_spawn_file_actions_init(&res.actions) != 0) throw LaunchError(std::strerror(errno));
    res.hasActions = true;
    posix_spawn_file_actions_addopen(&res.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&res.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&res.actions, errWrite.get(), STDERR_FILENO);
    if (posix_spawnattr_init(&res.attributes) != 0) throw LaunchError(std::strerror(errno));
    res.hasAttributes = true;
    // The child starts with default dispositions and no blocked signals, whatever this process
    // ignores or blocks (a front end may ignore SIGPIPE).
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&res.attributes, &all);
    posix_spawnattr_setsigmask(&res.attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef __APPLE__
    // Pipes there are made close-on-exec in two steps; the child keeps only the three descriptors
    // set up above, whatever another thread opened meanwhile.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&res.attributes, flags);

    std::vector<std::string> argvStorage;
    argvStorage.reserve(arguments.size() + 1);
    argvStorage.push_back(executable);
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, executable.c_str(), &res.actions, &res.attributes, argv.data(), environ);
    if (rc != 0) throw LaunchError(std::strerror(rc));
    return pid;
}

// A descriptor that becomes readable when the stop token is triggered, so poll() can wait for the
// stop along with the child. Without a token that can stop, there is no descriptor. An eventfd on
// Linux; elsewhere the read end of a pipe whose write end the stop writes to.
class StopEvent {
public:
    explicit StopEvent(const StopToken& stop) {
        if (!stop.stop_possible()) return;
#ifdef __linux__
        fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const int signalFd = fd_.get();
        const std::uint64_t one = 1;
#else
        int fds[2];
        if (!openPipe(fds)) throw LaunchError(std::strerror(errno));
        fd_.reset(fds[0]);
        writeEnd_.reset(fds[1]);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const int signalFd = fds[1];
        const char one = 1;
#endif
        callback_ = std::make_unique<StopCallback<std::function<void()>>>(stop, [signalFd, one] {
            [[maybe_unused]] auto n = ::write(signalFd, &one, sizeof one);
        });
    }
    ~StopEvent() { close(); }
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    const Fd& fd() const { return fd_; }
    // The callback first: it writes to the descriptor.
    void close() {
        callback_.reset();
        writeEnd_.reset();
        fd_.reset();
    }

private:
    Fd fd_;
    Fd writeEnd_;
    std::unique_ptr<StopCallback<std::function<void()>>> callback_;
};

// Reads both pipes to their end and waits for the child's exit (when there is a pidfd to watch),
// all in one poll() loop. Throws Cancelled as soon as the stop event fires.
void collectOutput(const Fd& outRead, const Fd& errRead, const Fd& pidfd, const StopEvent& stopEvent,
                   const ChildProcess::OnBytes& onBytes, std::optional<std::chrono::steady_clock::time_point> deadline,
                   const std::string& executable, ChildProcessResult& result) {
    constexpr std::size_t kChunk = 1 << 18;
    auto chunk = std::make_unique<char[]>(kChunk);
    bool outOpen = true, errOpen = true, exited = !pidfd;
    while (outOpen || errOpen || !exited) {
        pollfd fds[4];
        int n = 0, outIx = -1, errIx = -1, pidIx = -1, stopIx = -1;
        if (outOpen) { outIx = n; fds[n++] = {outRead.get(), POLLIN, 0}; }
        if (errOpen) { errIx = n; fds[n++] = {errRead.get(), POLLIN, 0}; }
        if (!exited) { pidIx = n; fds[n++] = {pidfd.get(), POLLIN, 0}; }
        if (stopEvent.fd()) { stopIx = n; fds[n++] = {stopEvent.fd().get(), POLLIN, 0}; }
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                throw ChildTimedOut(std::filesystem::path(executable).filename().string() + " did not end in time.");
            }
            timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
        }
        if (::poll(fds, static_cast<nfds_t>(n), timeout) < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("Waiting for the child failed: ") + std::strerror(errno));
        }
        if (stopIx >= 0 && fds[stopIx].revents) throw Cancelled();
        auto drain = [&](int ix, const Fd& fd, std::string& buffer, bool& open, bool observe) {
            if (ix < 0 || !fds[ix].revents) return;
            ssize_t got = ::read(fd.get(), chunk.get(), kChunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (got <= 0) { open = false; return; }
            buffer.append(chunk.get(), static_cast<std::size_t>(got));
            if (observe && onBytes) onBytes(static_cast<std::int64_t>(buffer.size()));
        };
        drain(outIx, outRead, result.out, outOpen, true);
        drain(errIx, errRead, result.err, errOpen, false);
        if (pidIx >= 0 && fds[pidIx].revents) exited = true;
    }
}

}  // namespace

ChildProcessResult ChildProcess::run(const std::string& executable, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds killAfter, const OnBytes& onBytes,
                                     StopToken stop, std::optional<std::chrono::milliseconds> deadline) {
    if (stop.stop_requested()) throw Cancelled();
    std::optional<std::chrono::steady_clock::time_point> deadlineAt;
    if (deadline) deadlineAt = std::chrono::steady_clock::now() + *deadline;

    Fd outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);
    // A larger pipe means fewer wake-ups for children that write a lot (compare output).
#ifdef F_SETPIPE_SZ
    ::fcntl(outRead.get(), F_SETPIPE_SZ, 1 << 20);
#endif
    const pid_t pid = spawnChild(executable, arguments, outWrite, errWrite);
    outWrite.reset();
    errWrite.reset();

    Fd pidfd(pidfdOpen(pid));
    StopEvent stopEvent(stop);
    ChildProcessResult result;
    bool reaped = false;
    int status = 0;
    try {
        collectOutput(outRead, errRead, pidfd, stopEvent, onBytes, deadlineAt, executable, result);
        outRead.reset();
        errRead.reset();
        const bool known = waitForChild(pid, status);
        const int waitError = errno;
        reaped = true;
        // A status that cannot be read is never taken for success.
        if (!known) {
            throw Error("Could not learn how " + std::filesystem::path(executable).filename().string() +
                        " ended: " + std::strerror(waitError) + ".");
        }
        if (stop.stop_requested()) throw Cancelled();
    } catch (...) {
        stopEvent.close();
        outRead.reset();
        errRead.reset();
        if (!reaped) abandonChild(pid, std::move(pidfd), killAfter);
        throw;
    }
    result.exitCode = statusCode(status);
    return result;
}

void ChildProcess::waitForAbandoned() {
    Reapers& r = reapers();
    std::unique_lock lock(r.mutex);
    r.idle.wait(lock, [&] { return r.running == 0; });
}

}  // namespace kestrix
