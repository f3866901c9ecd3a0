// Running a child under a time limit, for tests. The runners' own duration is only the grace a
// cancelled child gets between SIGTERM and SIGKILL, not a limit: a child blocked for good (opening
// a FIFO, waiting on a pipe) would hold the test forever. Here a child still running at the limit
// is ended (SIGTERM, SIGKILL after a short grace) and reaped before the call returns, and the
// result says so, so the test fails plainly instead of hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Platform/ChildProcess.h"

namespace kestrix::test {

// The exit code of a run ended by its limit; its standard error names the limit.
inline constexpr std::int32_t timedOut = -1;

ChildProcessResult runWithin(const std::string& executable, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit);
TMUtilResult runWithin(const TMUtilRunner& runner, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit);

}  // namespace kestrix::test
