// kestrix-helper: copies the backup service's manifest into the shared support folder, where the
// unprivileged application can read it, and removes itself once the application has been missing
// for three runs in a row (the bundle in /Applications on macOS; elsewhere the program whose path
// the installer recorded in /usr/local/libexec/kestrix-app-path).
//
// The service manager runs it as root, periodically and whenever the application touches the
// "refresh" file. Every run is one pass from top to bottom; nothing stays resident. It takes no
// arguments and reads no configuration. Each event is one line on standard error ("<UTC time>
// <message>"), which the job definition sends to the helper's log.
//
// Running as root next to files another user can reach, it never lets a symbolic link steer a
// write, a read for the export or a deletion:
// - the shared support folder is opened once, without following a link, and refused unless only
//   root (or the helper's own user) can change it; every later operation in it is relative to
//   that descriptor and never follows a link at its last step;
// - files in it are written to a temporary name and renamed into place, so no half-written export
//   is ever visible and a link at the target is replaced, not written through; a link at the
//   export path is refused outright;
// - a manifest that is a link is passed over as if it were missing; the one found is opened
//   without following a final link, must be a regular file, and is copied in pieces up to a cap,
//   so neither a pipe nor a huge file can stall the run or exhaust its memory;
// - removals unlink links as links and walk folders through descriptors.
//
// Every fixed location is looked up under the system root (KESTRIX_SYSTEM_ROOT, "/" when unset),
// like everywhere else in Kestrix, so the helper can run against a simulated machine.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace kestrix {
namespace {

// ---- Fixed locations -------------------------------------------------------------------------

// The system root without a trailing slash ("" stands for "/"); the same rule as the core's.
const std::string& systemRoot() {
    static const std::string value = [] {
        const char* env = std::getenv("KESTRIX_SYSTEM_ROOT");
        std::string r = env ? env : "";
        while (!r.empty() && r.back() == '/') r.pop_back();
        return r;
    }();
    return value;
}

std::string systemPath(std::string_view absolutePath) {
    const std::string& r = systemRoot();
    if (r.empty()) return std::string(absolutePath);
    if (absolutePath.empty() || absolutePath.front() != '/') return r + "/" + std::string(absolutePath);
    return r + std::string(absolutePath);
}

constexpr const char* manifestName = "backup_manifest.plist";
constexpr const char* helperLabel = "com.lumaren.Kestrix.helper";
constexpr const char* orphanTickCounterName = ".orphan-ticks";
constexpr const char* devInstallMarkerName = ".dev-install";
constexpr std::int64_t orphanTicksBeforeUninstall = 3;
// Far above any real manifest (a few hundred kilobytes for years of backups): a bigger file is not
// one, and copying it would only fill the shared folder.
constexpr std::uint64_t manifestSizeCap = 64ull << 20;

#ifndef __APPLE__
std::string recordedAppPath(const std::string& record);
#endif

struct Locations {
    std::string installedPath = systemPath("/usr/local/libexec/kestrix-helper");
    std::string destinationDirectory = systemPath("/Library/Application Support/Kestrix");
    std::string destination = destinationDirectory + "/" + manifestName;
#ifdef __APPLE__
    std::string appBundlePath = systemPath("/Applications/Kestrix.app");
#else
    // Elsewhere the application has no fixed place: the installer records where it put it, and
    // without a record its presence cannot be judged (appBundlePath stays empty).
    std::string appPathRecord = systemPath("/usr/local/libexec/kestrix-app-path");
    std::string appBundlePath = recordedAppPath(appPathRecord);
#endif
    std::string devInstallMarker = destinationDirectory + "/" + devInstallMarkerName;
    std::string orphanTickCounter = destinationDirectory + "/" + orphanTickCounterName;
    std::string uninstallScript = systemPath("/usr/local/libexec/kestrix-uninstall.sh");
    std::string logFile = systemPath("/var/log/kestrix-helper.log");
    std::string volumes = systemPath("/Volumes");
    std::string tmutil = systemPath("/usr/bin/tmutil");
#ifdef __APPLE__
    std::vector<std::string> jobDefinitions{systemPath(std::string("/Library/LaunchDaemons/") + helperLabel + ".plist")};
    std::string serviceTool = systemPath("/bin/launchctl");
    std::vector<std::string> unloadArguments{"bootout", std::string("system/") + helperLabel};
#else
    // On Linux the job is three systemd units: the oneshot service, its timer and the path unit
    // watching the refresh file. Disabling the two triggers unloads the job; the service itself,
    // which is this very run, is left to end on its own.
    std::vector<std::string> jobDefinitions{systemPath("/etc/systemd/system/kestrix-helper.service"),
                                            systemPath("/etc/systemd/system/kestrix-helper.timer"),
                                            systemPath("/etc/systemd/system/kestrix-helper.path")};
    std::string serviceTool = systemPath("/bin/systemctl");
    std::vector<std::string> unloadArguments{"disable", "--now", "kestrix-helper.timer", "kestrix-helper.path"};
#endif
};

// ---- Small tools -----------------------------------------------------------------------------

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        unsigned char c = at(i);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) { need = 2; lo = 0xA0; }
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
        else if (c == 0xED) { need = 2; hi = 0x9F; }
        else if (c == 0xF0) { need = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) { need = 3; hi = 0x8F; }
        std::size_t good = 0;
        if (need) {
            good = 1;
            while (good <= need && i + good < bytes.size()) {
                unsigned char d = at(i + good);
                if (d < (good == 1 ? lo : 0x80) || d > (good == 1 ? hi : 0xBF)) break;
                ++good;
            }
        }
        if (need && good == need + 1) {
            out.append(bytes.substr(i, good));
            i += good;
        } else {
            out.append("\xEF\xBF\xBD");
            i += good ? good : 1;
        }
    }
    return out;
}

