// Whether Kestrix holds the Full Disk Access permission, as far as a probe can tell.
#pragma once

#include <optional>
#include <string_view>

namespace kestrix {

enum class FDAStatus {
    granted,        // the probe file could be opened
    denied,         // the system refused to open it: operation not permitted
    indeterminate,  // the probe file is missing, or opening failed for another reason
};

// "granted", "denied", "indeterminate".
const char* rawValue(FDAStatus status);
// Exactly the three raw values, letter case included; none for any other text.
std::optional<FDAStatus> fdaStatusFromRawValue(std::string_view text);

}  // namespace kestrix
