// The files through which the system learns about backups, regenerated from the world's state:
// the backup preferences, the manifest in the machine directory (and the helper's copy of it),
// the permission probe file, the application bundle, the helper's installed files and the
// backup tool's link.
#pragma once

#include <cstdint>
#include <string>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix::sim {

class World;

namespace WorldFiles {

PropertyList::Value preferences(const World& world);
PropertyList::Value manifest(const World& world);

// The preferences file, dated `when`.
void writePreferences(const World& world, std::int64_t when);
// The manifest, and the helper's export of it when the helper is installed, dated `when`.
void writeManifest(const World& world, std::int64_t when);
// Both of the above.
void writeBackupFiles(const World& world, std::int64_t when);

// The fixed parts of a new world. simulatorPath is the program the tool link points to.
void writeSystem(const World& world, const std::string& simulatorPath);

// Grants or withdraws Full Disk Access: the probe file exists only while it is granted.
void writeProbeFile(const World& world);

}  // namespace WorldFiles
}  // namespace kestrix::sim