std::string errorText(int code) { return std::strerror(code); }

#ifndef __APPLE__
// The application's path as the installer recorded it, under the system root; "" without a record
// to trust: it must be a regular file (never a link) that only root or the helper's own user can
// change, holding one absolute path.
std::string recordedAppPath(const std::string& record) {
    // The entry itself must be the regular file that is opened: a link is refused by comparing
    // the two, rather than by O_NOFOLLOW, which is kept for the manifest's read.
    struct stat named;
    if (::lstat(record.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
    Fd fd(::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino)
        return {};
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {};
    constexpr std::size_t longest = 4096;
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > longest) return {};
    }
    const std::string_view path = trimmed(text);
    if (path.empty() || path.front() != '/' || path.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
        return {};
    return systemPath(path);
}
#endif

// A failed file operation: the POSIX error number (0 when there is none) and the whole story.
struct Failure {
    int code = 0;
    std::string description;
};

Failure failure(int code, const std::string& what, const std::string& path) {
    return Failure{code, what + " " + path + ": " + errorText(code)};
}

// ---- The four functions of the program -------------------------------------------------------

// One line on standard error: the UTC time in ISO 8601 with whole seconds, a space, the message.
// Allocates nothing, so it can still report running out of memory.
void log(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    // One write per line, so lines of overlapping runs never interleave inside a line.
    iovec parts[3] = {{stamp, stampLength},
                      {const_cast<char*>(message.data()), message.size()},
                      {const_cast<char*>("\n"), 1}};
    iovec* part = parts;
    int count = 3;
    while (count > 0) {
        ssize_t n = ::writev(STDERR_FILENO, part, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        auto written = static_cast<std::size_t>(n);
        while (count > 0 && written >= part->iov_len) {
            written -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + written;
            part->iov_len -= written;
        }
    }
}

// Spawns `executable` with `arguments`, standard input and standard error on the null device and
// standard output into `out` when given (else the null device too). Returns the pid, or -1 when it
// cannot be started.
pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments, int outFd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> storage{executable};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A pipe whose ends the spawned tool does not inherit beyond its standard output. The helper
// runs one thread, so where the flag takes a second call (macOS) nothing can spawn in between.
bool closeOnExecPipe(int fds[2]) {
#ifdef __linux__
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0) return false;
    if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0) return true;
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
#endif
}

// The backup destination's machine directory as the backup tool names it, or none.
std::optional<std::string> machineDirectory(const Locations& at) {
    int fds[2];
    if (!closeOnExecPipe(fds)) return std::nullopt;
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    pid_t pid = spawn(at.tmutil, {"machinedirectory"}, writeEnd.get());
    writeEnd.reset();
    if (pid < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    readEnd.reset();
    waitFor(pid);
    std::string text(trimmed(decodeUTF8Lossy(out)));
    if (text.empty()) return std::nullopt;
    return text;
}

// Whether `path` is a manifest to take: an entry that is not a symbolic link. A link is passed
// over with a log line, like a missing file, since a root process must not read where someone
// else points it.
bool isCandidate(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    log("skipped " + path + ": it is a symbolic link");
    return false;
}

// The manifest to copy: in the machine directory, else at the top level of a mounted volume.
std::optional<std::string> findManifest(const Locations& at) {
    if (auto directory = machineDirectory(at)) {
        std::string candidate = *directory + "/" + manifestName;
        if (isCandidate(candidate)) return candidate;
    }
    DIR* volumes = ::opendir(at.volumes.c_str());
    if (!volumes) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(volumes)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(volumes);
    for (const auto& name : names) {
        std::string candidate = at.volumes + "/" + name + "/" + manifestName;
        if (isCandidate(candidate)) return candidate;
    }
    return std::nullopt;
}

// Removes everything inside the folder open at `dirFd`: links and files are unlinked as they are,
// folders are entered through descriptors that refuse to follow a link.
void removeContents(int dirFd) {
    int listFd = ::dup(dirFd);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) removeContents(sub.get());
            ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
    }
}

