/*
 * Checks HelperSetup, which builds the shell commands that remove the privileged helper under
 * launchd or systemd. It runs those commands through a PrivilegedShell and turns the shell's
 * result into no value on success, "cancelled", or a message. Command text is compared word for
 * word, both with an empty root and under another root where every path is prefixed and quoted.
 * runUninstall is driven through a scripted pkexec that records its arguments, which shows whether
 * the installed uninstall script or the inline commands were chosen.
 */
#include "KestrixKit/Platform/HelperSetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using HelperSetup::ServiceManager;
using Kind = PrivilegedShell::Kind;

TEST(HelperSetup, InlineCommandsOnThisMachine) {
    // Under launchd the bootout runs only if launchctl print finds the service, so removing a
    // helper that is not loaded does not fail that step. With an empty root, plain paths stay bare
    // and only the one containing a space is quoted.
    EXPECT_EQ(HelperSetup::inlineRemovalCommands(ServiceManager::launchd, ""),
              (std::vector<std::string>{
                  "if launchctl print system/com.lumaren.Kestrix.helper >/dev/null 2>&1; then "
                  "launchctl bootout system/com.lumaren.Kestrix.helper; fi",
                  "rm -f /Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist",
                  "rm -f /usr/local/libexec/kestrix-helper /usr/local/libexec/kestrix-uninstall.sh",
                  "rm -rf '/Library/Application Support/Kestrix'",
                  "rm -f /var/log/kestrix-helper.log",
              }));
    // Under systemd the units are disabled only if the timer or path unit exists, and the
    // kestrix-app-path file is removed as well.
    EXPECT_EQ(HelperSetup::inlineRemovalCommands(ServiceManager::systemd, ""),
              (std::vector<std::string>{
                  "if [ -e /etc/systemd/system/kestrix-helper.timer ] || [ -e /etc/systemd/system/kestrix-helper.path ]; "
                  "then systemctl disable --now kestrix-helper.timer kestrix-helper.path; fi",
                  "rm -f /etc/systemd/system/kestrix-helper.service /etc/systemd/system/kestrix-helper.timer "
                  "/etc/systemd/system/kestrix-helper.path",
                  "rm -f /usr/local/libexec/kestrix-helper /usr/local/libexec/kestrix-uninstall.sh "
                  "/usr/local/libexec/kestrix-app-path",
                  "rm -rf '/Library/Application Support/Kestrix'",
                  "rm -f /var/log/kestrix-helper.log",
              }));
}

TEST(HelperSetup, UninstallCommandText) {
    struct Case {
        const char* name;
        bool script;
        ServiceManager manager;
        std::string root, command;
    };
    // With the script installed, the command is just the script's path, quoted even when plain,
    // for both managers. The inline form starts with s=0 and appends "|| s=1" to every step, so
    // later steps still run after one fails; it exits $s, which is 0 if all succeeded and 1 if any
    // failed.
    const std::vector<Case> cases = {
        {"script", true, ServiceManager::launchd, "", "'/usr/local/libexec/kestrix-uninstall.sh'"},
        {"scriptSystemd", true, ServiceManager::systemd, "", "'/usr/local/libexec/kestrix-uninstall.sh'"},
        {"inline", false, ServiceManager::launchd, "",
         "s=0; if launchctl print system/com.lumaren.Kestrix.helper >/dev/null 2>&1; then "
         "launchctl bootout system/com.lumaren.Kestrix.helper; fi || s=1; "
         "rm -f /Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist || s=1; "
         "rm -f /usr/local/libexec/kestrix-helper /usr/local/libexec/kestrix-uninstall.sh || s=1; "
         "rm -rf '/Library/Application Support/Kestrix' || s=1; rm -f /var/log/kestrix-helper.log || s=1; exit $s"},
        // Under another root the script gets the root as its destination prefix, and every path
        // stays one word whatever the root's name holds.
        {"scriptUnderRoot", true, ServiceManager::launchd, "/tmp/w it's",
         "'/tmp/w it'\\''s/usr/local/libexec/kestrix-uninstall.sh' '/tmp/w it'\\''s'"},
        {"inlineUnderRoot", false, ServiceManager::systemd, "/tmp/w;x",
         "s=0; if [ -e '/tmp/w;x/etc/systemd/system/kestrix-helper.timer' ] || "
         "[ -e '/tmp/w;x/etc/systemd/system/kestrix-helper.path' ]; "
         "then systemctl disable --now kestrix-helper.timer kestrix-helper.path; fi || s=1; "
         "rm -f '/tmp/w;x/etc/systemd/system/kestrix-helper.service' '/tmp/w;x/etc/systemd/system/kestrix-helper.timer' "
         "'/tmp/w;x/etc/systemd/system/kestrix-helper.path' || s=1; "
         "rm -f '/tmp/w;x/usr/local/libexec/kestrix-helper' '/tmp/w;x/usr/local/libexec/kestrix-uninstall.sh' "
         "'/tmp/w;x/usr/local/libexec/kestrix-app-path' || s=1; "
         "rm -rf '/tmp/w;x/Library/Application Support/Kestrix' || s=1; "
         "rm -f '/tmp/w;x/var/log/kestrix-helper.log' || s=1; exit $s"},
    };
    // The case name labels any mismatch, so one failing case does not hide the others.
    for (const auto& c : cases)
        EXPECT_EQ(HelperSetup::uninstallCommand(c.script, c.manager, c.root), c.command) << c.name;

    // The whole script text the scripting system receives, as the removal alert's runner builds it.
    EXPECT_EQ(PrivilegedShell::appleScript(HelperSetup::uninstallCommand(true, ServiceManager::launchd, "")),
              "do shell script \"'/usr/local/libexec/kestrix-uninstall.sh'\" with administrator privileges");
}

