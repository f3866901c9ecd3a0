// The outcome of one backup-tool run: exit status and both output streams, whole.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

struct TMUtilResult {
    std::int32_t exitCode = 0;
    std::string standardOutput;  // raw bytes, in order
    std::string standardError;   // raw bytes, in order

    // The buffers as UTF-8 text; each invalid sequence becomes U+FFFD.
    std::string standardOutputText() const;
    std::string standardErrorText() const;
};

}  // namespace kestrix
