/*
 * Implements the run lock as an exclusive flock on a file. acquire creates and locks the file,
 * state probes for a holder with a non-blocking shared lock, and finish unlinks the file before
 * closing it. The descriptor is the lock, so a move transfers it, and the destructor closes it
 * without removing the file.
 */
#include "KestrixKit/Platform/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "KestrixKit/Platform/FileDescriptor.h"

namespace kestrix {

std::optional<RunLock> RunLock::acquire(const std::string& path) {
    std::error_code error;
    // A failure here is ignored; the open below then fails and reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::nullopt;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another holder. Returning closes this descriptor and leaves that
        // holder's lock untouched.
        if (errno != EINTR) return std::nullopt;
    }
    return RunLock(path, fd.release());
}

RunLock::State RunLock::state(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Any open failure other than a missing file is read as held, like the unclear flock cases
    // below.
    if (fd.get() < 0) return errno == ENOENT ? State::absent : State::held;
    for (;;) {
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return State::abandoned;  // released with the descriptor
        if (errno == EWOULDBLOCK) return State::held;
        // Anything else cannot tell: the owner is given the benefit of the doubt.
        if (errno != EINTR) return State::held;
    }
}

RunLock::RunLock(RunLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RunLock::~RunLock() {
    if (fd_ >= 0) ::close(fd_);
}

void RunLock::finish() {
    // Removing the file before unlocking keeps a later state() call that opens it from finding an
    // unlocked file, which would read as abandoned.
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(std::exchange(fd_, -1));
}

}  // namespace kestrix
