/*
 * Checks PrivilegedShell, which wraps a shell command for the elevation tool of its kind: an
 * osascript script literal, or a /bin/sh -c argument list for pkexec. It also checks the
 * shell-word quoting helpers by having /bin/sh read each word back. Finally it checks that run
 * returns the exit code, stdout and stderr separately.
 */
#include "KestrixKit/Platform/PrivilegedShell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono_literals;

TEST(PrivilegedShell, AppleScriptEmbedsTheCommandAsAStringLiteral) {
    struct Case {
        std::string command, script;
    };
    // Backslashes are doubled and double quotes escaped. In the last case `\"` becomes `\\\"`, so
    // text that would otherwise close the literal and begin a second statement stays inside the
    // one string.
    const std::vector<Case> cases = {
        {"'/usr/local/libexec/kestrix-uninstall.sh'",
         "do shell script \"'/usr/local/libexec/kestrix-uninstall.sh'\" with administrator privileges"},
        {"rm -f /a; rm -rf '/b c'", "do shell script \"rm -f /a; rm -rf '/b c'\" with administrator privileges"},
        // A quote or a backslash in a path must not end the literal or start an escape.
        {R"(rm -f '/x"y')", R"(do shell script "rm -f '/x\"y'" with administrator privileges)"},
        {R"(rm -f '/x\y')", R"(do shell script "rm -f '/x\\y'" with administrator privileges)"},
        {R"(rm -f '/x\" & do shell script "id')",
         R"(do shell script "rm -f '/x\\\" & do shell script \"id'" with administrator privileges)"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrivilegedShell::appleScript(c.command), c.script) << c.command;
}

TEST(PrivilegedShell, ArgumentsPerKind) {
    EXPECT_EQ(PrivilegedShell::arguments(PrivilegedShell::Kind::appleScript, "rm -f /a"),
              (std::vector<std::string>{"-e", "do shell script \"rm -f /a\" with administrator privileges"}));
    // The polkit form passes the command untouched as sh's -c argument, double quotes included.
    EXPECT_EQ(PrivilegedShell::arguments(PrivilegedShell::Kind::polkit, "rm -f /a; echo \"x\""),
              (std::vector<std::string>{"/bin/sh", "-c", "rm -f /a; echo \"x\""}));
}

TEST(PrivilegedShell, ShellWordsSurviveTheShellUnchanged) {
    struct Case {
        std::string text, word, quoted;
    };
    // shellWord leaves a plain path bare and single-quotes anything with spaces, quotes or
    // metacharacters, while shellQuoted always quotes. An inner single quote becomes '\'' in both,
    // and the empty string becomes '' so it still counts as one word.
    const std::vector<Case> cases = {
        {"/usr/local/libexec/kestrix-helper", "/usr/local/libexec/kestrix-helper",
         "'/usr/local/libexec/kestrix-helper'"},
        {"/Library/Application Support/Kestrix", "'/Library/Application Support/Kestrix'",
         "'/Library/Application Support/Kestrix'"},
        {"/tmp/it's", "'/tmp/it'\\''s'", "'/tmp/it'\\''s'"},
        {"/tmp/$(id)`x`;*", "'/tmp/$(id)`x`;*'", "'/tmp/$(id)`x`;*'"},
        {"", "''", "''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrivilegedShell::shellWord(c.text), c.word) << c.text;
        EXPECT_EQ(PrivilegedShell::shellQuoted(c.text), c.quoted) << c.text;
        // The shell's own reading of the word gives the text back.
        auto echoed = ChildProcess::run("/bin/sh", {"-c", "printf %s " + PrivilegedShell::shellWord(c.text)}, 5s);
        EXPECT_EQ(echoed.out, c.text);
    }
}

TEST(PrivilegedShell, RunsTheToolWithTheCommandAsOneArgument) {
    test::TempDir dir;
    auto tool = dir.script("pkexec", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo oops >&2; exit 3\n");
    // A nonzero exit from the tool is returned, not thrown, and the bracketed output shows the
    // command arrived as one argument with its inner quotes intact.
    auto result = PrivilegedShell(PrivilegedShell::Kind::polkit, tool.string()).run("rm -f '/a b'; true");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "[/bin/sh][-c][rm -f '/a b'; true]");
    EXPECT_EQ(result.err, "oops\n");

    // A tool that cannot be started throws LaunchError instead.
    EXPECT_THROW(PrivilegedShell(PrivilegedShell::Kind::appleScript, (dir / "missing").string()).run("true"),
                 LaunchError);
}

}  // namespace
}  // namespace kestrix
