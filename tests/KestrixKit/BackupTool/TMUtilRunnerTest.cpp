/*
 * Tests for TMUtilRunner, which runs the backup tool as a child process and collects its output.
 * Each test writes a short shell script into a temporary directory and hands its path to the
 * runner as the tool. The tests cover how exit status and standard error become TMUtilError kinds,
 * verbatim arguments, lossy decoding of output, the byte observer, and reading both pipes
 * together. They also cover deadlines, cancellation that escalates from TERM to KILL, and that
 * repeated or concurrent runs leave no children or descriptors behind. The last tests cover
 * parseBackupList and backupPaths.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <random>
#include <thread>

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Text/Utf8.h"
#include "tests/support/ProcessFacts.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Holds what runRaw must report, plus the kind and message of the error run() must throw.
struct OutcomeCase {
    const char* name;
    const char* script;
    std::int32_t exitCode;
    std::string out, err;
    // Expected failure of run(): none when it must succeed.
    std::optional<TMUtilError::Case> error;
    std::string description;
};

TEST(TMUtilRunner, RunJudgesExitStatusAndStandardError) {
    const OutcomeCase cases[] = {
        {"silent", "exit 0", 0, "", "", std::nullopt, ""},
        {"blank stderr", "printf '   \\n' >&2; exit 1", 1, "", "   \n", TMUtilError::Case::commandFailed,
         "tmutil failed with exit code 1."},
        {"message", "printf ' disk is gone\\n' >&2; exit 3", 3, "", " disk is gone\n",
         TMUtilError::Case::commandFailed, "disk is gone"},
        {"lower-case phrase", "echo 'tmutil: listbackups requires full disk access privileges.' >&2; exit 80", 80,
         "", "tmutil: listbackups requires full disk access privileges.\n",
         TMUtilError::Case::requiresFullDiskAccess, "This requires Full Disk Access."},
        {"phrase with success", "echo 'Full Disk Access' >&2; echo ok", 0, "ok\n", "Full Disk Access\n",
         std::nullopt, ""},
        {"both streams", "printf 'a'; printf 'b' >&2; printf 'c'", 0, "ac", "b", std::nullopt, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMUtilRunner runner(dir.script("tool", c.script).string());
        // runRaw only reports what happened; run() judges the same outcome and throws.
        TMUtilResult raw = runner.runRaw({"x", "y"}, 5s);
        EXPECT_EQ(raw.exitCode, c.exitCode);
        EXPECT_EQ(raw.standardOutput, c.out);
        EXPECT_EQ(raw.standardError, c.err);
        EXPECT_EQ(raw.standardOutputText(), c.out);
        if (!c.error) {
            EXPECT_NO_THROW(runner.run({"x", "y"}));
            continue;
        }
        try {
            runner.run({"x", "y"});
            ADD_FAILURE() << "run() accepted a failing tool";
        } catch (const TMUtilError& e) {
            EXPECT_EQ(e.kind(), *c.error);
            EXPECT_EQ(std::string(e.what()), c.description);
            EXPECT_EQ(e.arguments(), (std::vector<std::string>{"x", "y"}));
            if (e.kind() == TMUtilError::Case::commandFailed) {
                EXPECT_EQ(e.exitCode(), c.exitCode);
                // The message is trimmed, but detail keeps standard error byte for byte.
                EXPECT_EQ(e.detail(), c.err) << "the stored text stays untrimmed";
            }
        }
    }
}

TEST(TMUtilRunner, PassesArgumentsVerbatimAndStdinIsNull) {
    TempDir dir;
    // The script brackets each argument, copies standard input and prints $0. The expected output
    // shows that no shell expands "$(x)", that the empty argument survives, and that standard
    // input yields nothing.
    TMUtilRunner runner(dir.script("tool", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; cat; echo \"<$0>\"").string());
    auto r = runner.run({"compare", "-X", "a b", "", "$(x)"});
    EXPECT_EQ(r.standardOutputText(), "[compare][-X][a b][][$(x)]<" + (dir / "tool").string() + ">\n");
}

TEST(TMUtilRunner, KillSignalIsReportedAsExitCode) {
    TempDir dir;
    TMUtilRunner runner(dir.script("tool", "kill -9 $$").string());
    // A child ended by a signal reports that signal's number as its exit code.
    EXPECT_EQ(runner.runRaw({}, 5s).exitCode, SIGKILL);
}

// With SIGCHLD ignored (by whoever started the program) the system reaps the child itself, so its
// status is lost: that is a failure, never a success with status 0.
TEST(TMUtilRunner, AStatusThatCannotBeReadIsNoSuccess) {
    TempDir dir;
    TMUtilRunner runner(dir.script("tmutil", "echo gone >&2; exit 3").string());
    // SIGCHLD is ignored only around this one run and restored afterwards, because every later run
    // needs to read its child's status.
    struct sigaction ignore {}, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &saved);
    try {
        runner.run({"listbackups"});
        ADD_FAILURE() << "a run whose status is unknown succeeded";
    } catch (const TMUtilError& e) {
        ADD_FAILURE() << "judged a status it never read: " << e.what();
    } catch (const Error& e) {
        // The failure is a general Error carrying the system's description, not a TMUtilError
        // judged from a status of 0.
        EXPECT_EQ(std::string(e.what()), "Could not learn how tmutil ended: No child processes.");
    }
    ::sigaction(SIGCHLD, &saved, nullptr);
}

TEST(TMUtilRunner, LaunchFailuresCarryThePlatformDescription) {
    TempDir dir;
    // Written without execute permission, so launching it fails with the platform's permission
    // error.
    dir.write("not-executable", "#!/bin/sh\n");
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "missing").string(), "Could not run tmutil: No such file or directory"},
        {(dir / "not-executable").string(), "Could not run tmutil: Permission denied"},
    };
    for (const auto& [path, description] : cases) {
        try {
            TMUtilRunner(path).run({"status"});
            ADD_FAILURE() << path;
        } catch (const TMUtilError& e) {
            EXPECT_EQ(e.kind(), TMUtilError::Case::launchFailed);
            EXPECT_EQ(std::string(e.what()), description);
        }
    }
}

TEST(TMUtilRunner, InvalidUTF8IsReplacedButRawBytesKept) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ✓", "plain ✓"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x9C", "\xEF\xBF\xBD"},                 // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong form: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    // decodeLossy replaces invalid sequences. Overlong and surrogate forms lose each byte
    // separately, while a truncated sequence becomes a single replacement.
    for (const auto& [in, out] : cases) EXPECT_EQ(Utf8::decodeLossy(in), out);
    TempDir dir;
    TMUtilRunner runner(dir.script("tool", "printf 'x\\377y'").string());
    auto r = runner.run({});
    // standardOutput keeps the raw byte; only standardOutputText replaces it.
    EXPECT_EQ(r.standardOutput, "x\xffy");
    EXPECT_EQ(r.standardOutputText(), "x\xEF\xBF\xBDy");
}

TEST(TMUtilRunner, ObserverSeesRunningTotals) {
    TempDir dir;
    TMUtilRunner runner(
        dir.script("tool", "printf '0123456789'; sleep 0.3; printf '01234567890123456789'; sleep 0.3; printf '01234'")
            .string());
    std::vector<std::int64_t> seen;
    auto r = runner.run({}, [&](std::int64_t n) { seen.push_back(n); });
    // The observer gets the running total of standard output bytes after each read. The sleeps
    // keep the three writes apart, giving 10, 30 and 35.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 30, 35}));
    EXPECT_EQ(r.standardOutput.size(), 35u);
}

TEST(TMUtilRunner, LargeOutputArrivesWhole) {
    TempDir dir;
    // 64 MiB through both pipes at once: neither stream may block the other.
    TMUtilRunner runner(
        dir.script("tool", "head -c 67108864 /dev/zero & head -c 1048576 /dev/zero >&2; wait").string());
    std::int64_t last = 0;
    auto r = runner.run({}, [&](std::int64_t n) { last = n; });
    EXPECT_EQ(r.standardOutput.size(), 64u << 20);
    EXPECT_EQ(r.standardError.size(), 1u << 20);
    // The observer's last total equals the standard output size alone, so standard error bytes are
    // not counted.
    EXPECT_EQ(last, 64 << 20);
}

TEST(TMUtilRunner, MalformedPropertyListIsMalformedOutput) {
    TempDir dir;
    TMUtilRunner runner(dir.script("tool", "printf '<?xml version=\"1.0\"?><plist><dict><key>a</key>'").string());
    try {
        runner.runPropertyList({"compare", "-X"});
        ADD_FAILURE();
    } catch (const TMUtilError& e) {
        EXPECT_EQ(e.kind(), TMUtilError::Case::malformedOutput);
        EXPECT_EQ(std::string(e.what()).rfind("Could not read tmutil output: ", 0), 0u) << e.what();
        EXPECT_EQ(e.arguments(), (std::vector<std::string>{"compare", "-X"}));
    }
}

// Polls every 20 ms until the condition holds or the limit passes, then checks once more, so a
// condition met right at the deadline still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Retries until the script has written its pid. It returns 0 if the pid never appears, which
// callers reject with ASSERT_GT.
pid_t readPid(const std::filesystem::path& file) {
    pid_t pid = 0;
    eventually([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    });
    return pid;
}

TEST(TMUtilRunner, CancelTerminatesThenKillsAChildThatIgnoresTerm) {
    TempDir dir;
    auto pidFile = dir / "pid";
    TMUtilRunner runner(
        dir.script("tool", "trap '' TERM; echo $$ > '" + pidFile.string() + "'; while :; do sleep 0.05; done").string());
    StopSource stop;
    std::atomic<bool> threw{false};
    std::thread caller([&] {
        try {
            runner.runRaw({}, 300ms, {}, stop.get_token());
        } catch (const Cancelled&) {
            threw = true;
        }
    });
    pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    stop.request_stop();
    caller.join();  // released at once, while the child still ignores TERM
    EXPECT_TRUE(threw);
    // The caller returned before the child died; the child must still be ended afterwards, which
    // only SIGKILL can do.
    EXPECT_TRUE(eventually([&] { return test::processGone(pid); })) << "child survived SIGKILL";
}

// A quick command whose tool never answers fails once the runner's deadline has passed, with a
// sentence that says so, and the tool is ended; a comparison keeps no deadline, however long the
// tool takes.
TEST(TMUtilRunner, QuickCommandsFailWhenTheToolNeverAnswers) {
    TempDir dir;
    const auto pidFile = dir / "pid";
    // Each run appends its pid. "exec sleep" keeps that pid for the process that hangs, so the
    // recorded pid is the one that must be ended.
    const TMUtilRunner hung(
        dir.script("hung", "echo $$ >> '" + pidFile.string() + "'; echo partial; exec sleep 600").string(), 200ms);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"status", [&] { hung.status(); }, {"status"}},
        {"listing", [&] { hung.backupPaths(); }, {"listbackups", "-m"}},
        {"start", [&] { hung.startBackup(); }, {"startbackup"}},
        {"stop", [&] { hung.stopBackup(); }, {"stopbackup"}},
        {"property list", [&] { hung.runPropertyList({"destinationinfo", "-X"}); }, {"destinationinfo", "-X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so readPid sees only this case's child.
        std::filesystem::remove(pidFile);
        try {
            c.call();
            ADD_FAILURE() << "a tool that never answered gave a result";
        } catch (const TMUtilError& e) {
            EXPECT_EQ(e.kind(), TMUtilError::Case::timedOut);
            EXPECT_EQ(std::string(e.what()), "tmutil did not answer within 1 second.");
            EXPECT_EQ(e.arguments(), c.arguments);
        }
        const pid_t pid = readPid(pidFile);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(eventually([&] { return test::processGone(pid); })) << "the tool was left running";
    }
    const TMUtilRunner slow(dir.script("slow", "sleep 1; echo done").string(), 200ms);
    // compare keeps no deadline: the one-second sleep outlasts the runner's 200 ms and still
    // succeeds.
    EXPECT_EQ(slow.run({"compare"}).standardOutput, "done\n");
}

TEST(TMUtilRunner, CancelledBeforeStartRunsNothing) {
    TempDir dir;
    auto marker = dir / "ran";
    TMUtilRunner runner(dir.script("tool", "touch '" + marker.string() + "'").string());
    StopSource stop;
    stop.request_stop();
    EXPECT_THROW(runner.run({}, {}, stop.get_token()), Cancelled);
    // The missing marker shows that the script never started.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(TMUtilRunner, ObserverExceptionStopsTheRunCleanly) {
    TempDir dir;
    TMUtilRunner runner(dir.script("tool", "while :; do echo line; sleep 0.01; done").string());
    struct Boom {};
    // The observer's own exception reaches the caller unchanged, and the run ends instead of
    // waiting on the endless script.
    EXPECT_THROW(runner.runRaw({}, 100ms, [](std::int64_t) { throw Boom{}; }), Boom);
}

TEST(TMUtilRunner, ManyRunsWithCancellationsLeakNothing) {
    TempDir dir;
    TMUtilRunner quick(dir.script("quick", "echo out; echo err >&2").string());
    TMUtilRunner slow(dir.script("slow", "trap '' TERM; echo started; while :; do sleep 0.02; done").string());
    TMUtilRunner failing(dir.script("failing", "echo nope >&2; exit 2").string());
    // Earlier tests may still be reaping a cancelled child; start from a settled process.
    ASSERT_TRUE(eventually([] { return test::childProcessCount() == 0; }));
    std::this_thread::sleep_for(100ms);
    const int before = test::openDescriptorCount();
    // The fixed seed makes the mix of runs and cancel delays the same on every run of the test.
    std::mt19937 rng(7);
    int cancelled = 0;
    for (int i = 0; i < 200; ++i) {
        // Values 0 and 1 pick a cancelled slow run and a failing run; 2 and 3 fall to the default
        // and run the quick tool, so about half the runs are quick.
        switch (rng() % 4) {
            case 0: {
                StopSource stop;
                std::thread canceller([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
                    stop.request_stop();
                });
                try {
                    slow.runRaw({}, 50ms, {}, stop.get_token());
                } catch (const Cancelled&) {
                    ++cancelled;
                }
                canceller.join();
                break;
            }
            case 1:
                EXPECT_THROW(failing.run({}), TMUtilError);
                break;
            default:
                EXPECT_EQ(quick.run({}).standardOutput, "out\n");
        }
    }
    // At least one cancel must land while the slow tool runs, or the cleanup after cancellation
    // would go untested.
    EXPECT_GT(cancelled, 0);
    EXPECT_TRUE(eventually([] { return test::childProcessCount() == 0; })) << test::childProcessCount() << " children left";
    // The last reaper closes its pidfd right after reaping.
    EXPECT_TRUE(eventually([&] { return test::openDescriptorCount() == before; })) << test::openDescriptorCount() << " vs " << before;
}

TEST(TMUtilRunner, OneRunnerRunsSeveralChildrenAtOnce) {
    // Each child waits (up to 5 s) until all four have started, and says whether they met.
    TempDir dir;
    // Each child leaves a started marker and waits for four markers, up to 100 tries of 50 ms. If
    // the runner ran children one at a time, the first would give up and print its argument with
    // "alone".
    TMUtilRunner runner(dir.script("tool", "D='" + dir.str() + "'; touch \"$D/started.$$\"; i=0\n"
                                           "while [ $(ls \"$D\" | grep -c '^started') -lt 4 ]; do\n"
                                           "  [ $i -ge 100 ] && { echo \"$1 alone\"; exit 0; }\n"
                                           "  sleep 0.05; i=$((i+1))\n"
                                           "done\n"
                                           "echo \"$1\"").string());
    std::vector<std::string> outputs(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { outputs[i] = runner.run({std::to_string(i)}).standardOutput; });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
}

TEST(BackupListing, SplitsTrimsAndKeepsOrder) {
    // Lines are trimmed and blank ones dropped, while the remaining paths keep their order.
    EXPECT_EQ(parseBackupList("\n  /a/x.backup \n\n/b/y.backup"),
              (std::vector<std::string>{"/a/x.backup", "/b/y.backup"}));
    EXPECT_EQ(parseBackupList(""), std::vector<std::string>{});
    EXPECT_EQ(parseBackupList(" \t\n\t"), std::vector<std::string>{});
    // Trimming leaves a carriage return in place, so the path keeps it.
    EXPECT_EQ(parseBackupList("/Volumes/My Disk/b.backup\r"), std::vector<std::string>{"/Volumes/My Disk/b.backup\r"});
    // Some systems print their usage on standard output, with exit status 0.
    EXPECT_EQ(parseBackupList("Usage: tmutil listbackups [-d <mount point>] [-m] [-t]\n"), std::vector<std::string>{});
    // Only lines that start with "/" after trimming are kept, so usage text, messages and relative
    // paths are dropped.
    EXPECT_EQ(parseBackupList("No backups found.\n  /a/x.backup\nrelative/y.backup\n"),
              std::vector<std::string>{"/a/x.backup"});
}

TEST(BackupListing, BackupPathsThrowsTheToolsFailure) {
    TempDir dir;
    TMUtilRunner failing(dir.script("tool", "echo 'requires Full Disk Access' >&2; exit 1").string());
    EXPECT_THROW(failing.backupPaths(), TMUtilError);
    // The script prints the list only when its first two arguments are "listbackups -m", so a
    // match shows that backupPaths passes exactly those.
    TMUtilRunner listing(dir.script("tool2", "[ \"$1 $2\" = 'listbackups -m' ] && printf '/r/a.backup\\n/r/b.backup\\n'").string());
    EXPECT_EQ(listing.backupPaths(), (std::vector<std::string>{"/r/a.backup", "/r/b.backup"}));
}

}  // namespace
}  // namespace kestrix
