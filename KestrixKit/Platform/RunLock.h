// A lock that says a piece of work is still alive: held on a file for as long as its owner runs,
// and released by the system when the owner's process ends, however it ends.
//
// The lock is flock(2)'s, which both Linux and macOS have, and which belongs to one open file:
// another RunLock on the same path conflicts with it, whether in this process or another, and
// a reused process id can never make a dead owner look alive. A child process does not inherit it.
//
// The file stays after the lock is released, unless its owner removes it on a clean end: a file
// that is there but not locked is the mark of an owner that went away without finishing.
#pragma once

#include <optional>
#include <string>

namespace kestrix {

class RunLock {
public:
    enum class State { absent, held, abandoned };

    // Creates the file at `path` (its folder too) and locks it; none when either fails.
    static std::optional<RunLock> acquire(const std::string& path);
    // absent: no file; held: some RunLock holds it now; abandoned: a file nobody holds.
    static State state(const std::string& path);

    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    // Releases the lock and leaves the file, as a process that dies would.
    ~RunLock();

    // A clean end: the file is removed, then the lock released.
    void finish();

private:
    RunLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    int fd_ = -1;
};

}  // namespace kestrix
