#include <gtest/gtest.h>

#include "KestrixKit/Platform/UserDirs.h"
#include "tests/support/ScopedEnv.h"

namespace kestrix {
namespace {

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
        test::ScopedEnv env;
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
