#include "KestrixKit/Comparison/KestrixDatabase.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "KestrixKit/Platform/UserDirs.h"

namespace kestrix::KestrixDatabase {

namespace {

// Names are recorded once applied and never change; a new schema step is a new migration.
const Migration kMigrations[] = {
    {"v1", R"sql(
CREATE TABLE comparison (
    id TEXT NOT NULL PRIMARY KEY,
    fromPath TEXT NOT NULL,
    toPath TEXT NOT NULL,
    fromDate DATETIME,
    toDate DATETIME,
    depth INTEGER NOT NULL,
    startedAt DATETIME NOT NULL,
    completedAt DATETIME,
    isPartial BOOLEAN NOT NULL DEFAULT 1,
    errorMessage TEXT,
    addedCount INTEGER NOT NULL DEFAULT 0,
    removedCount INTEGER NOT NULL DEFAULT 0,
    modifiedCount INTEGER NOT NULL DEFAULT 0,
    bytesAdded INTEGER NOT NULL DEFAULT 0,
    bytesRemoved INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE fileChange (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    comparisonID TEXT NOT NULL REFERENCES comparison(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    parentPath TEXT NOT NULL,
    kind TEXT NOT NULL,
    isDirectory BOOLEAN NOT NULL DEFAULT 0,
    size INTEGER,
    sizeDelta INTEGER
);
CREATE INDEX fileChange_on_comparisonID ON fileChange(comparisonID);
CREATE INDEX fileChange_on_parentPath ON fileChange(parentPath);
CREATE INDEX idx_change_comparison_path ON fileChange(comparisonID, path);
CREATE INDEX idx_change_path ON fileChange(path);
)sql"},
    // Every folder name, file stem, extension and hyphen- or underscore-separated word of a path
    // is its own token. Searches match word prefixes; indexes of the first one to six characters
    // of each token keep those fast over millions of paths.
    {"v2-search", R"sql(
CREATE VIRTUAL TABLE fileChangeSearch USING fts5(
    path,
    content = 'fileChange',
    content_rowid = 'id',
    tokenize = "unicode61 separators '/.-_'",
    prefix = '1 2 3 4 5 6'
);
CREATE TRIGGER fileChange_search_insert AFTER INSERT ON fileChange BEGIN
    INSERT INTO fileChangeSearch(rowid, path) VALUES (new.id, new.path);
END;
CREATE TRIGGER fileChange_search_delete AFTER DELETE ON fileChange BEGIN
    INSERT INTO fileChangeSearch(fileChangeSearch, rowid, path) VALUES ('delete', old.id, old.path);
END;
CREATE TRIGGER fileChange_search_update AFTER UPDATE ON fileChange BEGIN
    INSERT INTO fileChangeSearch(fileChangeSearch, rowid, path) VALUES ('delete', old.id, old.path);
    INSERT INTO fileChangeSearch(rowid, path) VALUES (new.id, new.path);
END;
INSERT INTO fileChangeSearch(fileChangeSearch) VALUES ('rebuild');
)sql"},
    {"v3-differences", "ALTER TABLE fileChange ADD COLUMN differences TEXT;"},
    // The run that began a comparison last; only it may add rows or finish it.
    {"v4-run-owner", "ALTER TABLE comparison ADD COLUMN runToken INTEGER;"},
    // Storing paid for every row twice over: an index on comparisonID alone, which
    // idx_change_comparison_path already leads with, and a search insert per row. The store now
    // indexes each batch's new rows for search with one statement in the batch's own transaction
    // (BackupStore::appendChanges); deletes and updates stay with their triggers. Rows already
    // stored keep their search entries. "IF EXISTS": a file whose tables were made another way may
    // lack them.
    {"v5-batched-search", R"sql(
DROP INDEX IF EXISTS fileChange_on_comparisonID;
DROP TRIGGER IF EXISTS fileChange_search_insert;
)sql"},
    // Each batch's commit writes the search index a new segment, and the full-text engine merges a
    // level once it holds `automerge` of them. At its default of 4 the 400 segments of a
    // 200,000-change comparison are rewritten over and over, a fifth of the time it takes to
    // store them; at 16 they are merged far less often, and word searches over a million paths
    // measured no slower. The setting is kept in the index's own configuration.
    {"v6-search-merging", "INSERT INTO fileChangeSearch(fileChangeSearch, rank) VALUES('automerge', 16);"},
    // A destination's used bytes and backup count over time, for its trend (CapacityLog).
    {"v7-capacity-samples", R"sql(
CREATE TABLE capacitySample (
    destinationID TEXT NOT NULL,
    sampledAt DATETIME NOT NULL,
    bytesUsed INTEGER NOT NULL,
    bytesAvailable INTEGER,
    backupCount INTEGER NOT NULL,
    PRIMARY KEY (destinationID, sampledAt)
);
)sql"},
};

constexpr const char* kTrackingTable =
    "CREATE TABLE IF NOT EXISTS schemaMigration (identifier TEXT NOT NULL PRIMARY KEY)";

void migrate(DatabaseQueue& queue) {
    queue.write([](DatabaseQueue::Connection& c) { c.execute(kTrackingTable); });
    for (const Migration& m : kMigrations) {
        queue.write([&](DatabaseQueue::Connection& c) {
            SQLite::Statement seen(c.database(), "SELECT 1 FROM schemaMigration WHERE identifier = ?");
            seen.bind(1, m.name);
            if (seen.executeStep()) return;
            c.execute(m.sql);
            SQLite::Statement record(c.database(), "INSERT INTO schemaMigration (identifier) VALUES (?)");
            record.bind(1, m.name);
            record.exec();
        });
    }
}

DatabaseError couldNotOpen(const std::string& path, const std::string& why, int code = 0) {
    return DatabaseError("The comparison cache \u201C" + path + "\u201D could not be opened: " + why, code);
}

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

std::string defaultURL() { return UserDirs::applicationSupport() + "/Kestrix/cache.sqlite"; }

std::shared_ptr<DatabaseQueue> makeQueue(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) throw couldNotOpen(path, ec.message());
    }
    try {
        auto queue = std::make_shared<DatabaseQueue>(path);
        migrate(*queue);
        return queue;
    } catch (const SQLite::Exception& e) {
        throw couldNotOpen(path, e.what(), e.getExtendedErrorCode());
    } catch (const DatabaseError& e) {
        // The queue words SQLite's failures for use, not for opening.
        std::string why = e.what();
        constexpr std::string_view prefix = "Comparison cache error: ";
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        throw couldNotOpen(path, why, e.resultCode());
    }
}

void reset(const std::string& path) {
    // "-journal" too: the rollback journal left by an interrupted write would otherwise be played
    // back into the next database created at this path.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::remove(path + suffix, ec);
    }
}

std::vector<std::string> appliedMigrations(DatabaseQueue& queue) {
    return queue.read([](DatabaseQueue::Connection& c) {
        std::vector<std::string> names;
        SQLite::Statement s(c.database(), "SELECT identifier FROM schemaMigration ORDER BY rowid");
        while (s.executeStep()) names.push_back(s.getColumn(0).getString());
        return names;
    });
}

}  // namespace kestrix::KestrixDatabase
