/*
 * Checks RefreshRequest::write, which writes text into an already existing regular file. It
 * returns false instead of creating the file, following a link, or writing to a folder or FIFO.
 * Also checks timestampText, which formats a time as UTC ISO 8601 in whole seconds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "KestrixKit/Platform/RefreshRequest.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ino_t inodeOf(const std::filesystem::path& path) {
    // Zero-initialised and filled by lstat, so a link's own inode is seen and a failed call gives
    // 0.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_ino;
}

TEST(RefreshRequest, RewritesTheExistingFileInPlace) {
    test::TempDir dir;
    // The old text is longer than the new one, so a leftover tail would show if the file were not
    // truncated.
    const auto file = dir.write("refresh", "an older and much longer request text");
    const ino_t before = inodeOf(file);
    EXPECT_TRUE(RefreshRequest::write(file.string(), "2026-03-05T14:07:09Z"));
    EXPECT_EQ(contentsOf(file), "2026-03-05T14:07:09Z");
    // The inode is unchanged, so the file was rewritten in place, not replaced by a new file.
    EXPECT_EQ(inodeOf(file), before);
}

TEST(RefreshRequest, NeverCreatesFollowsLinksOrWritesOtherKinds) {
    test::TempDir dir;
    // Missing: nothing is created.
    EXPECT_FALSE(RefreshRequest::write((dir / "refresh").string(), "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "refresh"));

    // A link planted in its place: the target stays untouched.
    const auto target = dir.write("victim", "keep me");
    std::filesystem::create_symlink(target, dir / "link");
    EXPECT_FALSE(RefreshRequest::write((dir / "link").string(), "x"));
    EXPECT_EQ(contentsOf(target), "keep me");

    // A folder or a FIFO: refused without blocking.
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(RefreshRequest::write((dir / "folder").string(), "x"));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(RefreshRequest::write((dir / "fifo").string(), "x"));
}

TEST(RefreshRequest, TimestampIsUtcIso8601) {
    using namespace std::chrono;
    EXPECT_EQ(RefreshRequest::timestampText(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
    // The extra 900 ms are dropped, not rounded up to the next second.
    EXPECT_EQ(RefreshRequest::timestampText(system_clock::time_point(seconds(1'741'183'629) + milliseconds(900))),
              "2025-03-05T14:07:09Z");
}

}  // namespace
}  // namespace kestrix
