// The user's folders. macOS keeps them under ~/Library and ~/Desktop; elsewhere the XDG base
// directories decide. HOME decides in tests.
#pragma once

#include <string>

namespace kestrix::UserDirs {

std::string home();
// The short name of the account whose files the machine rooted at `systemRoot` speaks of ("/Users/alex"
// → "alex"). "" stands for "/", the process's own machine: the process's account. A simulated
// machine names its person by the home folder it keeps under /Users (the first by name, "Shared"
// and hidden folders aside); one without any falls back to the process's account.
std::string accountName(const std::string& systemRoot);
// "~/Library/Application Support" on macOS, $XDG_DATA_HOME (default ~/.local/share) elsewhere.
std::string applicationSupport();
// "~/Desktop" on macOS, $XDG_DESKTOP_DIR (default ~/Desktop) elsewhere.
std::string desktop();

}  // namespace kestrix::UserDirs
