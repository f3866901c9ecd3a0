#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "KestrixKit/Platform/UserDirs.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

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

// The account comes from the machine named, never from the environment: a simulated machine names
// its person by its home under /Users, the process's own machine by the process's account.
TEST(UserDirs, AccountNameFollowsTheMachine) {
    const std::string own = getpwuid(getuid())->pw_name;
    test::ScopedEnv env;
    env.set("USER", "not-this-account");
    env.set("HOME", "/home/not-this-account");
    struct Case {
        std::vector<std::string> homes;  // folders under Users ("-" alone: no Users folder)
        std::vector<std::string> files;  // plain files under Users
        std::string expected;            // "" for the process's account
    } cases[] = {
        {{"alex"}, {}, "alex"},
        {{"Shared", "sam", "alex", ".localized"}, {}, "alex"},
        {{"sam"}, {"alex"}, "sam"},
        {{"Shared", ".hidden"}, {".localized"}, ""},
        {{"-"}, {}, ""},
    };
    for (const auto& c : cases) {
        test::TempDir root;
        for (const auto& home : c.homes) {
            if (home != "-") std::filesystem::create_directories(root / ("Users/" + home));
        }
        for (const auto& file : c.files) root.write("Users/" + file, "");
        EXPECT_EQ(UserDirs::accountName(root.str()), c.expected.empty() ? own : c.expected) << c.homes.front();
    }
    EXPECT_EQ(UserDirs::accountName(""), own);
}

}  // namespace
}  // namespace kestrix
