// Tells whether Kestrix holds Full Disk Access. The system offers no query for it, so the probe
// opens a file that only processes with that permission may open, and classifies the outcome.
// Stateless and cheap (one existence test, one open and close): any thread may call it.
#pragma once

#include <functional>
#include <string>

#include "KestrixKit/Insight/FDAStatus.h"

namespace kestrix::FullDiskAccessProbe {

// The system's privacy database: readable only with Full Disk Access. A system path; probe()
// resolves it under the system root.
inline constexpr const char* canaryPath = "/Library/Application Support/com.apple.TCC/TCC.db";
// Opens System Settings at Privacy & Security → Full Disk Access.
inline constexpr const char* settingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// How the file is opened: the POSIX call's contract (a descriptor, or -1 with errno set). Tests
// pass their own to produce outcomes that permission bits cannot produce for root.
using OpenFunction = std::function<int(const char* path, int flags)>;

// Missing file: indeterminate. Opened: granted (the descriptor is closed at once, nothing is
// read). Refused with EPERM: denied. Any other error, EACCES included: indeterminate.
FDAStatus probe(const std::string& path);
FDAStatus probe(const std::string& path, const OpenFunction& open);
// probe() of the canary under the system root.
FDAStatus probe();

}  // namespace kestrix::FullDiskAccessProbe
