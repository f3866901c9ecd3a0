// Running a child process to completion with both output streams collected.
//
// The child is started with posix_spawn: standard input from /dev/null, standard output and
// standard error into close-on-exec pipes, default signal dispositions. The caller's thread
// multiplexes both pipes, the child's exit and its own stop token with poll(), so no helper
// threads are needed while the child runs.
//
// Cancellation releases the caller at once: the child gets SIGTERM, and a detached reaper sends
// SIGKILL if it still runs after the grace period, then reaps it. No run ever leaves a zombie or
// an open descriptor behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/Error.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

// The platform refused to start the child; what() is the platform's description.
class LaunchError : public Error {
public:
    using Error::Error;
};

// The child had not ended by its deadline; it was stopped as a cancelled one is.
class ChildTimedOut : public Error {
public:
    using Error::Error;
};

struct ChildProcessResult {
    // The exit status for a normal exit, the signal number for a child killed by a signal.
    std::int32_t exitCode = 0;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Called with the total number of standard-output bytes so far, once per chunk received.
    using OnBytes = std::function<void(std::int64_t)>;

    // Runs `executable` with `arguments` (argv[0] is the executable path). Throws LaunchError
    // when it cannot start, Cancelled when `stop` is requested before the run has ended, and
    // ChildTimedOut when the child and its output have not ended within `deadline` (if one is
    // given); a stopped or timed-out child gets SIGTERM, then SIGKILL after `killAfter`.
    static ChildProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds killAfter, const OnBytes& onBytes = {},
                                  StopToken stop = {},
                                  std::optional<std::chrono::milliseconds> deadline = std::nullopt);

    // Waits until every child given up by a cancelled run has ended (killed, if need be, after its
    // grace period). A program about to exit calls it so that it leaves no child running.
    static void waitForAbandoned();
};

}  // namespace kestrix
