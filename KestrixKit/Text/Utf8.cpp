/*
 * Returns the input as it is while it stays valid. From the first invalid subpart on, it builds
 * the output from unchanged runs and U+FFFD replacements.
 */
#include "KestrixKit/Text/Utf8.h"

namespace kestrix::Utf8 {

std::string decodeLossy(std::string_view bytes) {
    std::string out;
    std::size_t i = 0, runStart = 0;
    bool copied = false;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = sequenceLength(bytes, i, bad);
        if (length) {
            i += length;
            continue;
        }
        if (!copied) {
            out.reserve(bytes.size() + 16);
            copied = true;
        }
        out.append(bytes.substr(runStart, i - runStart));
        out.append("\xEF\xBF\xBD");
        // This skips the whole maximal invalid subpart: a truncated E2 82 at the end becomes a
        // single U+FFFD.
        i += bad;
        runStart = i;
    }
    if (!copied) return std::string(bytes);
    out.append(bytes.substr(runStart));
    return out;
}

}  // namespace kestrix::Utf8
