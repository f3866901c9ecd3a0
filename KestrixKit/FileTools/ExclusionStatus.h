// Whether the backup service backs an item up, and why an excluded item is excluded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

enum class ExclusionState {
    included,  // the backup tool reports the item as included
    excluded,  // the backup tool reports the item as excluded
    unknown,   // the tool gave no usable answer; the user is told the item no longer exists
};

// "included", "excluded", "unknown".
std::string_view rawValue(ExclusionState state);

enum class ExclusionReason {
    ownMarker,       // the item itself carries the exclusion attribute
    inherited,       // an enclosing folder is excluded, or the system excludes the location by default
    systemSkipPath,  // the item is one of the backup settings' skip paths or lies inside one
};

struct ExclusionStatus {
    std::string path;  // exactly as asked
    ExclusionState state = ExclusionState::unknown;
    std::optional<ExclusionReason> reason;  // only when excluded

    const std::string& id() const { return path; }
    bool isExcluded() const { return state == ExclusionState::excluded; }
    // Items excluded through a parent or a system rule cannot be switched from here.
    bool canToggle() const;
    // The sentence shown beside the item.
    std::string_view explanation() const;

    friend bool operator==(const ExclusionStatus&, const ExclusionStatus&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::ExclusionStatus> {
    std::size_t operator()(const kestrix::ExclusionStatus& s) const noexcept;
};
