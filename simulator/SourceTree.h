// The live source of a world: a user's home folder with realistic nested folders and files of
// mixed sizes — documents, a photo library package, a source checkout, mail, music, caches —
// including names with spaces and non-ASCII letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::sim {

class Rng;
class World;

class SourceTree {
public:
    // Builds the home folder with about `files` files, all modified before `newest`, and returns
    // the number of files made.
    static std::int64_t build(World& world, Rng& rng, std::int64_t files, std::int64_t newest);

    // The skip paths a world starts with, and the folder that carries the exclusion attribute.
    static std::vector<std::string> initialSkipPaths(const std::string& home);
    static std::string excludedFolder(const std::string& home);

    // A new file name in the style of `like` (its kind and extension), for a file added later.
    static std::string freshName(Rng& rng, std::string_view like);

    // Sets every folder's modification time below hostFolder to that of its newest entry.
    static void settleFolderTimes(const std::string& hostFolder, std::int64_t fallback);
};

}  // namespace kestrix::sim