TEST(HelperSetup, ResultRules) {
    struct Case {
        const char* name;
        Kind kind;
        int exitCode;
        std::string err;
        std::optional<std::string> result;
    };
    const std::string didNot(HelperSetup::didNotComplete);
    // Exit 0 is success whatever stderr says, and "User canceled" means cancelled under either
    // kind. Polkit's exit 126 with "Request dismissed" is also cancelled, while 126 under
    // osascript with empty stderr is not. Otherwise the result is stderr trimmed of surrounding
    // whitespace, or didNotComplete when nothing is left. An invalid byte becomes the UTF-8
    // replacement character.
    const std::vector<Case> cases = {
        {"success", Kind::appleScript, 0, "ignored warning", std::nullopt},
        {"successPolkit", Kind::polkit, 0, "", std::nullopt},
        {"userCanceled", Kind::appleScript, 1, "0:39: execution error: User canceled. (-128)\n", "cancelled"},
        {"userCanceledPolkit", Kind::polkit, 1, "User canceled", "cancelled"},
        {"dismissedPolkit", Kind::polkit, 126, "Error executing command as another user: Request dismissed\n",
         "cancelled"},
        {"126IsNoCancelForOsascript", Kind::appleScript, 126, "", didNot},
        {"notAuthorizedPolkit", Kind::polkit, 127, "Error executing command as another user: Not authorized\n",
         "Error executing command as another user: Not authorized"},
        {"stderrTrimmed", Kind::appleScript, 1, " \n\trm: /x: Operation not permitted\r\n \n",
         "rm: /x: Operation not permitted"},
        {"emptyStderr", Kind::appleScript, 1, "", didNot},
        {"whitespaceOnly", Kind::polkit, 2, " \n\t\n", didNot},
        {"invalidUTF8", Kind::appleScript, 1, "bad \xff byte", "bad \xEF\xBF\xBD byte"},
        {"killedBySignal", Kind::polkit, 9, "", didNot},
    };
    for (const auto& c : cases) {
        ChildProcessResult r{c.exitCode, "", c.err};
        EXPECT_EQ(HelperSetup::uninstallResult(r, c.kind), c.result) << c.name;
    }
}

