// Reading a whole file that must be a regular file. The open never blocks, so a FIFO or a device
// put where a file is expected is refused at once instead of hanging the reader; only a regular
// file is read. Any thread may call it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kestrix::RegularFile {

struct Contents {
    enum class Failure { none, open, notRegular, tooLarge, read };

    std::optional<std::string> bytes;  // the whole file; none on failure
    Failure failure = Failure::none;
    std::string reason;  // the system's description of the failure ("Is a directory", …)
    std::uint64_t skipped = 0;  // bytes before those read (readTail of a longer file)
};

// The file's bytes; a file larger than `maxBytes` is not read (Failure::tooLarge).
Contents read(const std::string& path, std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());
// The file's last `maxBytes` bytes (all of a shorter file), for logs that only grow.
Contents readTail(const std::string& path, std::uint64_t maxBytes);

}  // namespace kestrix::RegularFile
