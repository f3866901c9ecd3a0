// kestrix-cli under conditions a careless caller or a hostile file name creates: signals, an
// ignored SIGCHLD, a full output device, names with terminal escapes, roots that look like
// options and paths that climb out of the backups. Each runs against a planted tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
namespace plist = PropertyList;

const std::string kBackups = "/Volumes/Disk/Backups.backupdb/Mac/";
const std::string kFrom = kBackups + "2024-01-01-000000.backup";
const std::string kTo = kBackups + "2024-01-02-000000.backup";

// A system root whose tool is a script written by the test, and a cache of its own.
struct Machine {
    test::TempDir dir;
    std::string db = (dir / "cache.sqlite").string();

    explicit Machine(const std::string& toolBody) { tool(toolBody); }
    void tool(const std::string& body) const { dir.script("usr/bin/tmutil", body); }

    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), {KESTRIX_CLI, "--root", dir.str(), "--db", db});
        return args;
    }
    TMUtilResult cli(const std::vector<std::string>& args) const {
        auto full = command(args);
        return test::runWithin(TMUtilRunner(full.front()), {full.begin() + 1, full.end()}, 30s);
    }
    // The command run by a shell that first does `prelude` (a redirection, a trap).
    TMUtilResult cliAfter(const std::string& prelude, const std::vector<std::string>& args) const {
        std::vector<std::string> shell{"-c", prelude + "; exec \"$0\" \"$@\""};
        for (auto& a : command(args)) shell.push_back(a);
        return test::runWithin(TMUtilRunner("/bin/sh"), shell, 30s);
    }
};

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Four backup roots, quoted for a shell.
const std::string fourBackups = "'" + kBackups + "2024-01-01-000000.backup' '" + kBackups + "2024-01-02-000000.backup' '" +
                                kBackups + "2024-01-03-000000.backup' '" + kBackups + "2024-01-04-000000.backup'";

plist::Value addedItem(const std::string& path, std::int64_t size) {
    return plist::Value(plist::Dictionary{
        {"AddedItem", plist::Value(plist::Dictionary{{"Path", plist::Value(path)}, {"Size", plist::Value(size)}})}});
}

