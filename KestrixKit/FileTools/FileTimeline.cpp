#include "KestrixKit/FileTools/FileTimeline.h"

#include <unordered_set>

namespace kestrix {

Holding holding(const FileVersion& probe) {
    if (probe.exists) return Holding::held;
    return probe.unreadable ? Holding::unknown : Holding::absent;
}

std::optional<Deletion> lastDeletion(const std::vector<FileVersion>& probes) {
    // From the newest backup back: the run of readable absences it ends with, then the first
    // backup before that run that held the item.
    std::optional<std::size_t> firstWithout;
    for (std::size_t i = probes.size(); i-- > 0;) {
        switch (holding(probes[i])) {
            case Holding::unknown:
                break;
            case Holding::absent:
                firstWithout = i;
                break;
            case Holding::held:
                if (!firstWithout) return std::nullopt;  // the newest readable backup holds it
                return Deletion{i, *firstWithout};
        }
    }
    return std::nullopt;  // never held
}

std::vector<FirstHeld> firstHolders(const std::vector<FileVersion>& probes) {
    std::vector<FirstHeld> result;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (!probes[i].exists) continue;
        std::string fingerprint = probes[i].fingerprint();
        if (seen.insert(fingerprint).second) result.push_back({std::move(fingerprint), i});
    }
    return result;
}

}  // namespace kestrix
