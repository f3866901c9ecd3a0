/*
 * Keeps a small text summary of the world state beside the JSON state, so readers can skip loading
 * the whole world. It holds full disk access, the destination's identity, and each backup's stamp
 * and completion. Each summary records the identity of the state file it was written from.
 * readFresh trusts the summary only while that identity still matches; otherwise load rebuilds it
 * through World::open. write must therefore run after the state file is saved, or its recorded
 * identity is stale at once and readers fall back to the state.
 */
#include "simulator/WorldSummary.h"

#include <sys/stat.h>

#include <charconv>
#include <string_view>

#include "KestrixKit/Platform/FileTimes.h"
#include "simulator/Files.h"
#include "simulator/World.h"

namespace kestrix::sim {

namespace {

constexpr std::string_view kHeader = "kestrix-sim summary 1";

// Renames give every saved state a new file, and its change time cannot be set back by hand.
std::optional<std::string> identity(const std::string& path) {
    // Only a regular file counts; a link or a missing file gives no identity. Example: "16777220
    // 4821 5120 1710518400.25 1710518401.5". The fields are device, inode and size, then
    // modification and change times as seconds, a dot, and nanoseconds as written by to_string.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const timespec& modified = FileTimes::modified(st);
    const timespec& changed = FileTimes::changed(st);
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(modified.tv_sec) + "." + std::to_string(modified.tv_nsec) + " " +
           std::to_string(changed.tv_sec) + "." + std::to_string(changed.tv_nsec);
}

// "key value…" → (key, value); the value runs to the end of the line.
std::pair<std::string_view, std::string_view> split(std::string_view line) {
    // A line without a space is all key with an empty value. "backup s1 42" splits into "backup"
    // and "s1 42", and backup values are split again.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return {line, {}};
    return {line.substr(0, space), line.substr(space + 1)};
}

}  // namespace

WorldSummary WorldSummary::of(const WorldState& state) {
    WorldSummary summary;
    summary.fullDiskAccess = state.fullDiskAccess;
    summary.destinationUUID = state.destinationUUID;
    summary.destinationID = state.destinationID;
    summary.destinationName = state.destinationName;
    summary.completions.reserve(state.backups.size());
    for (const auto& b : state.backups) summary.completions.emplace(b.stamp, b.completion);
    return summary;
}

std::string WorldSummary::file() { return World::stateFolder() + "/summary.txt"; }

WorldSummary WorldSummary::load() {
    if (auto fresh = readFresh()) return std::move(*fresh);
    return of(World::open().state());
}

// Any read failure, or a missing state file, means no summary. Every line must end in a newline;
// text after the last newline is taken as a cut-short write. The first line must be the header.
// The whole file is rejected by an unknown key, an access value other than 0 or 1, or a backup
// number with extra characters such as "12x". A state line that does not match lets parsing
// continue but fails the final check.
std::optional<WorldSummary> WorldSummary::readFresh() {
    std::string text;
    try {
        text = Files::read(file());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto state = identity(World::stateFile());
    if (!state) return std::nullopt;

    WorldSummary summary;
    bool header = false, fresh = false, access = false, destination = false, id = false, name = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!header) {
            if (line != kHeader) return std::nullopt;
            header = true;
            continue;
        }
        const auto [key, value] = split(line);
        if (key == "state") {
            fresh = value == *state;
        } else if (key == "access") {
            if (value != "0" && value != "1") return std::nullopt;
            summary.fullDiskAccess = value == "1";
            access = true;
        } else if (key == "destination") {
            summary.destinationUUID = value;
            destination = true;
        } else if (key == "destination-id") {
            summary.destinationID = value;
            id = true;
        } else if (key == "destination-name") {
            summary.destinationName = value;
            name = true;
        } else if (key == "backup") {
            const auto [stamp, number] = split(value);
            std::int64_t completion = 0;
            const auto parsed = std::from_chars(number.data(), number.data() + number.size(), completion);
            if (stamp.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) {
                return std::nullopt;
            }
            summary.completions.emplace(stamp, completion);
        } else {
            return std::nullopt;
        }
    }
    // The state, access and three destination lines are required; backup lines may be absent for a
    // world with none.
    if (!fresh || !access || !destination || !id || !name) return std::nullopt;
    return summary;
}

// Writes the header, state identity, access and destination lines, then one "backup stamp
// completion" line per backup. Every line ends in a newline to satisfy readFresh, and the file is
// written atomically.
void WorldSummary::write() const {
    const auto state = identity(World::stateFile());
    if (!state) return;  // nothing to describe: readers fall back to the state
    std::string text(kHeader);
    text += "\nstate " + *state;
    text += "\naccess ";
    text += fullDiskAccess ? "1" : "0";
    text += "\ndestination " + destinationUUID;
    text += "\ndestination-id " + destinationID;
    text += "\ndestination-name " + destinationName + "\n";
    for (const auto& [stamp, completion] : completions) text += "backup " + stamp + " " + std::to_string(completion) + "\n";
    Files::writeAtomic(file(), text);
}

}  // namespace kestrix::sim