// A stand-in for pkexec that records its arguments and answers as told.
struct ShellWorld {
    test::TempDir dir;
    // Writes an executable bin/pkexec under the temporary folder that saves each argument as one
    // line of the args file, then runs the case's answer.
    std::string shell(const std::string& answer) const {
        return dir
            .script("bin/pkexec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "args").string() +
                                      "'\n" + answer)
            .string();
    }
    // Reads the saved arguments back line by line, so an argument holding a newline would come
    // back split; none of the commands compared here holds one.
    std::vector<std::string> arguments() const {
        std::ifstream in(dir / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST(HelperSetup, RunUninstallPicksTheCommandAndClassifiesTheOutcome) {
    struct Case {
        const char* name;
        bool scriptInstalled;
        std::string answer;
        std::optional<std::string> result;
    };
    const std::vector<Case> cases = {
        {"removedWithScript", true, "exit 0\n", std::nullopt},
        {"removedInline", false, "exit 0\n", std::nullopt},
        {"dismissed", true, "echo 'Error executing command as another user: Request dismissed' >&2; exit 126\n",
         "cancelled"},
        {"failed", false, "echo 'rm: cannot remove: Read-only file system' >&2; exit 1\n",
         "rm: cannot remove: Read-only file system"},
        {"failedSilently", true, "exit 1\n", std::string(HelperSetup::didNotComplete)},
    };
    // A fresh ShellWorld per case, so no script or args file carries over between cases.
    for (const auto& c : cases) {
        ShellWorld w;
        // The uninstall script is placed under the temporary root passed to runUninstall, which is
        // where the lookup happens.
        if (c.scriptInstalled) w.dir.script("usr/local/libexec/kestrix-uninstall.sh", "exit 0\n");
        PrivilegedShell shell(Kind::polkit, w.shell(c.answer));
        EXPECT_EQ(HelperSetup::runUninstall(shell, ServiceManager::systemd, w.dir.str()), c.result) << c.name;
        // The recorded arguments show the command went as /bin/sh -c with exactly the text
        // uninstallCommand gives for the same choice.
        EXPECT_EQ(w.arguments(),
                  (std::vector<std::string>{"/bin/sh", "-c",
                                            HelperSetup::uninstallCommand(c.scriptInstalled, ServiceManager::systemd,
                                                                          w.dir.str())}))
            << c.name;
    }
}

TEST(HelperSetup, UninstallScriptThatIsNotExecutableIsNotUsed) {
    ShellWorld w;
    // write leaves the file without execute permission, so runUninstall must use the inline
    // commands even though the file exists.
    w.dir.write("usr/local/libexec/kestrix-uninstall.sh", "exit 0\n");  // mode 0644
    PrivilegedShell shell(Kind::polkit, w.shell("exit 0\n"));
    EXPECT_EQ(HelperSetup::runUninstall(shell, ServiceManager::systemd, w.dir.str()), std::nullopt);
    // Three arguments: /bin/sh, -c and the command.
    ASSERT_EQ(w.arguments().size(), 3u);
    EXPECT_EQ(w.arguments()[2], HelperSetup::uninstallCommand(false, ServiceManager::systemd, w.dir.str()));
}

TEST(HelperSetup, ShellThatCannotStartGivesThePlatformsReason) {
    test::TempDir dir;
    // The osascript path points into an empty temporary folder, so launching fails.
    // PrivilegedShell::run throws LaunchError for that, but runUninstall returns the system's
    // reason as its message.
    PrivilegedShell shell(Kind::appleScript, (dir / "usr/bin/osascript").string());
    EXPECT_EQ(HelperSetup::runUninstall(shell, ServiceManager::launchd, dir.str()),
              std::string("No such file or directory"));
}

TEST(HelperSetup, FullDiskAccessActions) {
    // The second argument says whether the helper is installed. The settings link is the same
    // either way, and a path to reveal is offered only when the helper is installed.
    auto withHelper = HelperSetup::fullDiskAccessActions("/usr/local/libexec/kestrix-helper", true);
    EXPECT_EQ(withHelper.settingsURL, "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
    EXPECT_EQ(withHelper.revealPath, std::optional<std::string>("/usr/local/libexec/kestrix-helper"));

    auto without = HelperSetup::fullDiskAccessActions("/usr/local/libexec/kestrix-helper", false);
    EXPECT_EQ(without.settingsURL, withHelper.settingsURL);
    EXPECT_EQ(without.revealPath, std::nullopt);
}

}  // namespace
}  // namespace kestrix
