#include "KestrixKit/FileTools/NameIndex.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "KestrixKit/Error.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using test::TempDir;

// A small volume: a folder whose name matches, files in nested folders, and a link to a folder
// that must not be walked into.
struct Volume {
    Volume() {
        dir.write("Applications/Tax.app/Contents/Info.plist", "x");
        dir.write("Users/sam/Documents/Tax Return 2024.pdf", "x");
        dir.write("Users/sam/Documents/notes.txt", "x");
        dir.write("Users/sam/Music/return_of-the.mp3", "x");
        dir.write("Users/sam/Music/Caf\xC3\xA9 Song.m4a", "x");
        std::filesystem::create_directory_symlink(dir / "Users/sam/Documents", dir / "Users/sam/Shortcut");
    }
    TempDir dir;
};

TEST(NameIndex, FindsNamesByWordPrefixes) {
    Volume v;
    const NameIndex index = NameIndex::build(v.dir.str());
    EXPECT_FALSE(index.truncated());
    EXPECT_EQ(index.root(), v.dir.str());
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"tax ret", {"/Users/sam/Documents/Tax Return 2024.pdf"}},
        // Walk order; a matching folder stands for what it holds.
        {"TAX", {"/Applications/Tax.app", "/Users/sam/Documents/Tax Return 2024.pdf"}},
        {"documents", {"/Users/sam/Documents"}},
        // Words may sit in the folders above the name, in any order.
        {"notes sam", {"/Users/sam/Documents/notes.txt"}},
        {"the return mp3", {"/Users/sam/Music/return_of-the.mp3"}},
        {"caf\xC3\xA9", {"/Users/sam/Music/Caf\xC3\xA9 Song.m4a"}},
        // The link is a name, not a way into the folder it points to.
        {"shortcut", {"/Users/sam/Shortcut"}},
        {"shortcut notes", {}},
        {"eturn", {}},
        {"  -./ ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(index.find(c.query, 100), c.expected);
    }
    EXPECT_EQ(index.find("tax", 1), std::vector<std::string>{"/Applications/Tax.app"});
}

TEST(NameIndex, StopsAtItsLimitAndWhenAsked) {
    Volume v;
    const NameIndex capped = NameIndex::build(v.dir.str(), 3);
    EXPECT_TRUE(capped.truncated());
    EXPECT_EQ(capped.size(), 3u);
    EXPECT_EQ(capped.find("applications", 10), std::vector<std::string>{"/Applications"});

    EXPECT_EQ(NameIndex::build((v.dir / "missing").string()).size(), 0u);

    StopSource stopped;
    stopped.request_stop();
    EXPECT_THROW(NameIndex::build(v.dir.str(), NameIndex::defaultLimit, stopped.get_token()), Cancelled);
    EXPECT_THROW(NameIndex::build(v.dir.str()).find("tax", 10, stopped.get_token()), Cancelled);
}

}  // namespace
}  // namespace kestrix