// Starts a command with its standard error into `errors`, not waiting for it; -1 on failure.
pid_t start(const std::vector<std::string>& command, const std::string& errors, bool ignoreChildSignals) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (ignoreChildSignals) ::signal(SIGCHLD, SIG_IGN);
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tool started with SIGCHLD ignored by whoever started kestrix-cli still fails visibly.
TEST(CliHostileConditions, IgnoredChildSignalsDoNotHideFailures) {
    Machine m("echo 'The backup disk is gone.' >&2; exit 3\n");
    const auto command = m.command({"compare", kFrom, kTo});
    const std::string errors = (m.dir / "stderr").string();
    // SIG_IGN is inherited through exec, as from a careless parent.
    const pid_t cli = start(command, errors, true);
    ASSERT_GT(cli, 0);
    int status = 0;
    ::waitpid(cli, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(slurp(errors), "The backup disk is gone.\n");
}

// A back-fill or benchmark whose work failed says why and exits non-zero.
TEST(CliHostileConditions, FailedPairsAndListingsAreReported) {
    Machine m("case \"$1\" in\n"
              "  listbackups) printf '%s\\n' '" + kBackups + "2024-01-01-000000.backup' '" + kFrom + "' '" + kTo + "';;\n"
              "  compare) echo 'The backup disk is gone.' >&2; exit 2;;\n"
              "esac\n");
    auto r = m.cli({"backfill"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.standardErrorText().find("2 of 2 pairs could not be compared:\n"), std::string::npos) << r.standardErrorText();
    EXPECT_NE(r.standardErrorText().find("  2024-01-02-000000.backup: The backup disk is gone.\n"), std::string::npos)
        << r.standardErrorText();
    // A benchmark of nothing but failures measured nothing (four backups: enough pairs to try).
    m.tool("case \"$1\" in\n"
           "  listbackups) printf '%s\\n' " + fourBackups + ";;\n"
           "  compare) echo 'The backup disk is gone.' >&2; exit 2;;\n"
           "esac\n");
    r = m.cli({"bench", "--to", (m.dir / "report").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.standardErrorText().find("Every measurement failed; the first: "), std::string::npos) << r.standardErrorText();

    m.tool("echo 'Unable to locate the machine directory.' >&2; exit 1\n");
    for (const char* command : {"backfill", "bench"}) {
        SCOPED_TRACE(command);
        r = m.cli({command});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.standardErrorText().find("Unable to locate the machine directory."), std::string::npos) << r.standardErrorText();
        EXPECT_EQ(r.standardErrorText().find("Need at least two backups"), std::string::npos);
    }
}

TEST(CliHostileConditions, OutputThatCannotBeWrittenIsAFailure) {
    Machine m("exit 64\n");
    ASSERT_EQ(m.cli({"comparisons"}).exitCode, 0);
    for (const auto& args : {std::vector<std::string>{"comparisons"}, std::vector<std::string>{"--json", "comparisons"}}) {
        SCOPED_TRACE(args.front());
        auto r = m.cliAfter("exec >/dev/full", args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.standardErrorText().find("Could not write the output"), std::string::npos) << r.standardErrorText();
    }
}

// Escapes and line breaks in paths are shown, not obeyed, in text output; JSON stays exact.
TEST(CliHostileConditions, ControlCharactersInPathsAreShownVisibly) {
    const std::string evil = "/Users/a/\x1b]2;owned\x07name\nsecond line\xc2\x9b" "31m.txt";
    Machine m("cat " + std::string("\"$(dirname \"$0\")/../../out.bplist\"") + "\n");
    m.dir.write("out.bplist", plist::writeBinary(plist::Value(plist::Dictionary{
                                  {"Changes", plist::Value(plist::Array{addedItem(kTo + "/Data" + evil, 42)})}})));
    auto r = m.cli({"--json", "compare", kFrom, kTo});
    ASSERT_EQ(r.exitCode, 0) << r.standardErrorText();
    const std::string id = json::parse(r.standardOutput)["id"];

    auto asJson = m.cli({"--json", "changes", id});
    ASSERT_EQ(asJson.exitCode, 0);
    EXPECT_EQ(json::parse(asJson.standardOutput)[0]["path"], evil);

    const std::string shown = "/Users/a/\\x1b]2;owned\\x07name\\nsecond line\\u009b31m.txt";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"changes", id},
                                                 std::vector<std::string>{"tree", id, "/Users/a"},
                                                 std::vector<std::string>{"search", "second"}}) {
        SCOPED_TRACE(args.front());
        auto text = m.cli(args);
        ASSERT_EQ(text.exitCode, 0) << text.standardErrorText();
        EXPECT_EQ(text.standardOutput.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.standardOutput.find('\x07'), std::string::npos);
        EXPECT_EQ(text.standardOutput.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(text.standardOutput.find("name\nsecond"), std::string::npos);
        const std::string expected = args.front() == "tree" ? shown.substr(std::string("/Users/a/").size()) : shown;
        EXPECT_NE(text.standardOutput.find(expected), std::string::npos) << text.standardOutput;
    }

    // The file history of such a name, read from the backup folders themselves.
    const fs::path root = m.dir / "b/2024-01-01-000000.backup";
    std::ofstream(fs::path(m.dir.write("b/2024-01-01-000000.backup/V/x", "")).parent_path() / "e\x1b[2Jvil") << "x";
    m.tool("echo " + quoted(root) + "\n");
    auto history = m.cli({"history", "/e\x1b[2Jvil"});
    ASSERT_EQ(history.exitCode, 0) << history.standardErrorText();
    EXPECT_EQ(history.standardOutput.find('\x1b'), std::string::npos);
    EXPECT_EQ(history.standardOutput.rfind("/e\\x1b[2Jvil: 1 distinct version", 0), 0u) << history.standardOutput;
}

TEST(CliHostileConditions, RootsAndPathsStayWhatTheyAre) {
    Machine m("echo run >> \"$(dirname \"$0\")/../../runs\"; exit 0\n");
    for (const std::vector<std::string>& roots : {std::vector<std::string>{"-h", kTo},
                                                  std::vector<std::string>{kFrom, "--help"},
                                                  std::vector<std::string>{"relative", kTo}}) {
        // Neither a root nor a backup name: refused as a usage error before the tool is asked.
        auto r = m.cli({"compare", "--", roots[0], roots[1]});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.standardErrorText().find("is not a backup name"), std::string::npos) << r.standardErrorText();
    }
    EXPECT_FALSE(fs::exists(m.dir / "runs")) << "the tool was run";

    // History and export never leave the backups for the live disk.
    m.dir.write("b/2024-01-01-000000.backup/V/f", "f");
    m.tool("echo " + quoted(m.dir / "b/2024-01-01-000000.backup") + "\n");
    const std::string outside = "/../../../../../../../../../../../../../../../.." + (m.dir / "secret").string();
    m.dir.write("secret", "live file");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", outside},
          std::vector<std::string>{"history", "/secret", "--volume", "../../.."},
          std::vector<std::string>{"export-version", outside, "--from-backup", (m.dir / "b/2024-01-01-000000.backup").string(),
                                   "--to", (m.dir / "exported").string()}}) {
        SCOPED_TRACE(args[1]);
        auto r = m.cli(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.standardOutput, "");
    }
    EXPECT_FALSE(fs::exists(m.dir / "exported"));
}

