// The user's folders. macOS keeps them under ~/Library and ~/Desktop; elsewhere the XDG base
// directories decide. HOME decides in tests.
#pragma once

#include <string>

namespace kestrix::UserDirs {

std::string home();
// "~/Library/Application Support" on macOS, $XDG_DATA_HOME (default ~/.local/share) elsewhere.
std::string applicationSupport();
// "~/Desktop" on macOS, $XDG_DESKTOP_DIR (default ~/Desktop) elsewhere.
std::string desktop();

}  // namespace kestrix::UserDirs
