/*
 * Turns exclusion states and reasons into raw strings and the sentences shown to the user, decides
 * which items may be switched from here, and hashes a status so it can be used as a key in hashed
 * containers.
 */
#include "KestrixKit/FileTools/ExclusionStatus.h"

#include "KestrixKit/Comparison/Hashing.h"

namespace kestrix {

std::string_view rawValue(ExclusionState state) {
    switch (state) {
        case ExclusionState::included: return "included";
        case ExclusionState::excluded: return "excluded";
        case ExclusionState::unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators, which the switch does not list.
    return "unknown";
}

// True for an answered item that has no reason or is excluded by its own marker; an inherited or
// system-rule exclusion, and any unknown item, return false.
bool ExclusionStatus::canToggle() const {
    return state != ExclusionState::unknown && (!reason || *reason == ExclusionReason::ownMarker);
}

std::string_view ExclusionStatus::explanation() const {
    switch (state) {
        case ExclusionState::included: return "Included in backups.";
        case ExclusionState::unknown: return "This item no longer exists.";
        case ExclusionState::excluded: break;
    }
    if (!reason) return "Excluded.";
    switch (*reason) {
        case ExclusionReason::ownMarker: return "Excluded — this item is marked directly.";
        case ExclusionReason::inherited:
            return "Excluded because a parent folder is excluded, or macOS excludes this location by default. "
                   "Remove the exclusion from the parent instead.";
        case ExclusionReason::systemSkipPath:
            return "Excluded by a system-wide rule. Changing it requires administrator privileges, which this app "
                   "does not request.";
    }
    return "Excluded.";
}

}  // namespace kestrix

// Mixes path, state and reason. -1 stands for no reason, so it cannot collide with an enumerator's
// value; statuses equal under operator== hash alike.
std::size_t std::hash<kestrix::ExclusionStatus>::operator()(const kestrix::ExclusionStatus& s) const noexcept {
    std::size_t seed = 0;
    kestrix::detail::hashInto(seed, s.path);
    kestrix::detail::hashInto(seed, static_cast<int>(s.state));
    kestrix::detail::hashInto(seed, s.reason ? static_cast<int>(*s.reason) : -1);
    return seed;
}
