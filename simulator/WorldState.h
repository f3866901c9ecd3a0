// Everything the simulator remembers about a world between runs. Kept as JSON in the world's
// state folder; the property lists the system reads are regenerated from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrix::sim {

// One change made to the live source, as the world recorded it. Paths are system paths
// ("/Users/alex/Documents/a.txt").
struct Mutation {
    std::string op;         // add, mkdir, edit, touch, remove, rename, chmod, xattr
    std::string path;       // the item (for rename: its new path)
    std::string from;       // rename: the old path
    std::int64_t size = -1;     // add, edit: size afterwards; remove: size before
    std::int64_t oldSize = -1;  // edit: size before
    int mode = -1;              // chmod: the new permission bits
    std::string attribute;      // xattr: the attribute's name
    std::int64_t time = 0;      // when it happened
    bool excluded = false;      // the item lies where backups do not reach

    friend bool operator==(const Mutation&, const Mutation&) = default;
};

// One completed backup with the figures its manifest entry carries.
struct BackupRecord {
    std::string stamp;
    std::int64_t start = 0;
    std::int64_t completion = 0;
    std::int64_t changedCount = 0;
    std::int64_t logicalSize = 0;
    std::int64_t physicalSize = 0;
    std::int64_t propagatedCount = 0;
    std::int64_t uniqueSize = 0;
    std::int64_t xid = 0;
    std::vector<Mutation> mutations;  // what changed in the source since the backup before

    friend bool operator==(const BackupRecord&, const BackupRecord&) = default;
};

struct WorldState {
    int version = 1;
    std::uint64_t seed = 1;
    std::string user = "alex";
    std::string volume = "Macintosh HD - Data";

    std::string destinationKind = "local";  // local or network
    std::string destinationID;
    std::string destinationUUID;
    std::string destinationName;
    std::string networkURL;
    std::int64_t capacity = 0;
    bool encrypted = false;
    std::string filesystemType = "apfs";
    std::int64_t consistencyScanDate = 0;

    bool fullDiskAccess = true;
    bool helperInstalled = false;
    bool autoBackup = true;
    std::int64_t autoBackupInterval = 3600;
    bool requiresACPower = false;
    std::vector<std::string> skipPaths;
    bool attributesSupported = true;

    std::int64_t bytesUsed = 0;
    std::int64_t nextXid = 1;
    std::uint64_t rngState = 0;
    std::int64_t clock = 0;  // the latest moment the world has seen

    std::vector<BackupRecord> backups;  // oldest first
    std::vector<std::int64_t> attempts;  // every backup start, also those that produced nothing
    std::vector<Mutation> pending;       // changes since the latest backup

    friend bool operator==(const WorldState&, const WorldState&) = default;
};

void to_json(nlohmann::json& j, const Mutation& m);
void from_json(const nlohmann::json& j, Mutation& m);
void to_json(nlohmann::json& j, const BackupRecord& b);
void from_json(const nlohmann::json& j, BackupRecord& b);
void to_json(nlohmann::json& j, const WorldState& s);
void from_json(const nlohmann::json& j, WorldState& s);

}  // namespace kestrix::sim
