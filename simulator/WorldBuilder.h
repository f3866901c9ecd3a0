// Builds a new world: the system's fixed files, a live home folder, and backups taken from it
// over simulated days with the source changing in between. The same seed gives the same world:
// the same tree, contents, dates and manifest figures (dates are anchored to a fixed moment
// unless `end` moves them; stamps are local times, so the time zone must match too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrix::sim {

struct CreateOptions {
    std::string root;
    std::int64_t backups = 24;
    std::int64_t files = 2000;
    std::optional<std::int64_t> days;
    std::uint64_t seed = 1;
    std::string volume = "Macintosh HD - Data";
    std::string destination = "local";
    std::optional<std::int64_t> capacity;
    bool fullDiskAccess = true;
    bool helperInstalled = false;
    std::string user = "alex";
    // The moment the simulated history ends; the fixed anchor when none.
    std::optional<std::int64_t> end;
    std::string simulatorPath;  // the program ROOT/usr/bin/tmutil links to
};

class WorldBuilder {
public:
    // 2024-03-15T16:00:00Z: the end of a world's history unless another is asked for.
    static constexpr std::int64_t kAnchor = 1710518400;
    static constexpr std::int64_t kDefaultCapacity = 500'000'000'000;

    struct Summary {
        std::int64_t files = 0;
        std::int64_t backups = 0;
        std::int64_t failedAttempts = 0;
        std::int64_t mutations = 0;
    };

    // Checks the options; SimError with a message naming the problem.
    static void validate(const CreateOptions& options);
    static Summary create(const CreateOptions& options);
};

}  // namespace kestrix::sim
