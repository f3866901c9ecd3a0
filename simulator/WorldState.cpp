/*
 * Converts Mutation, BackupRecord and WorldState to and from nlohmann::json. The library finds
 * these functions by argument-dependent lookup, so one conversion handles the whole state,
 * including nested backups and their mutations. Mutation leaves out fields that hold their
 * defaults, while the other two write every field. Reading requires only a few identifying keys
 * and leaves any other missing or null key at the struct's default, so state written with fewer
 * fields still loads. An absent required key makes at() throw the library's out_of_range error.
 */
#include "simulator/WorldState.h"

#include <nlohmann/json.hpp>

namespace kestrix::sim {

namespace {
// Copies the key's value into out only when the key is present and not null; otherwise out keeps
// its prior value, normally the member default. A value of the wrong type still throws from
// get_to.
template <typename T>
void optionalField(const nlohmann::json& j, const char* key, T& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
}
}  // namespace

// op, path and time always appear; other fields only when they differ from their defaults. Sizes
// and mode are written when zero or more, so a chmod to mode 0 is kept, and excluded is written
// only when true.
void to_json(nlohmann::json& j, const Mutation& m) {
    j = nlohmann::json{{"op", m.op}, {"path", m.path}, {"time", m.time}};
    if (!m.from.empty()) j["from"] = m.from;
    if (m.size >= 0) j["size"] = m.size;
    if (m.oldSize >= 0) j["oldSize"] = m.oldSize;
    if (m.mode >= 0) j["mode"] = m.mode;
    if (!m.attribute.empty()) j["attribute"] = m.attribute;
    if (m.excluded) j["excluded"] = true;
}

// Only op and path are required. Absent keys fall back to the same defaults that to_json skips, so
// a written mutation reads back equal.
void from_json(const nlohmann::json& j, Mutation& m) {
    j.at("op").get_to(m.op);
    j.at("path").get_to(m.path);
    optionalField(j, "time", m.time);
    optionalField(j, "from", m.from);
    optionalField(j, "size", m.size);
    optionalField(j, "oldSize", m.oldSize);
    optionalField(j, "mode", m.mode);
    optionalField(j, "attribute", m.attribute);
    optionalField(j, "excluded", m.excluded);
}

// Every field is written, and mutations become an array through the Mutation converter.
void to_json(nlohmann::json& j, const BackupRecord& b) {
    j = nlohmann::json{{"stamp", b.stamp},
                       {"start", b.start},
                       {"completion", b.completion},
                       {"changedCount", b.changedCount},
                       {"logicalSize", b.logicalSize},
                       {"physicalSize", b.physicalSize},
                       {"propagatedCount", b.propagatedCount},
                       {"uniqueSize", b.uniqueSize},
                       {"xid", b.xid},
                       {"mutations", b.mutations}};
}

// stamp, start and completion are required; the figures default to zero and mutations to empty.
void from_json(const nlohmann::json& j, BackupRecord& b) {
    j.at("stamp").get_to(b.stamp);
    j.at("start").get_to(b.start);
    j.at("completion").get_to(b.completion);
    optionalField(j, "changedCount", b.changedCount);
    optionalField(j, "logicalSize", b.logicalSize);
    optionalField(j, "physicalSize", b.physicalSize);
    optionalField(j, "propagatedCount", b.propagatedCount);
    optionalField(j, "uniqueSize", b.uniqueSize);
    optionalField(j, "xid", b.xid);
    optionalField(j, "mutations", b.mutations);
}

// Destination fields are nested under "destination"; networkURL is always written, and is empty
// for a local destination.
void to_json(nlohmann::json& j, const WorldState& s) {
    j = nlohmann::json{{"version", s.version},
                       {"seed", s.seed},
                       {"user", s.user},
                       {"volume", s.volume},
                       {"destination",
                        {{"kind", s.destinationKind},
                         {"id", s.destinationID},
                         {"uuid", s.destinationUUID},
                         {"name", s.destinationName},
                         {"networkURL", s.networkURL},
                         {"capacity", s.capacity},
                         {"encrypted", s.encrypted},
                         {"filesystemType", s.filesystemType},
                         {"consistencyScanDate", s.consistencyScanDate}}},
                       {"fullDiskAccess", s.fullDiskAccess},
                       {"helperInstalled", s.helperInstalled},
                       {"autoBackup", s.autoBackup},
                       {"autoBackupInterval", s.autoBackupInterval},
                       {"requiresACPower", s.requiresACPower},
                       {"skipPaths", s.skipPaths},
                       {"attributesSupported", s.attributesSupported},
                       {"bytesUsed", s.bytesUsed},
                       {"nextXid", s.nextXid},
                       {"rngState", s.rngState},
                       {"clock", s.clock},
                       {"backups", s.backups},
                       {"attempts", s.attempts},
                       {"pending", s.pending}};
}

// Required: version, seed, user, volume, and the destination's kind, id, uuid and name. Every
// other field keeps its default when absent or null.
void from_json(const nlohmann::json& j, WorldState& s) {
    j.at("version").get_to(s.version);
    j.at("seed").get_to(s.seed);
    j.at("user").get_to(s.user);
    j.at("volume").get_to(s.volume);
    const auto& d = j.at("destination");
    d.at("kind").get_to(s.destinationKind);
    d.at("id").get_to(s.destinationID);
    d.at("uuid").get_to(s.destinationUUID);
    d.at("name").get_to(s.destinationName);
    optionalField(d, "networkURL", s.networkURL);
    optionalField(d, "capacity", s.capacity);
    optionalField(d, "encrypted", s.encrypted);
    optionalField(d, "filesystemType", s.filesystemType);
    optionalField(d, "consistencyScanDate", s.consistencyScanDate);
    optionalField(j, "fullDiskAccess", s.fullDiskAccess);
    optionalField(j, "helperInstalled", s.helperInstalled);
    optionalField(j, "autoBackup", s.autoBackup);
    optionalField(j, "autoBackupInterval", s.autoBackupInterval);
    optionalField(j, "requiresACPower", s.requiresACPower);
    optionalField(j, "skipPaths", s.skipPaths);
    optionalField(j, "attributesSupported", s.attributesSupported);
    optionalField(j, "bytesUsed", s.bytesUsed);
    optionalField(j, "nextXid", s.nextXid);
    optionalField(j, "rngState", s.rngState);
    optionalField(j, "clock", s.clock);
    optionalField(j, "backups", s.backups);
    optionalField(j, "attempts", s.attempts);
    optionalField(j, "pending", s.pending);
}

}  // namespace kestrix::sim