// The command run as an unprivileged user (root writes anywhere), from a folder that user may
// enter.
TMUtilResult unprivileged(const Machine& m, const std::vector<std::string>& args) {
    auto command = m.command(args);
    fs::permissions(m.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() != 0) return test::runWithin(TMUtilRunner(command.front()), {command.begin() + 1, command.end()}, 30s);
    command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    return test::runWithin(TMUtilRunner("/usr/bin/setpriv"), command, 30s);
}

// Files of a capture replace what lies in their place, never opened: a planted link leaves
// another user's file as it was, and a FIFO cannot hold the command up.
TEST(CliHostileConditions, DiagnosticsNeitherFollowPlantedLinksNorWaitOnFIFOs) {
    Machine m("echo answer\n");
    const fs::path out = m.dir / "out";
    fs::create_directories(out);
    const auto victim = m.dir.write("victim", "another user's file");
    fs::create_symlink(victim, out / "status.txt");
    ASSERT_EQ(::mkfifo((out / "listbackups.txt").c_str(), 0600), 0);
    auto r = m.cli({"diagnose", "--to", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.standardErrorText();
    EXPECT_EQ(slurp(victim), "another user's file");
    for (const char* name : {"status.txt", "listbackups.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name)));
        EXPECT_EQ(slurp(out / name), "answer\n");
    }
}

// What could not be saved is a failure that says what and why; what was measured is still shown.
TEST(CliHostileConditions, ReportsThatCannotBeSavedAreFailures) {
    Machine m("case \"$1\" in\n"
              "  listbackups) printf '%s\\n' " + fourBackups + ";;\n"
              "  compare) printf '<plist><dict><key>Changes</key><array/></dict></plist>\\n';;\n"
              "  *) echo answer;;\n"
              "esac\n");
    const fs::path readOnly = m.dir / "read-only";
    fs::create_directories(readOnly);
    auto diagnosed = unprivileged(m, {"diagnose", "--to", readOnly.string()});
    EXPECT_EQ(diagnosed.exitCode, 1) << diagnosed.standardErrorText();
    EXPECT_NE(diagnosed.standardOutput.find("Kestrix diagnostics\n"), std::string::npos) << diagnosed.standardOutput;
    EXPECT_EQ(diagnosed.standardOutput.find("Saved in"), std::string::npos) << diagnosed.standardOutput;
    EXPECT_NE(diagnosed.standardErrorText().find(" of the files could not be saved in " + readOnly.string() + ":\n"),
              std::string::npos)
        << diagnosed.standardErrorText();
    EXPECT_NE(diagnosed.standardErrorText().find("  manifest.txt: Permission denied\n"), std::string::npos)
        << diagnosed.standardErrorText();
    EXPECT_TRUE(fs::is_empty(readOnly));

    m.dir.write("a-file", "not a folder");
    const std::string unwritable = (m.dir / "a-file/sub").string();
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "JSON" : "text");
        auto benched = asJson ? m.cli({"--json", "bench", "--to", unwritable}) : m.cli({"bench", "--to", unwritable});
        EXPECT_EQ(benched.exitCode, 1);
        EXPECT_NE(benched.standardErrorText().find("The report could not be saved as " + unwritable + "/benchmark.txt: "),
                  std::string::npos)
            << benched.standardErrorText();
        EXPECT_EQ(benched.standardOutput.find("Saved as"), std::string::npos);
        if (asJson) {
            EXPECT_TRUE(json::parse(benched.standardOutput)["report"].is_null());
        }
    }
    auto benched = m.cli({"bench", "--to", (m.dir / "reports").string()});
    EXPECT_EQ(benched.exitCode, 0) << benched.standardErrorText();
    EXPECT_TRUE(fs::exists(m.dir / "reports/benchmark.txt"));
}

// A tool that fails is the command's failure: no items reported gone, no change reported made
// when the item stayed as it was, and no empty path handed to it.
TEST(CliHostileConditions, ExclusionFailuresAreNotAnswers) {
    Machine m("echo run >> \"$(dirname \"$0\")/../../runs\"; echo 'tmutil: the service is unavailable.' >&2; exit 1\n");
    m.dir.write("Users/alex/notes", "x");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"exclusions", "/Users/alex"},
                                                 std::vector<std::string>{"--json", "exclusions", "/Users/alex"},
                                                 std::vector<std::string>{"exclude", "/Users/alex"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        auto r = m.cli(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.standardOutput, "");
        EXPECT_NE(r.standardErrorText().find("the service is unavailable."), std::string::npos) << r.standardErrorText();
    }
    fs::remove(m.dir / "runs");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"exclusions", ""},
                                                 std::vector<std::string>{"exclusions", "/Users/alex", ""},
                                                 std::vector<std::string>{"exclude", ""},
                                                 std::vector<std::string>{"include", ""}}) {
        SCOPED_TRACE(args[0]);
        auto r = m.cli(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.standardErrorText(), "kestrix-cli " + args[0] + ": A path can't be empty.\n");
    }
    EXPECT_FALSE(fs::exists(m.dir / "runs")) << "the tool was run";

    // A tool that accepts the change and leaves the item as it was.
    m.tool("[ \"$1\" = isexcluded ] && echo \"[Included]    $2\"; exit 0\n");
    auto excluded = m.cli({"exclude", "/"});
    EXPECT_EQ(excluded.exitCode, 1);
    EXPECT_EQ(excluded.standardErrorText(), "The backup tool did not exclude \u201C/\u201D; it is still included.\n");
    EXPECT_EQ(m.cli({"include", "/"}).exitCode, 0);
}

