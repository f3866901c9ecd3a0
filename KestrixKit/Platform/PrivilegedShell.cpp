/*
 * Builds the arguments that hand one shell command to the platform's authorisation tool, then runs
 * that tool as a child process. The static helpers only produce text: appleScript wraps the
 * command in a script literal, and shellQuoted and shellWord make single shell words for callers
 * who compose a command.
 */
#include "KestrixKit/Platform/PrivilegedShell.h"

#include <chrono>

#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix {

PrivilegedShell::PrivilegedShell()
    : kind_(platformKind), tool_(SystemRoot::path(platformKind == Kind::appleScript ? osascriptPath : pkexecPath)) {}

std::string PrivilegedShell::appleScript(std::string_view command) {
    std::string literal;
    literal.reserve(command.size() + 2);
    for (char c : command) {
        // Only a backslash or a double quote can end or change the literal, so each gets one
        // backslash: a"b becomes a\"b.
        if (c == '\\' || c == '"') literal.push_back('\\');
        literal.push_back(c);
    }
    return "do shell script \"" + literal + "\" with administrator privileges";
}

std::vector<std::string> PrivilegedShell::arguments(Kind kind, std::string_view command) {
    if (kind == Kind::appleScript) return {"-e", appleScript(command)};
    return {"/bin/sh", "-c", std::string(command)};
}

std::string PrivilegedShell::shellWord(std::string_view text) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
    };
    bool needsQuotes = text.empty();
    // Once a character is not plain, the flag stays set. An empty text also needs quotes, because
    // '' is the only way to pass it as a word.
    for (char c : text) needsQuotes = needsQuotes || !plain(c);
    return needsQuotes ? shellQuoted(text) : std::string(text);
}

std::string PrivilegedShell::shellQuoted(std::string_view text) {
    std::string word = "'";
    for (char c : text) {
        // Nothing escapes inside single quotes, so a quote closes the string, adds an escaped
        // quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') word += "'\\''";
        else word.push_back(c);
    }
    return word + "'";
}

ChildProcessResult PrivilegedShell::run(std::string_view command) const {
    // The prompt may stay up for as long as the user leaves it; nothing cancels this run.
    return ChildProcess::run(tool_, arguments(kind_, command), std::chrono::seconds(5));
}

}  // namespace kestrix
