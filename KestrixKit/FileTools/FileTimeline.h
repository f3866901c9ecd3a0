// When a traced item came and went: rules over the probes of one trace, in backup order (oldest
// first), without any file-system access.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/FileTools/FileVersion.h"

namespace kestrix {

// What a probe says of its backup: it held the item, it did not, or it could not be read.
enum class Holding { held, absent, unknown };
Holding holding(const FileVersion& probe);

// The deletion that left the item missing from the newest backup, as indexes into the probes.
struct Deletion {
    std::size_t lastHeld;      // the last backup that held the item
    std::size_t firstWithout;  // the first later backup that was read and did not hold it

    friend bool operator==(const Deletion&, const Deletion&) = default;
};

// None when no backup held the item, or the newest backup that could be read holds it. An item
// deleted, brought back and deleted again names its last deletion: the one that made it missing
// now. Unreadable probes (and backups without a probe) count neither way: they are passed over,
// so a deletion is never read from a probe that failed, and the pair spans any such gap.
std::optional<Deletion> lastDeletion(const std::vector<FileVersion>& probes);

// For every distinct version (by fingerprint), in the order they first appear, the index of the
// first probe that held it. A version that comes back after another keeps its first backup.
struct FirstHeld {
    std::string fingerprint;
    std::size_t probe;

    friend bool operator==(const FirstHeld&, const FirstHeld&) = default;
};
std::vector<FirstHeld> firstHolders(const std::vector<FileVersion>& probes);

}  // namespace kestrix