// Deletes the helper's files and unloads its job. `folder` is the verified shared support folder,
// or no descriptor when there is none. Every step ignores its failure.
[[noreturn]] void selfUninstall(const Locations& at, const Fd& folder) {
    // unlink() removes a link itself, never what it points to.
    ::unlink(at.installedPath.c_str());
    ::unlink(at.uninstallScript.c_str());
#ifndef __APPLE__
    ::unlink(at.appPathRecord.c_str());
#endif
    ::unlink(at.logFile.c_str());
    for (const auto& definition : at.jobDefinitions) ::unlink(definition.c_str());
    if (folder) {
        removeContents(folder.get());
        // rmdir() does not follow a final link either.
        ::rmdir(at.destinationDirectory.c_str());
    } else {
        ::unlink(at.destinationDirectory.c_str());  // a plain file in its place
    }
    // Last, because unloading the job may end this very process.
    pid_t pid = spawn(at.serviceTool, at.unloadArguments, -1);
    if (pid >= 0) waitFor(pid);
    std::exit(0);
}

// ---- The shared support folder ---------------------------------------------------------------

[[noreturn]] void refuse(const std::string& reason) {
    log("refused: " + reason);
    std::exit(1);
}

// Opens the shared support folder without following a link. Refuses (exits) when it is a link or
// when anyone but root or the helper's own user could add, replace or remove entries in it. Gives
// no descriptor, with errno set, when it cannot be opened (typically because it does not exist).
Fd openSupportFolder(const Locations& at) {
    const std::string& path = at.destinationDirectory;
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        int code = errno;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) refuse(path + " is a symbolic link");
        errno = code;
        return fd;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fd();
    bool trustedOwner = st.st_uid == 0 || st.st_uid == ::geteuid();
    if (!trustedOwner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuse(path + " can be changed by other users; it must belong to root and be writable only by its owner");
    return fd;
}

// Creates the shared support folder and any missing parents (mode 0755), then opens it as above.
Fd createSupportFolder(const Locations& at) {
    const std::string& path = at.destinationDirectory;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
        if (slash == std::string::npos) break;
    }
    return openSupportFolder(at);
}

