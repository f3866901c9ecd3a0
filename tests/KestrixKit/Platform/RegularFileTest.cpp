#include "KestrixKit/Platform/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using Failure = RegularFile::Contents::Failure;

// Reads on a thread; should the read block on a FIFO, the FIFO's other end is opened to release it
// and the test fails instead of hanging.
RegularFile::Contents readWithin(const std::string& path, std::uint64_t maxBytes) {
    auto reading = std::async(std::launch::async, [&] { return RegularFile::read(path, maxBytes); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << path;
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        reading.wait();
        if (fd >= 0) ::close(fd);
    }
    return reading.get();
}

TEST(RegularFile, ReadsOnlyARegularFileAndNeverBlocks) {
    test::TempDir dir;
    dir.write("file", "twelve bytes");
    dir.write("empty", "");
    dir.write("folder/inside", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::uint64_t maxBytes;
        std::optional<std::string> bytes;
        Failure failure;
        std::string reason;
    };
    const std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"file", any, "twelve bytes", Failure::none, ""},
        {"file", 12, "twelve bytes", Failure::none, ""},
        {"file", 11, std::nullopt, Failure::tooLarge, "File too large"},
        {"empty", any, "", Failure::none, ""},
        {"folder", any, std::nullopt, Failure::notRegular, "Is a directory"},
        {"fifo", any, std::nullopt, Failure::notRegular, "Not a regular file"},
        {"missing", any, std::nullopt, Failure::open, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.maxBytes));
        const auto got = readWithin((dir / c.name).string(), c.maxBytes);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.failure, c.failure);
        EXPECT_EQ(got.reason, c.reason);
    }
}

}  // namespace
}  // namespace kestrix
