/*
 * Checks that RegularFile::read and RegularFile::readTail return the contents of regular files
 * only, reporting directories, FIFOs and missing paths as failures with a reason, and never
 * blocking. Each case goes through readWithin, which runs the read on its own thread with a
 * timeout, so a read stuck on the FIFO fails the test instead of hanging it.
 */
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
RegularFile::Contents readWithin(const std::string& path, std::uint64_t maxBytes, bool tail) {
    // std::launch::async forces a separate thread, so wait_for can time out while the read is
    // stuck.
    auto reading = std::async(std::launch::async, [&] {
        return tail ? RegularFile::readTail(path, maxBytes) : RegularFile::read(path, maxBytes);
    });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << path;
        // Opening the FIFO read-write without blocking gives it a writer, which lets an open that
        // is waiting for one proceed.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        reading.wait();
        if (fd >= 0) ::close(fd);
    }
    // get() rethrows anything the read threw.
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
        bool tail = false;  // readTail instead of read
        std::uint64_t skipped = 0;
    };
    const std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    // Tail cases keep the last maxBytes bytes and count the rest as skipped: "twelve bytes" with 5
    // gives "bytes" and skipped 12 - 5 = 7. A plain read with 11 fails as tooLarge, while 12 fits
    // exactly.
    const Case cases[] = {
        {"file", any, "twelve bytes", Failure::none, ""},
        {"file", 12, "twelve bytes", Failure::none, ""},
        {"file", 11, std::nullopt, Failure::tooLarge, "File too large"},
        {"empty", any, "", Failure::none, ""},
        {"folder", any, std::nullopt, Failure::notRegular, "Is a directory"},
        {"fifo", any, std::nullopt, Failure::notRegular, "Not a regular file"},
        {"missing", any, std::nullopt, Failure::open, "No such file or directory"},
        {"file", 5, "bytes", Failure::none, "", true, 7},
        {"file", 12, "twelve bytes", Failure::none, "", true, 0},
        {"file", any, "twelve bytes", Failure::none, "", true, 0},
        {"empty", 5, "", Failure::none, "", true, 0},
        {"folder", 5, std::nullopt, Failure::notRegular, "Is a directory", true},
        {"fifo", 5, std::nullopt, Failure::notRegular, "Not a regular file", true},
        {"missing", 5, std::nullopt, Failure::open, "No such file or directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tail ? "tail " : "") + c.name + " " + std::to_string(c.maxBytes));
        const auto got = readWithin((dir / c.name).string(), c.maxBytes, c.tail);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.failure, c.failure);
        EXPECT_EQ(got.reason, c.reason);
        EXPECT_EQ(got.skipped, c.skipped);
    }
}

}  // namespace
}  // namespace kestrix
