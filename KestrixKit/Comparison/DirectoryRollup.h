// Per-folder totals of one comparison, as the store's rollup query returns them. Never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KestrixKit/Comparison/Hashing.h"

namespace kestrix {

struct DirectoryRollup {
    std::string path;              // a parent folder path
    std::int64_t changeCount = 0;  // changed items directly in that folder
    std::int64_t bytesDelta = 0;   // sum of sizeDelta, or size where sizeDelta is absent

    friend bool operator==(const DirectoryRollup&, const DirectoryRollup&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::DirectoryRollup> {
    std::size_t operator()(const kestrix::DirectoryRollup& r) const noexcept {
        std::size_t seed = 0;
        kestrix::detail::hashInto(seed, r.path);
        kestrix::detail::hashInto(seed, r.changeCount);
        kestrix::detail::hashInto(seed, r.bytesDelta);
        return seed;
    }
};
