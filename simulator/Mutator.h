// Changes to the live source between backups, as a user and their programs make them: files
// added, edited (new size), touched (only the modification time), removed, renamed, and changed
// in their attributes only (permissions, extended attributes). Every change is recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/WorldState.h"

namespace kestrix::sim {

class Rng;
class World;

class Mutator {
public:
    // About `count` changes at moments between `from` and `to`, in time order; a count below zero
    // asks for the typical number for the home folder's size.
    static std::vector<Mutation> round(World& world, Rng& rng, std::int64_t count, std::int64_t from,
                                       std::int64_t to);

    // How many changes a round makes in a home folder of about `files` files.
    static std::int64_t typicalCount(Rng& rng, std::int64_t files);
};

}  // namespace kestrix::sim
