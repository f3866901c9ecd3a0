// Where the comparison cache lives, opening it ready for use, and deleting it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "KestrixKit/Comparison/DatabaseQueue.h"

namespace kestrix::KestrixDatabase {

// One step of the schema: applied at most once, in list order, in its own transaction, and
// recorded by name.
struct Migration {
    const char* name;
    const char* sql;
};

// Every migration, oldest first. A shipped step never changes: a file made by an earlier version
// is exactly the steps up to the last one it knew.
std::span<const Migration> migrations();

// "<Application Support>/Kestrix/cache.sqlite" of the current user. Creates nothing.
std::string defaultURL();

// Creates the parent folder (with intermediates), opens the file and applies every migration it
// has not seen yet: "v1", "v2-search", "v3-differences", "v4-run-owner", "v5-batched-search",
// "v6-search-merging", "v7-capacity-samples", each in its own transaction. Any failure is a
// DatabaseError saying the cache could not be opened.
std::shared_ptr<DatabaseQueue> makeQueue(const std::string& path);

// Deletes the database file and its journal files; missing or undeletable files are passed over.
void reset(const std::string& path);

// The migrations a database has recorded as applied, in the order they ran.
std::vector<std::string> appliedMigrations(DatabaseQueue& queue);

}  // namespace kestrix::KestrixDatabase
