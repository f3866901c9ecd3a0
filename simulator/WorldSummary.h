// The few facts the tool's frequent verbs need (listing backups, the status), kept in a small file
// beside the world's state. The state carries every change ever made to the source, so parsing it
// whole would make listing a thousand backups take tens of milliseconds, and every status poll
// would pay for it too.
//
// The summary records the identity of the state file it was written for; one that does not match
// the state file on disk (written by an older simulator, a crash between the two writes, a state
// edited by hand) is ignored and the facts are read from the state itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "simulator/WorldState.h"

namespace kestrix::sim {

struct WorldSummary {
    bool fullDiskAccess = true;
    std::string destinationUUID;
    std::string destinationID;
    std::string destinationName;
    std::unordered_map<std::string, std::int64_t> completions;  // by stamp

    static WorldSummary of(const WorldState& state);

    // The summary of the current state file, read from the summary when it is fresh and from the
    // state otherwise. SimError when there is no world or its state is damaged.
    static WorldSummary load();

    // Writes the summary of the state file as it is on disk now; call right after saving it.
    void write() const;

    static std::string file();

private:
    static std::optional<WorldSummary> readFresh();
};

}  // namespace kestrix::sim