// The tool's messages reach the terminal with their control characters shown, not obeyed.
TEST(CliHostileConditions, ToolMessagesAreShownWithoutTheirControlCharacters) {
    Machine m("printf 'tmutil: \\033]0;PWNED\\007 failed\\n' >&2; exit 1\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"backups"}, std::vector<std::string>{"history", "/f"},
                                                 std::vector<std::string>{"compare"}, std::vector<std::string>{"bench"},
                                                 std::vector<std::string>{"exclusions", "/"}}) {
        SCOPED_TRACE(args[0]);
        auto r = m.cli(args);
        EXPECT_EQ(r.exitCode, 1);
        const std::string err = r.standardErrorText();
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
        EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
        EXPECT_NE(err.find("\\x1b]0;PWNED\\x07 failed"), std::string::npos) << err;
    }
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t readPid(const fs::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// SIGTERM, Ctrl-C, SIGHUP and SIGQUIT stop the work in order: the tool is ended (killed if it
// ignores the terminate signal) and the comparison is recorded as cancelled.
TEST(CliHostileConditions, TerminateSignalStopsTheToolAndRecordsTheCancellation) {
    struct Case {
        const char* name;
        int signal;
        const char* toolPrelude;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, ""},
        {"SIGINT to a tool that ignores SIGTERM", SIGINT, "trap '' TERM; "},
        // A closed terminal and Ctrl-\ are requests to stop as well, not a reason to leave the tool behind.
        {"SIGHUP", SIGHUP, ""},
        {"SIGQUIT", SIGQUIT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(std::string(c.toolPrelude) + "echo $$ > \"$(dirname \"$0\")/../../tool.pid\"; exec sleep 60\n");
        const auto command = m.command({"compare", kFrom, kTo});
        const pid_t cli = start(command, "/dev/null", false);
        ASSERT_GT(cli, 0);
        const pid_t tool = readPid(m.dir / "tool.pid");
        ASSERT_GT(tool, 0);
        ::kill(cli, c.signal);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 1000 && ended == 0; ++i) {
            ended = ::waitpid(cli, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(10ms);
        }
        if (ended == 0) {
            ::kill(cli, SIGKILL);
            ::waitpid(cli, &status, 0);
            ::kill(tool, SIGKILL);
            FAIL() << "kestrix-cli did not stop";
        }
        EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_FALSE(alive(tool)) << "the tool was left running";
        if (alive(tool)) ::kill(tool, SIGKILL);
        auto comparisons = BackupStore(m.db).allComparisons();
        ASSERT_EQ(comparisons.size(), 1u);
        EXPECT_TRUE(comparisons[0].isPartial);
        EXPECT_EQ(comparisons[0].errorMessage, "Cancelled");
    }
}

}  // namespace
}  // namespace kestrix
