#include "tests/support/TimedRun.h"

#include "KestrixKit/Platform/StopToken.h"

namespace kestrix::test {

namespace {

using namespace std::chrono_literals;

// Between SIGTERM and SIGKILL for a child past its limit.
constexpr auto grace = 500ms;

// Runs `run(token)` with a token that is triggered once `limit` has passed; a run stopped by it
// has its child ended and reaped, and yields `expired`.
template <typename Result, typename Run>
Result withinLimit(std::chrono::milliseconds limit, Run run, Result expired) {
    StopSource deadline;
    JThread timer([&deadline, limit](StopToken finished) {
        if (!sleepUnlessStopped(finished, limit)) deadline.request_stop();
    });
    try {
        return run(deadline.get_token());
    } catch (const Cancelled&) {
        // The runner has handed the child to a reaper: wait until it is killed and reaped.
        ChildProcess::waitForAbandoned();
        return expired;
    }
}

std::string limitMessage(std::chrono::milliseconds limit) {
    return "ended: still running after its limit of " + std::to_string(limit.count()) + " ms\n";
}

}  // namespace

ChildProcessResult runWithin(const std::string& executable, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit) {
    return withinLimit(
        limit, [&](StopToken stop) { return ChildProcess::run(executable, arguments, grace, {}, stop); },
        ChildProcessResult{timedOut, "", limitMessage(limit)});
}

TMUtilResult runWithin(const TMUtilRunner& runner, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit) {
    return withinLimit(
        limit, [&](StopToken stop) { return runner.runRaw(arguments, grace, {}, stop); },
        TMUtilResult{timedOut, "", limitMessage(limit)});
}

}  // namespace kestrix::test
