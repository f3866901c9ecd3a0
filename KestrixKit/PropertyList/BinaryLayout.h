// The frame of a binary property list: "bplist00", the objects, a table of their offsets and a
// 32-byte trailer, read with the checks libplist 2.2's plist_from_bin() makes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kestrix::PropertyList {

// Big-endian unsigned of `n` bytes; like libplist, only the last eight of a longer field count.
inline std::uint64_t bigEndian(const unsigned char* p, std::uint64_t n) {
    if (n > 8) {
        p += n - 8;
        n = 8;
    }
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < n; ++i) value = (value << 8) | p[i];
    return value;
}

struct BinaryTrailer {
    static constexpr std::uint64_t kHeaderSize = 8;
    static constexpr std::uint64_t kSize = 32;

    std::uint64_t offsetSize = 0;  // bytes per entry of the offset table
    std::uint64_t refSize = 0;     // bytes per object reference
    std::uint64_t objects = 0;
    std::uint64_t root = 0;        // the root object's index
    std::uint64_t table = 0;       // where the offset table starts

    // None when libplist would refuse the frame.
    static std::optional<BinaryTrailer> read(std::string_view bytes) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::uint64_t length = bytes.size();
        if (length < kHeaderSize + kSize || std::memcmp(data, "bplist00", 8) != 0) return std::nullopt;
        const unsigned char* t = data + length - kSize;
        BinaryTrailer out;
        out.offsetSize = t[6];
        out.refSize = t[7];
        out.objects = bigEndian(t + 8, 8);
        out.root = bigEndian(t + 16, 8);
        out.table = bigEndian(t + 24, 8);
        const std::uint64_t endData = length - kSize;
        if (out.objects == 0 || out.offsetSize == 0 || out.refSize == 0 || out.root >= out.objects) return std::nullopt;
        if (out.table < kHeaderSize || out.table >= endData) return std::nullopt;
        if (out.objects > (endData - out.table) / out.offsetSize) return std::nullopt;
        return out;
    }
};

}  // namespace kestrix::PropertyList
