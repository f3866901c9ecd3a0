// The comparison cache: opening and migrating, the write operations and their counters, and every
// query.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Platform/StopToken.h"
#include "tests/support/EarlierCacheSchema.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using test::TempDir;
using Kinds = std::optional<std::set<ChangeKind>>;

// Migration identifiers in the order they are applied. Every schema test compares
// appliedMigrations against this whole list, so a fresh file, a reopened file and each migrated
// older file must all end with exactly these entries, in this order, with none repeated.
const std::vector<std::string> kAllMigrations{"v1", "v2-search", "v3-differences", "v4-run-owner", "v5-batched-search",
                                              "v6-search-merging", "v7-capacity-samples"};

// Makes a header with no backup dates, depth 0 and a fixed start time. The id comes from
// Comparison::make using the two paths and the options' cache key. Tests that begin the same pair
// twice therefore hit the same row, and a test further down rebuilds the id from the paths and the
// key alone.
Comparison header(const std::string& from, const std::string& to, const CompareOptions& options = CompareOptions::fast()) {
    return Comparison::make(from, to, std::nullopt, std::nullopt, 0, options.cacheKey(),
                            sys_days{2024y / March / 5} + 9h);
}

// Builds a record shaped the way the store keeps it. The id is left empty so the database assigns
// one. A missing size marks the record as a directory, so callers pass std::nullopt for size and
// delta to get a folder entry.
ChangeRecord change(const std::string& comparisonID, std::string path, ChangeKind kind, std::optional<std::int64_t> size,
                    std::optional<std::int64_t> delta, std::optional<std::string> differences = std::nullopt) {
    ChangeRecord r;
    r.comparisonID = comparisonID;
    // This line has to come before the move on the next line: parentPathOf reads `path`, and
    // std::move leaves the parameter in a moved-from state.
    r.parentPath = ChangeRecord::parentPathOf(path);
    r.path = std::move(path);
    r.kind = kind;
    r.isDirectory = !size.has_value();
    r.size = size;
    r.sizeDelta = delta;
    r.differences = std::move(differences);
    return r;
}

// Sorts the paths, for results whose order the store does not promise, such as full-text search
// hits.
std::vector<std::string> paths(const std::vector<ChangeRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.path);
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the store's own order, for queries whose ordering is part of what is checked.
std::vector<std::string> orderedPaths(const std::vector<ChangeRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.path);
    return out;
}

// A query and every path searchPaths finds for it, sorted.
struct SearchCase {
    const char* query;
    // Kept sorted, because expectSearches compares it with the sorted output of paths().
    std::vector<std::string> expected;
};

// Each query runs with a limit of 100, which is above every case's expected count, so the limit
// never trims a result. SCOPED_TRACE tags any failure with the query that produced it.
void expectSearches(BackupStore& store, std::span<const SearchCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(paths(store.searchPaths(c.query, 100)), c.expected);
    }
}

// The checks the cache must pass after anything: SQLite's own, the full-text index against its
// content, and every header's counters against its rows.
void expectConsistent(const std::string& path) {
    // Opens a separate connection on the file, so the checks see what is stored there. It must be
    // read-write because the full-text check on the next lines is issued as an INSERT.
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    // SQLite's integrity_check returns the single row "ok" only when it finds no structural
    // problem.
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    // FTS5's 'integrity-check' command. With rank 1 it also compares the index against its
    // external content table, and it raises an error, which throws here, on any mismatch such as
    // an entry left behind by a deleted row.
    EXPECT_NO_THROW(db.exec("INSERT INTO fileChangeSearch(fileChangeSearch, rank) VALUES ('integrity-check', 1)"));
    // Every value in the storage class its column promises.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM fileChange WHERE typeof(comparisonID) != 'text' OR "
                            "typeof(path) != 'text' OR typeof(parentPath) != 'text' OR typeof(kind) != 'text' OR "
                            "typeof(isDirectory) != 'integer' OR typeof(size) NOT IN ('integer', 'null') OR "
                            "typeof(sizeDelta) NOT IN ('integer', 'null') OR typeof(differences) NOT IN ('text', 'null')")
                  .getInt(),
              0);
    // Header columns: the id and startedAt are text, the optional dates and the error are text or
    // null, and isPartial must be stored as an integer.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM comparison WHERE typeof(id) != 'text' OR typeof(startedAt) != 'text' "
                            "OR typeof(fromDate) NOT IN ('text', 'null') OR typeof(completedAt) NOT IN ('text', 'null') "
                            "OR typeof(isPartial) != 'integer' OR typeof(errorMessage) NOT IN ('text', 'null')")
                  .getInt(),
              0);
    // Recomputes each counter from the rows, and each result column is 1 when the stored counter
    // equals the recomputed value. Added rows count their size, with null counted as 0. A modified
    // row with a non-negative delta counts toward bytesAdded, and one with a negative delta counts
    // its magnitude toward bytesRemoved; for example, a delta of -4096 adds 4096 to bytesRemoved.
    // A null delta fails both WHEN tests and counts 0. A header with no rows must hold all zeros.
    SQLite::Statement s(db, R"(
        SELECT c.id,
               c.addedCount = (SELECT COUNT(*) FROM fileChange f WHERE f.comparisonID = c.id AND f.kind = 'added'),
               c.removedCount = (SELECT COUNT(*) FROM fileChange f WHERE f.comparisonID = c.id AND f.kind = 'removed'),
               c.modifiedCount = (SELECT COUNT(*) FROM fileChange f WHERE f.comparisonID = c.id AND f.kind = 'modified'),
               c.bytesAdded = (SELECT COALESCE(SUM(CASE WHEN kind = 'added' THEN COALESCE(size, 0)
                                                        WHEN kind = 'modified' AND sizeDelta >= 0 THEN sizeDelta
                                                        ELSE 0 END), 0)
                               FROM fileChange f WHERE f.comparisonID = c.id),
               c.bytesRemoved = (SELECT COALESCE(SUM(CASE WHEN kind = 'removed' THEN COALESCE(size, 0)
                                                          WHEN kind = 'modified' AND sizeDelta < 0 THEN -sizeDelta
                                                          ELSE 0 END), 0)
                                 FROM fileChange f WHERE f.comparisonID = c.id)
        FROM comparison c)");
    // Column 0 carries the comparison id, used only in the failure message.
    while (s.executeStep()) {
        // Columns 1 to 5 are the five equality results. A stored counter that differs from its
        // rows gives 0 here, and the message names which counter failed.
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.getColumn(i).getInt(), 1) << s.getColumn(0).getString() << " counter " << i;
    }
}

// Each test gets a fresh temporary folder and a store on cache.sqlite inside it. The member order
// matters: members are built in declaration order, so `file` must exist before `store` reads it.
struct Fixture {
    TempDir dir;
    std::string file = (dir / "cache.sqlite").string();
    BackupStore store{file};
};