// Reads a small file in the folder without following a link; none when it cannot be read.
std::optional<std::string> readEntry(const Fd& folder, const char* name) {
    Fd fd(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Writes all of `bytes` to `fd`; `path` names the file in a failure.
std::optional<Failure> writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno, "could not write", path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Fills a fresh temporary file, open at the descriptor, whose path is the second argument.
using Filler = std::function<std::optional<Failure>(int, const std::string&)>;

// Replaces `name` in the folder with what `fill` writes, with `mode`: written under a temporary
// name, flushed, then renamed over the old entry. A link at `name` is replaced, never written
// through; on any failure the old entry stays and the temporary file is removed.
std::optional<Failure> replaceEntry(const Fd& folder, const std::string& folderPath, const std::string& name,
                                    const Filler& fill, mode_t mode) {
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    const std::string temporaryPath = folderPath + "/" + temporary;
    ::unlinkat(folder.get(), temporary.c_str(), 0);  // a leftover of a crashed run with the same pid
    Fd fd(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return failure(errno, "could not create", temporaryPath);
    auto fail = [&](Failure f) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return f;
    };
    if (auto failed = fill(fd.get(), temporaryPath)) return fail(*failed);
    if (::fchmod(fd.get(), mode) != 0) return fail(failure(errno, "could not set the permissions of", temporaryPath));
    if (::fsync(fd.get()) != 0) return fail(failure(errno, "could not write", temporaryPath));
    if (::close(fd.release()) != 0) return fail(failure(errno, "could not write", temporaryPath));
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
        return fail(failure(errno, "could not replace", folderPath + "/" + name));
    return std::nullopt;
}

// ---- One run ---------------------------------------------------------------------------------

// The previous absence count: the counter's text, trimmed, as a decimal integer; 0 when the file
// cannot be read or holds anything else.
std::int64_t previousCount(const Fd& folder) {
    if (!folder) return 0;
    auto text = readEntry(folder, orphanTickCounterName);
    if (!text) return 0;
    std::string_view digits = trimmed(*text);
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

// Opens the manifest for reading: never through a link, and only a regular file, since a pipe or
// a device would block the run or never end.
std::optional<Failure> openManifest(const std::string& source, Fd& fd) {
    fd = Fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        int code = errno;
        struct stat st;
        if (::lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) refuse(source + " is a symbolic link");
        return failure(code, "could not open", source);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failure(errno, "could not read", source);
    if (!S_ISREG(st.st_mode)) return Failure{0, "could not read " + source + ": not a regular file"};
    return std::nullopt;
}

Failure tooLarge(const std::string& source) {
    return Failure{0, "could not read " + source + ": larger than " + std::to_string(manifestSizeCap >> 20) +
                          " MiB, far more than any backup manifest"};
}

// Copies the manifest open at `from` into `to` piece by piece, counting the bytes in `copied`.
std::optional<Failure> copyManifest(int from, const std::string& source, int to, const std::string& toPath,
                                    std::uint64_t& copied) {
    struct stat st;
    if (::fstat(from, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > manifestSizeCap) return tooLarge(source);
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno, "could not read", source);
        if (n == 0) return std::nullopt;
        copied += static_cast<std::uint64_t>(n);
        if (copied > manifestSizeCap) return tooLarge(source);  // it grew while being copied
        if (auto failed = writeAll(to, std::string_view(buffer, static_cast<std::size_t>(n)), toPath)) return failed;
    }
}

[[noreturn]] void exportFailed(const Locations& at, const Failure& failure, const std::string& source) {
    if (failure.code == EACCES)
        log("read denied: not running as root. The helper must be started by its LaunchDaemon, not invoked "
            "directly. Source: " + source);
    else if (failure.code == EPERM)
        log("read denied: the helper does not have Full Disk Access. Grant it to " + at.installedPath +
            " in System Settings > Privacy & Security > Full Disk Access, then press Refresh in Kestrix. Source: " +
            source);
    else
        log("export failed: " + failure.description);
    std::exit(1);
}

int run() {
    const Locations at;
    Fd folder = openSupportFolder(at);

    struct stat st;
    bool checkPresence = !(folder && ::fstatat(folder.get(), devInstallMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0);
#ifndef __APPLE__
    if (checkPresence && at.appBundlePath.empty()) {
        // Counting absences of an application whose place is unknown would remove a helper that
        // is still wanted.
        log("no application path recorded in " + at.appPathRecord + " — not checking for the application");
        checkPresence = false;
    }
#endif
    if (checkPresence) {
        if (::stat(at.appBundlePath.c_str(), &st) != 0) {
            std::int64_t previous = previousCount(folder);
            std::int64_t count = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
            if (count >= orphanTicksBeforeUninstall) {
                log("app absent from " + at.appBundlePath + " for " + std::to_string(count) +
                    " checks — self-uninstalling");
                selfUninstall(at, folder);
            }
            if (!folder) folder = createSupportFolder(at);
            if (folder) {
                const std::string digits = std::to_string(count);
                replaceEntry(
                    folder, at.destinationDirectory, orphanTickCounterName,
                    [&](int fd, const std::string& path) { return writeAll(fd, digits, path); }, 0644);
            }
            log("app absent from " + at.appBundlePath + " (" + std::to_string(count) + "/" +
                std::to_string(orphanTicksBeforeUninstall) + ") — deferring");
            return 0;
        }
        if (folder) ::unlinkat(folder.get(), orphanTickCounterName, 0);
    }

    auto source = findManifest(at);
    if (!source) {
        log("no backup manifest found");
        return 0;
    }

    Fd manifest;
    if (auto failed = openManifest(*source, manifest)) exportFailed(at, *failed, *source);
    if (!folder) {
        folder = createSupportFolder(at);
        if (!folder) exportFailed(at, failure(errno, "could not create", at.destinationDirectory), *source);
    }
    if (::fstatat(folder.get(), manifestName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        refuse(at.destination + " is a symbolic link");
    std::uint64_t copied = 0;
    const auto copy = [&](int fd, const std::string& path) {
        return copyManifest(manifest.get(), *source, fd, path, copied);
    };
    if (auto failed = replaceEntry(folder, at.destinationDirectory, manifestName, copy, 0644))
        exportFailed(at, *failed, *source);
    log("exported " + std::to_string(copied) + " bytes from " + *source);
    return 0;
}

}  // namespace
}  // namespace kestrix

// Whatever escapes a run ends it with one log line and status 1, never with an abort and no word.
int main() {
    try {
        return kestrix::run();
    } catch (const std::bad_alloc&) {
        kestrix::log("failed: out of memory");
    } catch (const std::exception& e) {
        try {
            kestrix::log(std::string("failed: ") + e.what());
        } catch (...) {
            kestrix::log("failed: an unexpected error");
        }
    } catch (...) {
        kestrix::log("failed: an unexpected error");
    }
    return 1;
}
