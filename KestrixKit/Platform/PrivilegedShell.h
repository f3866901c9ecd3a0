// Running one shell command with administrator rights, behind the operating system's own
// authorisation prompt.
//
// macOS: "/usr/bin/osascript -e 'do shell script "…" with administrator privileges'".
// Linux: "/usr/bin/pkexec /bin/sh -c '…'" (polkit asks for the password).
// The tool is found under the system root. The texts handed to the tool are built by pure
// functions so that tests can check them; the command itself is passed as one argument, never
// through another shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"

namespace kestrix {

class PrivilegedShell {
public:
    enum class Kind { appleScript, polkit };

#ifdef __APPLE__
    static constexpr Kind platformKind = Kind::appleScript;
#else
    static constexpr Kind platformKind = Kind::polkit;
#endif
    static constexpr std::string_view osascriptPath = "/usr/bin/osascript";
    static constexpr std::string_view pkexecPath = "/usr/bin/pkexec";

    // The platform's kind, its tool under the system root.
    PrivilegedShell();
    // `tool` is used as given (tests run a stand-in).
    PrivilegedShell(Kind kind, std::string tool) : kind_(kind), tool_(std::move(tool)) {}

    Kind kind() const { return kind_; }
    const std::string& tool() const { return tool_; }

    // "do shell script "{command}" with administrator privileges", the command written as a
    // string literal of the scripting language (backslashes and double quotes escaped).
    static std::string appleScript(std::string_view command);
    // The tool's arguments for `command`: "-e" and the script, or "/bin/sh", "-c" and the command.
    static std::vector<std::string> arguments(Kind kind, std::string_view command);

    // `text` as one word for /bin/sh, always in single quotes (a quote inside written as '\'').
    static std::string shellQuoted(std::string_view text);
    // The same, but unchanged when it holds only characters the shell never interprets (letters,
    // digits and "/._-+,:@%=").
    static std::string shellWord(std::string_view text);

    // Runs `command` and waits, however long the prompt stays up. Throws LaunchError when the tool
    // cannot be started; any exit status is returned, never judged.
    ChildProcessResult run(std::string_view command) const;

private:
    Kind kind_;
    std::string tool_;
};

}  // namespace kestrix