// Opening a new path runs every migration. Reopening the same file leaves the list unchanged,
// which shows that no migration is applied a second time.
TEST(KestrixDatabase, FreshFileGetsEveryMigrationOnce) {
    TempDir dir;
    const std::string file = (dir / "a/b/cache.sqlite").string();  // missing folders are made
    auto queue = KestrixDatabase::makeQueue(file);
    EXPECT_EQ(KestrixDatabase::appliedMigrations(*queue), kAllMigrations);
    queue->read([](DatabaseQueue::Connection& c) {
        EXPECT_EQ(c.database().execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
        EXPECT_EQ(c.database().execAndGet("PRAGMA foreign_keys").getInt(), 1);
        // The rollback-journal mode, not WAL.
        EXPECT_EQ(c.database().execAndGet("PRAGMA journal_mode").getString(), "delete");
    });
    // The first queue is released before reopening, so the second makeQueue opens the file as it
    // is stored on disk and runs its migration check against the identifiers already recorded
    // there.
    queue.reset();
    queue = KestrixDatabase::makeQueue(file);
    EXPECT_EQ(KestrixDatabase::appliedMigrations(*queue), kAllMigrations);
}

// The file holds only the v1 schema and one recorded migration, so opening it must apply every
// later migration and also index the row that is already there.
TEST(KestrixDatabase, OlderDatabaseIsMigratedAndIndexed) {
    TempDir dir;
    const std::string file = (dir / "cache.sqlite").string();
    {
        // The first schema as it was written before search and differences existed.
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // This schema has no differences column and no search tables. Its one row can be found by
        // "photos lib" only if a migration indexed the rows that existed before it ran.
        db.exec(R"(
            CREATE TABLE schemaMigration (identifier TEXT NOT NULL PRIMARY KEY);
            INSERT INTO schemaMigration VALUES ('v1');
            CREATE TABLE comparison (id TEXT NOT NULL PRIMARY KEY, fromPath TEXT NOT NULL, toPath TEXT NOT NULL,
                fromDate DATETIME, toDate DATETIME, depth INTEGER NOT NULL, startedAt DATETIME NOT NULL,
                completedAt DATETIME, isPartial BOOLEAN NOT NULL DEFAULT 1, errorMessage TEXT,
                addedCount INTEGER NOT NULL DEFAULT 0, removedCount INTEGER NOT NULL DEFAULT 0,
                modifiedCount INTEGER NOT NULL DEFAULT 0, bytesAdded INTEGER NOT NULL DEFAULT 0,
                bytesRemoved INTEGER NOT NULL DEFAULT 0);
            CREATE TABLE fileChange (id INTEGER PRIMARY KEY AUTOINCREMENT,
                comparisonID TEXT NOT NULL REFERENCES comparison(id) ON DELETE CASCADE, path TEXT NOT NULL,
                parentPath TEXT NOT NULL, kind TEXT NOT NULL, isDirectory BOOLEAN NOT NULL DEFAULT 0,
                size INTEGER, sizeDelta INTEGER);
            INSERT INTO comparison (id, fromPath, toPath, depth, startedAt, isPartial, addedCount, bytesAdded)
                VALUES ('c', '/a', '/b', 0, '2024-03-05 09:00:00.000', 0, 1, 7);
            INSERT INTO fileChange (comparisonID, path, parentPath, kind, size, sizeDelta)
                VALUES ('c', '/Users/a/Photos Library/x.jpg', '/Users/a/Photos Library', 'added', 7, 7);
        )");
    }
    // Opening the store applies the missing migrations before the constructor returns.
    BackupStore store(file);
    EXPECT_EQ(KestrixDatabase::appliedMigrations(*store.queue()), kAllMigrations);
    // Each word of the query matches as a word prefix, so "photos lib" reaches the old row's
    // "Photos Library" folder through the index a migration built.
    auto found = store.searchPaths("photos lib", 10);
    ASSERT_EQ(found.size(), 1u);
    // The differences column added by a migration reads as empty for rows written before it
    // existed.
    EXPECT_EQ(found[0].differences, std::nullopt);
    expectConsistent(file);
}

// Every table, index and trigger with its statement, by name.
std::vector<std::string> schemaOf(const std::string& file) {
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    // Ordered by name so that two files compare equal whatever order their objects were created
    // in. COALESCE is needed because SQLite stores no statement text (null sql) for automatically
    // created indexes.
    SQLite::Statement s(db, "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
    std::vector<std::string> out;
    while (s.executeStep()) out.push_back(s.getColumn(0).getString());
    return out;
}

// A file the version before batched search indexing wrote, holding changes it indexed itself:
// opening it applies the one migration it lacks, in place, and its rows stay listed and found;
// rows stored from then on are found beside them, deleting still takes search entries along, and
// capacity samples are kept.
TEST(KestrixDatabase, EarlierVersionsCacheIsMigratedInPlace) {
    TempDir dir;
    const std::string file = (dir / "cache.sqlite").string();
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(test::earlierCacheSchema());
        // The old header's counters are set to match its two rows (1 added of 7 bytes, 1 removed
        // of 3 bytes), so expectConsistent accepts the file after migration.
        db.exec(R"(
            INSERT INTO comparison (id, fromPath, toPath, depth, startedAt, completedAt, isPartial, addedCount,
                                    removedCount, bytesAdded, bytesRemoved)
                VALUES ('old', '/a', '/b', 0, '2024-03-05 09:00:00.000', '2024-03-05 09:01:00.000', 0, 1, 1, 7, 3);
            INSERT INTO fileChange (comparisonID, path, parentPath, kind, size, sizeDelta) VALUES
                ('old', '/Users/a/Photos Library/x.jpg', '/Users/a/Photos Library', 'added', 7, 7),
                ('old', '/Users/a/report-final.pdf', '/Users/a', 'removed', 3, -3);
        )");
    }
    BackupStore store(file);
    EXPECT_EQ(KestrixDatabase::appliedMigrations(*store.queue()), kAllMigrations);
    // No kind or text filter, limit 10 and offset 0. The rows come back in binary path order:
    // "Photos" sorts before "report" because 'P' (0x50) is below 'r' (0x72).
    EXPECT_EQ(orderedPaths(store.changes("old", std::nullopt, std::nullopt, 10, 0)),
              (std::vector<std::string>{"/Users/a/Photos Library/x.jpg", "/Users/a/report-final.pdf"}));
    // Counters written by the earlier version are kept through the migration as they were.
    EXPECT_EQ(store.comparison("old")->addedCount, 1);

    const Comparison fresh = header("/c", "/d");
    store.beginComparison(fresh);
    // New rows are written by the current code into the migrated file, next to rows that were
    // indexed before migration.
    store.appendChanges(std::vector<ChangeRecord>{change(fresh.id, "/Users/b/Photos Library/y.jpg", ChangeKind::added, 1, 1),
                                                  change(fresh.id, "/Users/b/notes.txt", ChangeKind::added, 1, 1)},
                        fresh.id);
    // The cases mix old and new rows. "users" must find all four, since every path contains that
    // word; "report fin" shows that hyphenated words are split into separate tokens.
    const SearchCase cases[] = {
        {"photos lib", {"/Users/a/Photos Library/x.jpg", "/Users/b/Photos Library/y.jpg"}},
        {"report fin", {"/Users/a/report-final.pdf"}},
        {"users", {"/Users/a/Photos Library/x.jpg", "/Users/a/report-final.pdf", "/Users/b/Photos Library/y.jpg",
                   "/Users/b/notes.txt"}},
    };
    expectSearches(store, cases);
    expectConsistent(file);

    // The same schema as a file made new, the two named indexes in it.
    const std::string made = (dir / "new.sqlite").string();
    // Builds a new file whose schema serves as the reference. The returned queue is discarded at
    // once, since only the file is needed.
    KestrixDatabase::makeQueue(made);
    const auto schema = schemaOf(file);
    // Comparing the full statements, not just the names, shows the migrated file ended with the
    // same tables, indexes and triggers as a new file.
    EXPECT_EQ(schema, schemaOf(made));
    // Each entry starts with "index <name>: ", which is the prefix schemaOf gives an index entry.
    for (const char* index : {"index idx_change_comparison_path: ", "index idx_change_path: "}) {
        EXPECT_TRUE(std::any_of(schema.begin(), schema.end(), [&](const std::string& s) { return s.starts_with(index); }))
            << index;
    }
    // Its search index merges as seldom as a new file's.
    auto automerge = [](const std::string& f) {
        SQLite::Database db(f, SQLite::OPEN_READONLY);
        // FTS5 keeps the value set with its 'automerge' command in the config shadow table, under
        // key 'automerge'.
        return db.execAndGet("SELECT v FROM fileChangeSearch_config WHERE k = 'automerge'").getInt();
    };
    EXPECT_EQ(automerge(file), 16);
    EXPECT_EQ(automerge(made), 16);

    // It keeps capacity samples as a new file does.
    CapacityLog log(store.queue());
    const CapacitySample sample{"dest", sys_days{2024y / March / 6} + 10h, 7, 3, 2};
    EXPECT_TRUE(log.record(sample));
    // Reading from a point before the sample's time returns just that one sample, unchanged.
    EXPECT_EQ(log.samples("dest", sys_days{2024y / March / 1}), std::vector<CapacitySample>{sample});

    // Removing the old comparison must also remove the search entries of its rows.
    store.deleteComparison("old");
    EXPECT_TRUE(store.searchPaths("report", 10).empty());
    // Only the new row still matches; the old row with the same folder name went with its
    // comparison.
    EXPECT_EQ(paths(store.searchPaths("photos", 10)), std::vector<std::string>{"/Users/b/Photos Library/y.jpg"});
    expectConsistent(file);
}

// The default path is built under XDG_DATA_HOME on platforms other than Apple's. Every way of
// failing to open must come back as one DatabaseError.
TEST(KestrixDatabase, DefaultLocationAndOpenFailures) {
    TempDir dir;
    {
        // Sets the variable only for this block and restores it when the block ends.
        test::ScopedEnv env({{"XDG_DATA_HOME", dir.str()}});
#ifndef __APPLE__
        EXPECT_EQ(KestrixDatabase::defaultURL(), dir.str() + "/Kestrix/cache.sqlite");
#endif
        EXPECT_FALSE(std::filesystem::exists(dir / "Kestrix"));  // only computed
    }

    struct Case {
        const char* name;
        std::string path;
    };
    // A file of 4096 'x' bytes has no SQLite header, so opening it cannot succeed.
    dir.write("garbage.sqlite", std::string(4096, 'x'));
    dir.write("plain", "a file");
    // Three failures: a file that is not a database, a path whose parent folder is a regular file
    // and so cannot be created, and a path that is a folder.
    const Case cases[] = {
        {"not a database", (dir / "garbage.sqlite").string()},
        {"folder under a file", (dir / "plain/cache.sqlite").string()},
        {"a folder", dir.str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BackupStore store(c.path);
            // Reaching this line means the constructor did not throw, which counts as a failure of
            // the case.
            ADD_FAILURE() << "opened";
        } catch (const DatabaseError& e) {
            const std::string expected = "The comparison cache \u201C" + c.path + "\u201D could not be opened: ";
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
            // The message must go on past the fixed prefix, so a reason always follows the colon.
            EXPECT_GT(std::string(e.what()).size(), expected.size());
        }
    }
}

// Another process (a second window, the command line) writing the cache when it is opened: the
// open waits for the write instead of failing with "database is locked".
TEST(KestrixDatabase, OpeningWaitsForAnotherProcesssWrite) {
    TempDir dir;
    const std::string file = (dir / "cache.sqlite").string();
    { BackupStore created(file); }
    // The pipe lets the parent wait until the child really holds its lock. Without it the parent
    // could open the file before BEGIN EXCLUSIVE ran, and the timing check would prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child opens its own connection to the file; the parent's store is opened only after the
    // lock is held.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(ready[0]);
        try {
            SQLite::Database db(file, SQLite::OPEN_READWRITE);
            // An exclusive transaction holds the write lock on the file until its ROLLBACK.
            db.exec("BEGIN EXCLUSIVE");
            // A write inside the held transaction. It is rolled back later, so the file ends
            // unchanged.
            db.exec("INSERT INTO schemaMigration (identifier) VALUES ('held')");
            // Written only after the lock is held. It is the signal the parent's read waits for.
            [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            // The lock is held well past the 300 ms that the parent later requires its open to
            // take.
            std::this_thread::sleep_for(800ms);
            db.exec("ROLLBACK");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child writes its byte, which it does only after the lock is held.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer did not take its lock";
    ::close(ready[0]);
    const auto started = steady_clock::now();
    // Opening and then writing a header must both wait for the child's lock to be released rather
    // than throw.
    EXPECT_NO_THROW({
        BackupStore store(file);
        store.beginComparison(header("/a", "/b"));
    });
    // The elapsed time shows the open waited for the lock.
    EXPECT_GT(steady_clock::now() - started, 300ms) << "the lock was not held while opening";
    int status = 0;
    ::waitpid(writer, &status, 0);
    // A normal exit with status 0 means every SQL step in the child ran without throwing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(KestrixDatabase, ResetDeletesTheFiles) {
    TempDir dir;
    const std::string file = (dir / "cache.sqlite").string();
    { BackupStore store(file); }
    // Sidecar files with the names SQLite uses for WAL, shared memory and rollback journals, each
    // written with one byte.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) dir.write(std::string("cache.sqlite") + suffix, "x");
    dir.write("other", "x");
    KestrixDatabase::reset(file);
    // All four names are gone, while the unrelated file "other" next to them stays.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(std::filesystem::exists(file + suffix));
    EXPECT_TRUE(std::filesystem::exists(dir / "other"));
    KestrixDatabase::reset(file);  // nothing there: still quiet
    // A path under folders that do not exist is accepted without an error as well.
    KestrixDatabase::reset((dir / "missing/folder/x").string());
}

// completedComparison serves a header only if it matches the from path, the to path and the
// options' cache key, and only if it finished with no error.
TEST(BackupStore, CacheTestOnlyServesCleanFinishes) {
    Fixture f;
    const auto options = CompareOptions::fast(3);
    struct Case {
        const char* name;
        std::optional<std::optional<std::string>> finish;  // none: left running
        bool served;
    };
    const Case cases[] = {
        {"clean, zero changes", std::optional<std::string>{}, true},
        {"cancelled", std::optional<std::string>{"Cancelled"}, false},
        {"failed", std::optional<std::string>{"tmutil failed with exit code 1."}, false},
        {"running", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A from path per case gives each case its own id, so the cases cannot overwrite each
        // other.
        const std::string from = std::string("/from/") + c.name;
        Comparison h = header(from, "/to", options);
        f.store.beginComparison(h);
        // The "running" case skips finishing, so its header keeps the state beginComparison gave
        // it.
        if (c.finish) f.store.finishComparison(h.id, *c.finish);
        auto served = f.store.completedComparison(from, "/to", options);
        EXPECT_EQ(served.has_value(), c.served);
        if (served) {
            EXPECT_FALSE(served->isPartial);
            EXPECT_TRUE(served->completedAt.has_value());
            EXPECT_EQ(served->errorMessage, std::nullopt);
            // A served header has no rows here, so all its counters sum to zero.
            EXPECT_EQ(served->totalChanges(), 0);
        }
        // The same pair at another depth is not served, because the depth is part of the cache
        // key.
        EXPECT_EQ(f.store.completedComparison(from, "/to", CompareOptions::fast(4)), std::nullopt);
        // The same depth in another mode is not served either: the mode is part of the key as
        // well.
        EXPECT_EQ(f.store.completedComparison(from, "/to", CompareOptions::tmutilDefault(3)), std::nullopt);
    }
}

TEST(BackupStore, HeadersRoundTrip) {
    Fixture f;
    // toDate is 123456789 microseconds past midnight. Stored with millisecond precision, it reads
    // back as 123456 ms, and the 789 microseconds are lost.
    Comparison h = Comparison::make("/a", "/b", sys_days{2024y / March / 4} + 1h + 2min + 3s + 4ms,
                                    sys_days{2024y / March / 5} + 123456789us, 7, "k", sys_days{2024y / March / 6} + 1ms);
    f.store.beginComparison(h);
    auto back = f.store.comparison(h.id);
    ASSERT_TRUE(back);
    Comparison expected = h;
    expected.toDate = sys_days{2024y / March / 5} + 123456ms;  // milliseconds are kept, finer parts dropped
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(f.store.comparison("nope"), std::nullopt);

    // Floored to the millisecond because completedAt is stored with millisecond precision. A
    // finish within the same millisecond as `before` would otherwise read back as earlier than it.
    const auto before = system_clock::now();
    f.store.finishComparison(h.id, "Cancelled");
    back = f.store.comparison(h.id);
    ASSERT_TRUE(back && back->completedAt);
    EXPECT_GE(*back->completedAt, floor<milliseconds>(before));
    // Finishing with an error message marks the comparison partial, even though it has a
    // completion time.
    EXPECT_TRUE(back->isPartial);
    EXPECT_EQ(back->errorMessage, "Cancelled");
    f.store.finishComparison("unknown", std::nullopt);  // no error, no row
    EXPECT_EQ(f.store.comparison("unknown"), std::nullopt);

    Comparison later = Comparison::make("/c", "/d", {}, {}, 0, "k", sys_days{2024y / March / 7});
    Comparison earlier = Comparison::make("/e", "/f", {}, {}, 0, "k", sys_days{2024y / March / 1});
    f.store.beginComparison(earlier);
    f.store.beginComparison(later);
    std::vector<std::string> order;
    for (const auto& c : f.store.allComparisons()) order.push_back(c.id);
    // Listed by startedAt, newest first. `earlier` was begun before `later`, so the order cannot
    // simply come from insertion.
    EXPECT_EQ(order, (std::vector<std::string>{later.id, h.id, earlier.id}));
}

TEST(BackupStore, BeginComparisonStartsOver) {
    Fixture f;
    Comparison h = header("/a", "/b");
    f.store.beginComparison(h);
    std::vector<ChangeRecord> batch;
    // 1000 rows of 10 bytes each give bytesAdded = 10000, which is checked below.
    for (int i = 0; i < 1000; ++i) batch.push_back(change(h.id, "/d/f" + std::to_string(i), ChangeKind::added, 10, 10));
    f.store.appendChanges(batch, h.id);
    f.store.finishComparison(h.id, std::nullopt);
    EXPECT_EQ(f.store.changeCount(h.id), 1000);
    EXPECT_EQ(f.store.comparison(h.id)->bytesAdded, 10000);

    // The copy changes both fields the store keeps from the caller (start time, depth, toDate) and
    // fields it must reset (counters, isPartial, errorMessage).
    Comparison again = h;
    again.startedAt += 1h;
    again.depth = 9;
    again.toDate = sys_days{2024y / May / 1};
    again.addedCount = 5;  // whatever the caller left in the counters
    again.isPartial = false;
    again.errorMessage = "old";
    f.store.beginComparison(again);
    // Beginning an existing id deletes that comparison's earlier rows.
    EXPECT_EQ(f.store.changeCount(h.id), 0);
    auto back = f.store.comparison(h.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->startedAt, again.startedAt);
    EXPECT_EQ(back->depth, 9);
    EXPECT_EQ(back->toDate, again.toDate);
    // Whatever isPartial the caller passed, a begun comparison is partial and has no completion
    // time until it is finished.
    EXPECT_TRUE(back->isPartial);
    EXPECT_EQ(back->completedAt, std::nullopt);
    EXPECT_EQ(back->errorMessage, std::nullopt);
    EXPECT_EQ(back->totalChanges(), 0);
    EXPECT_EQ(back->bytesAdded, 0);
    // "f1" would match /d/f1 and /d/f10 to /d/f199 if the old rows' search entries had stayed.
    EXPECT_TRUE(f.store.searchPaths("f1", 10).empty());
    expectConsistent(f.file);
}

TEST(BackupStore, AppendChangesKeepsCountersInStep) {
    Fixture f;
    Comparison h = header("/a", "/b");
    f.store.beginComparison(h);
    struct Case {
        const char* name;
        ChangeRecord record;
        std::int64_t added, removed, modified, bytesAdded, bytesRemoved;
    };
    // Removed rows count their size toward bytesRemoved (30 here), and modified rows count their
    // delta: -4096 adds 4096 to bytesRemoved and 7 adds 7 to bytesAdded. An unknown or zero delta,
    // and a missing size, change only the count.
    const Case cases[] = {
        {"added without size", change(h.id, "/x/a", ChangeKind::added, std::nullopt, std::nullopt), 1, 0, 0, 0, 0},
        {"added", change(h.id, "/x/b", ChangeKind::added, 100, 100), 1, 0, 0, 100, 0},
        {"removed", change(h.id, "/x/c", ChangeKind::removed, 30, -30), 0, 1, 0, 0, 30},
        {"removed without size", change(h.id, "/x/d", ChangeKind::removed, std::nullopt, std::nullopt), 0, 1, 0, 0, 0},
        {"modified smaller", change(h.id, "/x/e", ChangeKind::modified, 10, -4096, "size"), 0, 0, 1, 0, 4096},
        {"modified larger", change(h.id, "/x/f", ChangeKind::modified, 10, 7, "size"), 0, 0, 1, 7, 0},
        {"modified, delta unknown", change(h.id, "/x/g", ChangeKind::modified, 10, std::nullopt), 0, 0, 1, 0, 0},
        {"modified, same size", change(h.id, "/x/h", ChangeKind::modified, 10, 0, "mtime"), 0, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case appends a single record, so the difference between the two snapshots is
        // exactly that record's contribution.
        const Comparison before = *f.store.comparison(h.id);
        f.store.appendChanges(std::vector<ChangeRecord>{c.record}, h.id);
        const Comparison after = *f.store.comparison(h.id);
        EXPECT_EQ(after.addedCount - before.addedCount, c.added);
        EXPECT_EQ(after.removedCount - before.removedCount, c.removed);
        EXPECT_EQ(after.modifiedCount - before.modifiedCount, c.modified);
        EXPECT_EQ(after.bytesAdded - before.bytesAdded, c.bytesAdded);
        EXPECT_EQ(after.bytesRemoved - before.bytesRemoved, c.bytesRemoved);
    }
    // Stored exactly as given, with ids from the database.
    auto stored = f.store.changes(h.id, std::nullopt, std::nullopt, 100, 0);
    // Paths /x/a to /x/h sort in the same order as the cases, so stored[i] lines up with cases[i].
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_TRUE(stored[i].id.has_value());
        ChangeRecord expected = cases[i].record;
        // Only the database-assigned id is copied over, so the equality checks every other field
        // exactly as given.
        expected.id = stored[i].id;
        EXPECT_EQ(stored[i], expected);
    }
    expectConsistent(f.file);
}

TEST(BackupStore, AppendChangesIsAllOrNothing) {
    Fixture f;
    Comparison h = header("/a", "/b");
    f.store.beginComparison(h);
    // getTotalChanges counts rows written on the connection. Equal values before and after show
    // that an empty batch wrote nothing, not even a header update.
    const int writesBefore = f.store.queue()->read([](DatabaseQueue::Connection& c) { return c.database().getTotalChanges(); });
    f.store.appendChanges(std::vector<ChangeRecord>{}, h.id);
    EXPECT_EQ(f.store.queue()->read([](DatabaseQueue::Connection& c) { return c.database().getTotalChanges(); }),
              writesBefore);

    // The foreign key refuses a record of an unknown comparison: the whole batch goes.
    std::vector<ChangeRecord> batch{change(h.id, "/ok", ChangeKind::added, 1, 1),
                                    change("no such comparison", "/bad", ChangeKind::added, 1, 1)};
    // The second record's comparison does not exist, so the foreign key refuses it and the whole
    // batch, including the valid first row, is rolled back.
    EXPECT_THROW(f.store.appendChanges(batch, h.id), DatabaseError);
    EXPECT_EQ(f.store.changeCount(h.id), 0);
    EXPECT_EQ(f.store.comparison(h.id)->addedCount, 0);
    // No search entry remains for the rolled-back row either.
    EXPECT_TRUE(f.store.searchPaths("ok", 10).empty());

    // Rows of another comparison go in; the named header, missing, is left alone.
    f.store.appendChanges(std::vector<ChangeRecord>{change(h.id, "/elsewhere", ChangeKind::added, 5, 5)}, "missing");
    // The row is stored under its own comparison id, but the counters of `h` stay 0, because the
    // counter update targets the named header, which does not exist.
    EXPECT_EQ(f.store.changeCount(h.id), 1);
    EXPECT_EQ(f.store.comparison(h.id)->addedCount, 0);
}

// Each row of a batch is found by search exactly once, whether its id comes from the database or
// from the caller, in order, out of order, with gaps or next to the ids of earlier rows.
TEST(BackupStore, AppendedRowsAreSearchableWhateverTheirIds) {
    using Ids = std::vector<std::optional<std::int64_t>>;
    struct Case {
        const char* name;
        Ids ids;
    };
    const Case cases[] = {
        {"new ids", {std::nullopt, std::nullopt, std::nullopt}},
        {"given, consecutive", {Ids::value_type{101}, 102, 103}},
        {"given, descending", {Ids::value_type{203}, 202, 201}},
        {"given, with gaps", {Ids::value_type{301}, 303, 304, 310}},
        {"given, then new", {Ids::value_type{401}, std::nullopt, 500, std::nullopt}},
        {"given between new ones", {std::nullopt, Ids::value_type{3}, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Comparison h = header("/a", "/b");
        f.store.beginComparison(h);
        // Rows already there, so that a range too wide would take them in again.
        f.store.appendChanges(std::vector<ChangeRecord>{change(h.id, "/before/word", ChangeKind::added, 1, 1)}, h.id);
        std::vector<ChangeRecord> batch;
        std::vector<std::string> expected{"/before/word"};
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            batch.push_back(change(h.id, "/batch/word-" + std::to_string(i), ChangeKind::added, 1, 1));
            // A given id is stored as the row's id; std::nullopt leaves the choice to the
            // database.
            batch.back().id = c.ids[i];
            expected.push_back(batch.back().path);
        }
        f.store.appendChanges(batch, h.id);
        // A row added after the batch, so that an indexing range reaching past the batch would
        // catch it as well.
        f.store.appendChanges(std::vector<ChangeRecord>{change(h.id, "/after/word", ChangeKind::added, 1, 1)}, h.id);
        expected.push_back("/after/word");
        std::sort(expected.begin(), expected.end());
        // Each path must appear exactly once, and expectConsistent then checks the index entries
        // against the rows.
        EXPECT_EQ(paths(f.store.searchPaths("word", 100)), expected);
        expectConsistent(f.file);
    }
}

TEST(BackupStore, ChangesQuery) {
    Fixture f;
    Comparison h = header("/a", "/b");
    Comparison other = header("/c", "/d");
    f.store.beginComparison(h);
    f.store.beginComparison(other);
    // Names chosen for pattern characters and case: '_' and '%' inside names, a space, an
    // uppercase B, and a non-ASCII first letter.
    f.store.appendChanges(std::vector<ChangeRecord>{
                              change(h.id, "/Users/a/b_c.txt", ChangeKind::added, 1, 1),
                              change(h.id, "/Users/a/bXc.txt", ChangeKind::removed, 1, -1),
                              change(h.id, "/Users/a/B c.txt", ChangeKind::modified, 1, 0),
                              change(h.id, "/Users/a/100%.txt", ChangeKind::modified, 1, 0),
                              change(h.id, "/Users/a/Ärger.txt", ChangeKind::added, 1, 1),
                              change(h.id, "/Users/a/Zeta", ChangeKind::added, std::nullopt, std::nullopt),
                          },
                          h.id);
    // The same path under another comparison must never show up in h's results.
    f.store.appendChanges(std::vector<ChangeRecord>{change(other.id, "/Users/a/b_c.txt", ChangeKind::added, 1, 1)},
                          other.id);
    struct Case {
        const char* name;
        Kinds kinds;
        std::optional<std::string> search;
        std::int64_t limit, offset;
        std::vector<std::string> expected;
    };
    // Binary order: '1' (0x31) < 'B' (0x42) < 'Z' (0x5A) < 'b' (0x62), then 'X' (0x58) before '_'
    // (0x5F), with the UTF-8 lead byte of 'Ä' (0xC3) last. An empty kind set and a search of only
    // spaces both act as no filter. The search text works as a pattern matched anywhere in the
    // path, ASCII letters match in either case, and 'ä' does not match 'Ä'.
    const Case cases[] = {
        {"all in binary path order", std::nullopt, std::nullopt, 100, 0,
         {"/Users/a/100%.txt", "/Users/a/B c.txt", "/Users/a/Zeta", "/Users/a/bXc.txt", "/Users/a/b_c.txt",
          "/Users/a/Ärger.txt"}},
        {"empty kind set adds nothing", std::set<ChangeKind>{}, std::nullopt, 100, 0,
         {"/Users/a/100%.txt", "/Users/a/B c.txt", "/Users/a/Zeta", "/Users/a/bXc.txt", "/Users/a/b_c.txt",
          "/Users/a/Ärger.txt"}},
        {"kinds", std::set<ChangeKind>{ChangeKind::removed, ChangeKind::modified}, std::nullopt, 100, 0,
         {"/Users/a/100%.txt", "/Users/a/B c.txt", "/Users/a/bXc.txt"}},
        {"spaces only", std::nullopt, " \t ", 100, 0,
         {"/Users/a/100%.txt", "/Users/a/B c.txt", "/Users/a/Zeta", "/Users/a/bXc.txt", "/Users/a/b_c.txt",
          "/Users/a/Ärger.txt"}},
        {"underscore is any character", std::nullopt, "b_c", 100, 0,
         {"/Users/a/B c.txt", "/Users/a/bXc.txt", "/Users/a/b_c.txt"}},
        {"percent is any run", std::nullopt, "a/%.txt", 100, 0,
         {"/Users/a/100%.txt", "/Users/a/B c.txt", "/Users/a/bXc.txt", "/Users/a/b_c.txt", "/Users/a/Ärger.txt"}},
        {"ASCII case ignored", std::nullopt, "zeta", 100, 0, {"/Users/a/Zeta"}},
        {"other case kept", std::nullopt, "ärger", 100, 0, {}},
        {"untrimmed", std::nullopt, " c.txt", 100, 0, {"/Users/a/B c.txt"}},
        {"limit and offset", std::nullopt, std::nullopt, 2, 1, {"/Users/a/B c.txt", "/Users/a/Zeta"}},
        {"all filters", std::set<ChangeKind>{ChangeKind::added}, "b_c", 10, 0, {"/Users/a/b_c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // orderedPaths keeps the returned order, so the binary path order and the limit and offset
        // window are checked too.
        EXPECT_EQ(orderedPaths(f.store.changes(h.id, c.kinds, c.search, c.limit, c.offset)), c.expected);
    }
    EXPECT_EQ(f.store.changeCount(h.id), 6);
    EXPECT_EQ(f.store.changeCount(other.id), 1);
    // An unknown id counts zero and does not throw.
    EXPECT_EQ(f.store.changeCount("none"), 0);
}

TEST(BackupStore, UnknownKindFailsTheRead) {
    Fixture f;
    Comparison h = header("/a", "/b");
    f.store.beginComparison(h);
    // Raw SQL through the store's own queue writes a kind string that ChangeKind has no value for.
    f.store.queue()->write([&](DatabaseQueue::Connection& c) {
        SQLite::Statement s(c.database(),
                            "INSERT INTO fileChange (comparisonID, path, parentPath, kind) VALUES (?, '/x', '/', 'renamed')");
        s.bind(1, h.id);
        s.exec();
    });
    // Reading that row must throw DatabaseError rather than return it under some other kind.
    EXPECT_THROW(f.store.changes(h.id, std::nullopt, std::nullopt, 10, 0), DatabaseError);
}

TEST(BackupStore, Rollups) {
    Fixture f;
    Comparison h = header("/a", "/b");
    f.store.beginComparison(h);
    f.store.appendChanges(std::vector<ChangeRecord>{
                              change(h.id, "/big/a", ChangeKind::removed, 5000, -5000),
                              change(h.id, "/big/b", ChangeKind::added, 1000, 1000),
                              change(h.id, "/zero/a", ChangeKind::added, 10, 10),
                              change(h.id, "/zero/b", ChangeKind::removed, 10, -10),
                              change(h.id, "/small/a", ChangeKind::added, 1, 1),
                              change(h.id, "/small/dir", ChangeKind::added, std::nullopt, std::nullopt),
                              change(h.id, "/sized/a", ChangeKind::modified, 300, std::nullopt),
                          },
                          h.id);
    // The expected rows are per parent folder: the number of changes and the sum of each change's
    // delta, or of its size when the delta is missing. For example, /big holds -5000 + 1000 =
    // -4000, /sized takes its 300 from the size, and the unsized /small/dir adds 0 to /small. They
    // are listed by the sum's magnitude, largest first.
    const std::vector<DirectoryRollup> expected{
        {"/big", 2, -4000}, {"/sized", 1, 300}, {"/small", 2, 1}, {"/zero", 2, 0}};
    EXPECT_EQ(f.store.rollups(h.id, 10), expected);
    // A limit of 1 keeps only the first folder.
    EXPECT_EQ(f.store.rollups(h.id, 1), std::vector<DirectoryRollup>{expected[0]});
    // An unknown comparison yields no folders.
    EXPECT_TRUE(f.store.rollups("none", 10).empty());

    // The largest items the newer backup took in: removals and unsized items left out, ties by path.
    f.store.appendChanges(std::vector<ChangeRecord>{change(h.id, "/big/c", ChangeKind::modified, 300, 2)}, h.id);
    // Ordered by size, not by delta: /big/b 1000, then /big/c and /sized/a at 300 each, tie broken
    // by path, then /zero/a 10 and /small/a 1. Removed rows and the unsized /small/dir are left
    // out.
    EXPECT_EQ(orderedPaths(f.store.largestChanges(h.id, 10)),
              (std::vector<std::string>{"/big/b", "/big/c", "/sized/a", "/zero/a", "/small/a"}));
    EXPECT_EQ(orderedPaths(f.store.largestChanges(h.id, 2)), (std::vector<std::string>{"/big/b", "/big/c"}));
    EXPECT_TRUE(f.store.largestChanges("none", 10).empty());

    // Over many rows with many equal sizes: the same ten as sorting them all, and a stop heard.
    std::vector<ChangeRecord> many;
    for (int n = 0; n < 9000; ++n) {
        // Since 7919 shares no factor with 9000, each n below 9000 gets a distinct name, and the
        // names are not in insertion order (n = 1 gives /many/7919, n = 2 gives /many/6838). Sizes
        // fall in 0 to 996, so many rows tie, and every third row is modified rather than added.
        many.push_back(change(h.id, "/many/" + std::to_string((n * 7919) % 9000), n % 3 ? ChangeKind::added : ChangeKind::modified,
                              (n * 104729) % 997, 1));
    }
    f.store.appendChanges(many, h.id);
    auto everything = f.store.changes(h.id, std::nullopt, std::nullopt, 100000, 0);
    std::erase_if(everything, [](const ChangeRecord& r) { return r.kind == ChangeKind::removed || !r.size; });
    // The reference ordering: size descending, then path ascending for equal sizes.
    std::sort(everything.begin(), everything.end(), [](const ChangeRecord& a, const ChangeRecord& b) {
        return *a.size != *b.size ? *a.size > *b.size : a.path < b.path;
    });
    everything.resize(10);
    EXPECT_EQ(f.store.largestChanges(h.id, 10), everything);
    StopSource stop;
    stop.request_stop();
    // A stop requested before the call makes largestChanges throw Cancelled.
    EXPECT_THROW(f.store.largestChanges(h.id, 10, stop.get_token()), Cancelled);
}

TEST(BackupStore, RollupsBeyondTheLimitsSaturateAndStayExact) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    Fixture f;
    Comparison h = header("/a", "/b");
    f.store.beginComparison(h);
    f.store.appendChanges(std::vector<ChangeRecord>{
                              change(h.id, "/up/a", ChangeKind::added, max, max),
                              change(h.id, "/up/b", ChangeKind::added, max, max),
                              change(h.id, "/down/a", ChangeKind::modified, 1, min),
                              change(h.id, "/down/b", ChangeKind::modified, 1, -1),
                              // Summed in doubles, these would lose the 3.
                              change(h.id, "/exact/a", ChangeKind::added, (std::int64_t{1} << 62) + 3, std::nullopt),
                              change(h.id, "/exact/b", ChangeKind::removed, 1, -(std::int64_t{1} << 62)),
                          },
                          h.id);
    // The two sizes in /up sum past the int64 maximum and read back as the maximum, and /down's
    // minimum plus -1 reads back as the minimum. /exact sums the size 2^62 + 3, whose delta is
    // missing, with the delta -2^62, giving exactly 3.
    const std::vector<DirectoryRollup> expected{{"/up", 2, max}, {"/down", 2, min}, {"/exact", 2, 3}};
    EXPECT_EQ(f.store.rollups(h.id, 10), expected);
    // With a limit of 1 only /up is returned.
    EXPECT_EQ(f.store.rollups(h.id, 1), std::vector<DirectoryRollup>{expected[0]});
}

TEST(BackupStore, HistoryNewestBackupFirst) {
    Fixture f;
    struct Pair {
        std::string from;
        std::optional<Date> toDate;
    };
    const Pair pairs[] = {
        {"/1", sys_days{2024y / January / 1}},
        {"/2", std::nullopt},
        {"/3", sys_days{2024y / March / 1}},
        {"/4", sys_days{2024y / January / 1}},
    };
    for (const auto& p : pairs) {
        // The four pairs differ in from path and toDate. One of them has no toDate, and two share
        // the same toDate.
        Comparison h = Comparison::make(p.from, "/to", std::nullopt, p.toDate, 0, "k", sys_days{2024y / May / 1});
        f.store.beginComparison(h);
        f.store.appendChanges(std::vector<ChangeRecord>{change(h.id, "/Users/a/file", ChangeKind::added, 1, 1),
                                                        change(h.id, "/Users/a/file2", ChangeKind::added, 1, 1)},
                              h.id);
    }
    std::vector<std::string> order;
    for (const auto& [c, r] : f.store.history("/Users/a/file")) {
        EXPECT_EQ(r.path, "/Users/a/file");
        EXPECT_EQ(r.comparisonID, c.id);
        order.push_back(c.fromPath);
    }
    // Newest toDate first: /3, then /1 and /4, which share a toDate, with the header that has no
    // toDate last.
    EXPECT_EQ(order, (std::vector<std::string>{"/3", "/1", "/4", "/2"}));
    // Only an exact path matches: a folder of that path finds nothing, and "/Users/a/file" does
    // not also bring up "/Users/a/file2".
    EXPECT_TRUE(f.store.history("/Users/a").empty());
}

TEST(BackupStore, SearchPaths) {
    Fixture f;
    Comparison a = header("/a", "/b");
    Comparison b = header("/c", "/d");
    f.store.beginComparison(a);
    f.store.beginComparison(b);
    f.store.appendChanges(std::vector<ChangeRecord>{
                              change(a.id, "/Users/a/Pictures/Photos Library.photoslibrary/database", ChangeKind::modified, 1, 0),
                              change(a.id, "/Users/a/my-report_final.v2.PDF", ChangeKind::added, 1, 1),
                              change(a.id, "/Users/a/Café/menu.txt", ChangeKind::added, 1, 1),
                              change(a.id, "/Users/a/OR/NOT/NEAR", ChangeKind::added, 1, 1),
                              change(a.id, "/Users/a/OR/NOT/photos lib.pdf", ChangeKind::added, 1, 1),
                          },
                          a.id);
    f.store.appendChanges(std::vector<ChangeRecord>{change(b.id, "/System/photos/old.jpg", ChangeKind::removed, 1, -1)},
                          b.id);
    // Every word of the query must match the start of some word in the path, in any order and
    // ignoring case. "photo" reaches both "photos" and "photoslibrary", and "cafe" finds "Café".
    // Words like OR, NOT and NEAR are matched as plain words, so only a path that contains all of
    // the query's words is found. Text with no letters or digits finds nothing.
    const SearchCase cases[] = {
        {"photos lib", {"/Users/a/OR/NOT/photos lib.pdf", "/Users/a/Pictures/Photos Library.photoslibrary/database"}},
        {"LIB photos", {"/Users/a/OR/NOT/photos lib.pdf", "/Users/a/Pictures/Photos Library.photoslibrary/database"}},
        {"photo", {"/System/photos/old.jpg", "/Users/a/OR/NOT/photos lib.pdf", "/Users/a/Pictures/Photos Library.photoslibrary/database"}},
        {"report final pdf", {"/Users/a/my-report_final.v2.PDF"}},
        {"v2", {"/Users/a/my-report_final.v2.PDF"}},
        {"cafe", {"/Users/a/Café/menu.txt"}},
        {"café menu", {"/Users/a/Café/menu.txt"}},
        {"  \t", {}},
        {"!!! ... ---", {}},
        {"", {}},
        // Operators are words: every word must occur, nothing is left out.
        {"photos OR pdf", {"/Users/a/OR/NOT/photos lib.pdf"}},
        {"or not near", {"/Users/a/OR/NOT/NEAR"}},
        {"\"photos\" NOT lib", {"/Users/a/OR/NOT/photos lib.pdf"}},
        {"lib* -photos", {"/Users/a/OR/NOT/photos lib.pdf", "/Users/a/Pictures/Photos Library.photoslibrary/database"}},
        {"near(photos lib)", {}},
        {"path:photos", {}},  // no column filter: "path" is a word like any other
        {"nothing", {}},
    };
    expectSearches(f.store, cases);
    // The limit caps the number of hits: "photo" has three, and a limit of 1 returns one.
    EXPECT_EQ(f.store.searchPaths("photo", 1).size(), 1u);
}

// A filter over one whole comparison: word prefixes as searchPaths matches them, kinds and
// content changes, counted over every match while only the first few by path come back.
TEST(BackupStore, FilterChangesCoversTheWholeComparison) {
    Fixture f;
    Comparison a = header("/a", "/b");
    Comparison b = header("/c", "/d");
    f.store.beginComparison(a);
    f.store.beginComparison(b);
    std::vector<ChangeRecord> records;
    for (int n = 0; n < 300; ++n) {
        // 300 paths under one folder, /originals/1000.heic to /originals/1299.heic, so path order
        // follows n.
        const std::string name = "/Users/a/Pictures/Photos Library.photoslibrary/originals/" + std::to_string(1000 + n) + ".heic";
        // Every n divisible by 3 is modified, which gives 100 modified rows. Odd n among them
        // changed only "mtime" and even n changed "size,mtime", so the multiples of 6 (1000, 1006,
        // ...) are the 50 content changes. The other 200 rows are added.
        records.push_back(change(a.id, name, n % 3 == 0 ? ChangeKind::modified : ChangeKind::added, 1, 1,
                                 n % 3 == 0 ? std::optional<std::string>(n % 2 ? "mtime" : "size,mtime") : std::nullopt));
    }
    records.push_back(change(a.id, "/Users/a/Documents/library.txt", ChangeKind::removed, 1, -1));
    f.store.appendChanges(records, a.id);
    // Another comparison's matches never count.
    f.store.appendChanges(std::vector<ChangeRecord>{change(b.id, "/Users/a/Photos Library.photoslibrary/x", ChangeKind::added, 1, 1)},
                          b.id);

    struct Case {
        const char* search;
        Kinds kinds;
        bool contentOnly;
        std::int64_t matched;
        std::vector<std::string> first;
    };
    const std::string originals = "/Users/a/Pictures/Photos Library.photoslibrary/originals/";
    // contentOnly keeps the added rows and drops modified rows whose difference is "mtime" alone:
    // 200 + 50 = 250. "library" matches the word "Library" and library.txt, giving 301, and
    // /Users/a/Documents sorts before /Users/a/Pictures. Empty or wordless search text and an
    // empty kind set each act as no filter.
    const Case cases[] = {
        {"photoslibrary", std::nullopt, false, 300, {originals + "1000.heic", originals + "1001.heic"}},
        {"PHOTOS lib", std::nullopt, false, 300, {originals + "1000.heic", originals + "1001.heic"}},
        {"library", std::nullopt, false, 301, {"/Users/a/Documents/library.txt", originals + "1000.heic"}},
        {"brary", std::nullopt, false, 0, {}},  // words begin tokens: no match inside a word
        {"photos", std::set{ChangeKind::modified}, false, 100, {originals + "1000.heic", originals + "1003.heic"}},
        // Of the 100 modified, the 50 changed in time only are metadata.
        {"photos", std::set{ChangeKind::modified}, true, 50, {originals + "1000.heic", originals + "1006.heic"}},
        {"photos", std::nullopt, true, 250, {originals + "1000.heic", originals + "1001.heic"}},
        {"", std::set{ChangeKind::removed}, false, 1, {"/Users/a/Documents/library.txt"}},
        {"  ", std::nullopt, false, 301, {"/Users/a/Documents/library.txt", originals + "1000.heic"}},
        {"!!!", std::set<ChangeKind>{}, false, 301, {"/Users/a/Documents/library.txt", originals + "1000.heic"}},
        {"nothing", std::nullopt, false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        // Only the first 2 matches by path come back, while `matched` counts every match in the
        // comparison.
        const auto found = f.store.filterChanges(a.id, c.kinds, c.contentOnly, c.search, 2);
        EXPECT_EQ(found.matched, c.matched);
        EXPECT_EQ(orderedPaths(found.first), c.first);
    }
    // Without a limit the matches are all there, in path order.
    const auto all = f.store.filterChanges(a.id, std::nullopt, false, "heic", 1000);
    EXPECT_EQ(all.matched, 300);
    ASSERT_EQ(all.first.size(), 300u);
    EXPECT_TRUE(std::is_sorted(all.first.begin(), all.first.end(),
                               [](const ChangeRecord& x, const ChangeRecord& y) { return x.path < y.path; }));
    // A limit of 0 returns no rows but still counts all 300 matches.
    EXPECT_EQ(f.store.filterChanges(a.id, std::nullopt, false, "heic", 0).matched, 300);

    // A stop asked for ends a long filter.
    std::vector<ChangeRecord> many;
    for (int n = 0; n < 20000; ++n) many.push_back(change(a.id, "/Users/a/many/" + std::to_string(n), ChangeKind::added, 1, 1));
    f.store.appendChanges(many, a.id);
    StopSource stop;
    stop.request_stop();
    // The search covers 20000 rows, and a stop requested beforehand ends it with Cancelled.
    EXPECT_THROW(f.store.filterChanges(a.id, std::nullopt, false, "many", 10, stop.get_token()), Cancelled);
    // Without a stop the same filter counts all 20000 rows; only these paths contain the word
    // "many".
    EXPECT_EQ(f.store.filterChanges(a.id, std::nullopt, false, "many", 10).matched, 20000);
}

TEST(BackupStore, SearchExpression) {
    struct Case {
        const char* query;
        const char* expression;
    };
    // The query is split at every character that is not a letter or digit. ASCII letters are
    // lowercased, while non-ASCII letters pass through unchanged. Each word is quoted and followed
    // by *, so it matches as a prefix, and quoting also turns OR into an ordinary word. A query
    // with no words gives an empty expression.
    const Case cases[] = {
        {"photos lib", "\"photos\"* \"lib\"*"},
        {"Photos-Lib_2.x", "\"photos\"* \"lib\"* \"2\"* \"x\"*"},
        {"\"a\" OR b*", "\"a\"* \"or\"* \"b\"*"},
        {"Ärger", "\"\xC3\x84rger\"*"},
        {"...", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BackupStore::searchExpression(c.query), c.expression) << c.query;
}

TEST(BackupStore, DeleteComparisonTakesRowsAndSearchEntries) {
    Fixture f;
    Comparison a = header("/a", "/b");
    Comparison b = header("/c", "/d");
    f.store.beginComparison(a);
    f.store.beginComparison(b);
    f.store.appendChanges(std::vector<ChangeRecord>{change(a.id, "/gone/file", ChangeKind::added, 1, 1)}, a.id);
    f.store.appendChanges(std::vector<ChangeRecord>{change(b.id, "/kept/file", ChangeKind::added, 1, 1)}, b.id);
    f.store.deleteComparison(a.id);
    // Deleting an id that was never stored does not throw.
    f.store.deleteComparison("never existed");
    EXPECT_EQ(f.store.comparison(a.id), std::nullopt);
    EXPECT_EQ(f.store.changeCount(a.id), 0);
    EXPECT_TRUE(f.store.searchPaths("gone", 10).empty());
    // Only the other comparison's row is still found for "file".
    EXPECT_EQ(paths(f.store.searchPaths("file", 10)), std::vector<std::string>{"/kept/file"});
    expectConsistent(f.file);
}

// Two runs of one comparison at once: the one that began last owns it, and the earlier run's
// batches and finish are refused without a trace, so the rows come from one run only.
TEST(BackupStore, OnlyTheLatestRunWritesAComparison) {
    Fixture f;
    const Comparison h = header("/a", "/b");
    const std::vector<ChangeRecord> rows{change(h.id, "/x", ChangeKind::added, 5, 5),
                                         change(h.id, "/y", ChangeKind::removed, 3, -3)};
    // beginComparison returns a token that identifies this run.
    const auto earlier = f.store.beginComparison(h);
    // One row from the earlier run. Beginning the same comparison again removes it, as the count
    // below shows.
    f.store.appendChanges(std::span(rows).first(1), h.id, earlier);
    const auto later = f.store.beginComparison(h);
    EXPECT_NE(earlier, later);
    // The earlier token is refused with RunSuperseded, and no row of the batch is written.
    EXPECT_THROW(f.store.appendChanges(rows, h.id, earlier), RunSuperseded);
    EXPECT_EQ(f.store.changeCount(h.id), 0);
    f.store.appendChanges(rows, h.id, later);
    EXPECT_THROW(f.store.finishComparison(h.id, std::nullopt, earlier), RunSuperseded);
    // The superseded run reporting its own cancellation gets Cancelled, not RunSuperseded.
    EXPECT_THROW(f.store.finishComparison(h.id, "Cancelled", earlier), Cancelled);
    EXPECT_TRUE(f.store.comparison(h.id)->isPartial);
    // Neither refused finish changed the header: it is still partial and has no completion time.
    EXPECT_EQ(f.store.comparison(h.id)->completedAt, std::nullopt);
    f.store.finishComparison(h.id, std::nullopt, later);
    auto done = f.store.completedComparison("/a", "/b", CompareOptions::fast());
    ASSERT_TRUE(done);
    // Exactly the two rows the later run appended, with none from the earlier run.
    EXPECT_EQ(done->totalChanges(), 2);
    EXPECT_EQ(f.store.changeCount(h.id), 2);

    // A comparison deleted while it runs is owned by nobody.
    f.store.deleteComparison(h.id);
    // Once the comparison is deleted, even the latest token is refused, and its finish is refused
    // too.
    EXPECT_THROW(f.store.appendChanges(rows, h.id, later), RunSuperseded);
    EXPECT_THROW(f.store.finishComparison(h.id, std::nullopt, later), RunSuperseded);
    EXPECT_EQ(f.store.comparison(h.id), std::nullopt);
    expectConsistent(f.file);
}

// A comparison reads as running only while its run is alive. A store that ends without finishing
// its run lets go of the run's lock as a killed process does: the next read, through any store,
// records the comparison as interrupted, with the rows it has. A run that is alive, one that a
// later run took over, and one that finished are left as they are.
TEST(BackupStore, ARunWhoseOwnerIsGoneReadsAsInterrupted) {
    Fixture f;
    const Comparison h = header("/a", "/b");
    const Comparison other = header("/c", "/d");
    const std::vector<ChangeRecord> rows{change(h.id, "/x", ChangeKind::added, 5, 5)};
    // Opened outside the block, so this store outlives `owner` and keeps the run it takes over
    // alive.
    BackupStore successor(f.file);
    BackupStore::RunToken later = 0;
    {
        BackupStore owner(f.file);
        const auto run = owner.beginComparison(h);
        owner.appendChanges(rows, h.id, run);
        owner.beginComparison(other);
        // Beginning `other` again through `successor` moves the run to it, so `owner` holds only
        // h's run when the block ends.
        later = successor.beginComparison(other);  // takes `other` over from the owner
        // Read through a third store while `owner` still exists: h is listed as running.
        const auto all = f.store.allComparisons();
        const auto listed = std::find_if(all.begin(), all.end(), [&](const Comparison& c) { return c.id == h.id; });
        ASSERT_NE(listed, all.end());
        for (const auto& seen : {*f.store.comparison(h.id), *listed}) {
            EXPECT_EQ(seen.completedAt, std::nullopt) << "a live run is not interrupted";
            EXPECT_EQ(seen.errorMessage, std::nullopt);
        }
    }
    // `other` belongs to `successor`, which is still alive, so ending `owner` does not interrupt
    // it.
    EXPECT_EQ(f.store.comparison(other.id)->completedAt, std::nullopt) << "its owner now is alive";
    successor.finishComparison(other.id, std::nullopt, later);
    for (const auto& seen : f.store.allComparisons()) {
        SCOPED_TRACE(seen.id);
        if (seen.id == other.id) {
            EXPECT_FALSE(seen.isPartial);
            EXPECT_EQ(seen.errorMessage, std::nullopt);
            continue;
        }
        // Only h is left: its owner ended without finishing, so reading it records a completion
        // time, partial status and interruptedMessage, and keeps the one row it had.
        EXPECT_TRUE(seen.isPartial);
        EXPECT_NE(seen.completedAt, std::nullopt);
        EXPECT_EQ(seen.errorMessage, std::string(BackupStore::interruptedMessage));
        EXPECT_EQ(seen.totalChanges(), 1);
    }
    // Recorded in the cache itself.
    EXPECT_EQ(BackupStore(f.file).comparison(h.id)->errorMessage, std::string(BackupStore::interruptedMessage));
    // An interrupted comparison is never served from the cache.
    EXPECT_EQ(f.store.completedComparison("/a", "/b", CompareOptions::fast()), std::nullopt);
    expectConsistent(f.file);
}

TEST(BackupStore, OperationsFromManyThreadsStayConsistent) {
    Fixture f;
    constexpr int kThreads = 4;
    std::vector<JThread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread works through its own store object on the shared connection.
            BackupStore store(f.store.queue());
            Comparison h = header("/t" + std::to_string(t), "/b");
            store.beginComparison(h);
            for (int batch = 0; batch < 10; ++batch) {
                std::vector<ChangeRecord> records;
                for (int i = 0; i < 50; ++i)
                    records.push_back(change(h.id, "/d" + std::to_string(batch) + "/f" + std::to_string(i),
                                             i % 2 ? ChangeKind::added : ChangeKind::removed, i, i % 2 ? i : -i));
                store.appendChanges(records, h.id);
                // Reads interleaved with the writes of other threads.
                store.changes(h.id, std::nullopt, std::string("f1"), 20, 0);
                store.searchPaths("d1 f2", 5);
            }
            store.finishComparison(h.id, std::nullopt);
        });
    }
    // The checks below need every thread to be done; clearing the vector destroys the thread
    // objects at this point.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        // The id is rebuilt from the same paths and cache key that header() used.
        auto c = f.store.comparison(Comparison::makeID("/t" + std::to_string(t), "/b", CompareOptions::fast().cacheKey()));
        ASSERT_TRUE(c);
        // 10 batches of 50 rows give 500 changes per comparison.
        EXPECT_EQ(c->totalChanges(), 500);
        EXPECT_FALSE(c->isPartial);
    }
    expectConsistent(f.file);
}

}  // namespace
}  // namespace kestrix
