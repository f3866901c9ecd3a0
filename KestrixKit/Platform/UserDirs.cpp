/*
 * Finds the user's home, account name and standard folders. It uses environment variables, the
 * password database and, under a system root, the Users folder. home() falls back from HOME to the
 * password entry and then to "/", and the folder functions build on it.
 */
#include "KestrixKit/Platform/UserDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestrix::UserDirs {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so HOME="" falls through to the password database.
    return v && *v ? std::string(v) : std::string();
}
}  // namespace

std::string home() {
    if (auto h = env("HOME"); !h.empty()) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string accountName(const std::string& systemRoot) {
    if (!systemRoot.empty()) {
        std::vector<std::string> homes;
        std::error_code error;
        // An error ends the listing quietly and keeps whatever names were collected; a missing
        // Users folder yields none.
        for (std::filesystem::directory_iterator it(systemRoot + "/Users", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code unreadable;
            if (name.front() != '.' && name != "Shared" && it->is_directory(unreadable)) homes.push_back(name);
        }
        // The alphabetically first home wins: with alice and bob present the result is alice,
        // whatever order the listing gives.
        if (!homes.empty()) return *std::min_element(homes.begin(), homes.end());
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    return std::filesystem::path(home()).filename().string();
}

std::string applicationSupport() {
#ifdef __APPLE__
    return home() + "/Library/Application Support";
#else
    // A relative XDG_DATA_HOME is ignored in favour of the default.
    if (auto x = env("XDG_DATA_HOME"); !x.empty() && x.front() == '/') return x;
    return home() + "/.local/share";
#endif
}

std::string desktop() {
#ifdef __APPLE__
    return home() + "/Desktop";
#else
    // XDG_DESKTOP_DIR may be "$HOME/Desktop" as written in user-dirs.dirs.
    if (auto x = env("XDG_DESKTOP_DIR"); !x.empty()) {
        // Only a literal $HOME prefix is expanded: "$HOME/Desk" gives home() + "/Desk". A value
        // that is neither this nor absolute falls through to the default.
        if (x.rfind("$HOME", 0) == 0) return home() + x.substr(5);
        if (x.front() == '/') return x;
    }
    return home() + "/Desktop";
#endif
}

}  // namespace kestrix::UserDirs
