#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "KestrixKit/Platform/UserDirs.h"

namespace kestrix {
namespace {

// Sets environment variables for one scope and restores them afterwards.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserDirs, FollowsHomeAndXdg) {
    struct Case {
        const char* xdgData;
        const char* xdgDesktop;
        std::string support, desktop;
    } cases[] = {
        {nullptr, nullptr, "/home/u/.local/share", "/home/u/Desktop"},
        {"/data", "/desk", "/data", "/desk"},
        {"relative/ignored", "$HOME/Schreibtisch", "/home/u/.local/share", "/home/u/Schreibtisch"},
        {"", "", "/home/u/.local/share", "/home/u/Desktop"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("HOME", "/home/u");
        env.set("XDG_DATA_HOME", c.xdgData);
        env.set("XDG_DESKTOP_DIR", c.xdgDesktop);
        EXPECT_EQ(UserDirs::home(), "/home/u");
        EXPECT_EQ(UserDirs::applicationSupport(), c.support);
        EXPECT_EQ(UserDirs::desktop(), c.desktop);
    }
}

}  // namespace
}  // namespace kestrix
