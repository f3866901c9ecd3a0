// The tests' own runner: a child past its limit is ended and reaped before the call returns,
// whatever it is blocked on and even when it ignores SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

namespace kestrix::test {
namespace {

using namespace std::chrono_literals;

TEST(TimedRun, AChildPastItsLimitIsKilledAndReaped) {
    struct Case {
        const char* name;
        std::string script;  // after the shell has written its pid; FIFO is a FIFO nobody writes to
    } cases[] = {
        {"sleeping", "exec sleep 30"},
        {"blocked opening a FIFO", "exec cat \"$FIFO\""},
        {"ignoring SIGTERM", "trap '' TERM; exec sleep 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string fifo = (dir / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const std::string pidFile = (dir / "pid").string();
        const auto started = std::chrono::steady_clock::now();
        const auto r = runWithin("/usr/bin/env", {"FIFO=" + fifo, "/bin/sh", "-c", "echo $$ > '" + pidFile + "'; " + c.script},
                                 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(r.exitCode, timedOut);
        EXPECT_NE(r.err.find("300 ms"), std::string::npos) << r.err;
        int pid = 0;
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0);
        // Gone, not a zombie: a zombie still answers signal 0.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    // A child that ends in time is run as usual.
    const auto quick = runWithin("/bin/sh", {"-c", "echo done; exit 3"}, 5s);
    EXPECT_EQ(quick.exitCode, 3);
    EXPECT_EQ(quick.out, "done\n");
}

}  // namespace
}  // namespace kestrix::test
