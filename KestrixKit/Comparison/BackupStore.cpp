#include "KestrixKit/Comparison/BackupStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <random>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Comparison/RowMapping.h"
#include "KestrixKit/Platform/RunLock.h"
#include "KestrixKit/Text/SearchWords.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix {

namespace {

using Connection = DatabaseQueue::Connection;

const std::string kSelectComparison = "SELECT * FROM comparison WHERE id = ?";
const std::string kInsertChange = std::string("INSERT INTO fileChange (") + RowMapping::changeColumns +
                                  ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The search entries of rows just inserted, ids first to last, with no per-row statement.
const std::string kIndexForSearch =
    "INSERT INTO fileChangeSearch(rowid, path) SELECT id, path FROM fileChange WHERE id BETWEEN ? AND ?";
const std::string kUpsertComparison =
    std::string("INSERT INTO comparison (") + RowMapping::comparisonColumns +
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
    "fromPath = excluded.fromPath, toPath = excluded.toPath, fromDate = excluded.fromDate, "
    "toDate = excluded.toDate, depth = excluded.depth, startedAt = excluded.startedAt, "
    "completedAt = excluded.completedAt, isPartial = excluded.isPartial, errorMessage = excluded.errorMessage, "
    "addedCount = excluded.addedCount, removedCount = excluded.removedCount, "
    "modifiedCount = excluded.modifiedCount, bytesAdded = excluded.bytesAdded, "
    "bytesRemoved = excluded.bytesRemoved";
// Every column but the key: setting the key, even to itself, makes SQLite look for every change row
// that refers to it, once per batch.
const std::string kUpdateComparison =
    "UPDATE comparison SET fromPath = ?2, toPath = ?3, fromDate = ?4, toDate = ?5, depth = ?6, startedAt = ?7, "
    "completedAt = ?8, isPartial = ?9, errorMessage = ?10, addedCount = ?11, removedCount = ?12, "
    "modifiedCount = ?13, bytesAdded = ?14, bytesRemoved = ?15 WHERE id = ?1";
const std::string kRollups =
    "SELECT parentPath AS path,\n"
    "       COUNT(*) AS changeCount,\n"
    "       COALESCE(SUM(COALESCE(sizeDelta, size, 0)), 0) AS bytesDelta\n"
    "FROM fileChange\n"
    "WHERE comparisonID = ?\n"
    "GROUP BY parentPath\n"
    "ORDER BY ABS(bytesDelta) DESC\n"
    "LIMIT ?";
// The same folders when a sum is beyond what SQLite's SUM() holds: each size is summed in two
// 32-bit halves, which cannot overflow, and the exact total is put together and saturated here.
const std::string kRollupsInHalves =
    "SELECT parentPath AS path,\n"
    "       COUNT(*) AS changeCount,\n"
    "       SUM(COALESCE(sizeDelta, size, 0) >> 32) AS high,\n"
    "       SUM(COALESCE(sizeDelta, size, 0) & 4294967295) AS low\n"
    "FROM fileChange\n"
    "WHERE comparisonID = ?\n"
    "GROUP BY parentPath\n"
    "ORDER BY ABS(TOTAL(COALESCE(sizeDelta, size, 0))) DESC\n"
    "LIMIT ?";
const std::string kSearch =
    "SELECT fileChange.* FROM fileChange\n"
    "JOIN fileChangeSearch ON fileChangeSearch.rowid = fileChange.id\n"
    "WHERE fileChangeSearch MATCH ?\n"
    "LIMIT ?";
// Row ids grow as changes are stored; the full-text index walks them backwards without a sort,
// though it reads every match of the words to do so.
const std::string kRecentSearch =
    "SELECT fileChange.* FROM fileChangeSearch\n"
    "CROSS JOIN fileChange ON fileChange.id = fileChangeSearch.rowid\n"
    "WHERE fileChangeSearch MATCH ?\n"
    "ORDER BY fileChangeSearch.rowid DESC\n"
    "LIMIT ?";

bool refusedByFullTextSearch(const SQLite::Exception& e) {
    return e.getErrorCode() == SQLITE_ERROR && std::string_view(e.what()).find("fts5") != std::string_view::npos;
}

// SQLite's BINARY order: bytes compared as unsigned, as std::string compares them.
bool pathOrder(const ChangeRecord& a, const ChangeRecord& b) { return a.path < b.path; }

void keepFirstByPath(std::vector<ChangeRecord>& rows, std::int64_t limit) {
    const auto keep = static_cast<std::size_t>(limit);
    if (rows.size() <= keep) return;
    std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(), pathOrder);
    rows.resize(keep);
}

// high × 2³² + low, saturated at the limits of a signed 64-bit integer; low is not negative.
std::int64_t fromHalves(std::int64_t high, std::int64_t low) {
    high += low >> 32;  // low below 2³² from here on
    low &= 0xFFFFFFFF;
    std::int64_t scaled;
    if (__builtin_mul_overflow(high, std::int64_t{1} << 32, &scaled))
        return high > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    std::int64_t total;
    if (__builtin_add_overflow(scaled, low, &total)) return std::numeric_limits<std::int64_t>::max();
    return total;
}

std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}

std::optional<Comparison> readComparison(Connection& c, const std::string& id) {
    SQLite::Statement& s = c.cached(kSelectComparison);
    s.bindNoCopy(1, id);
    if (!s.executeStep()) return std::nullopt;
    return RowMapping::ComparisonReader(s).read();
}

void writeComparison(Connection& c, const Comparison& comparison) {
    SQLite::Statement& s = c.cached(kUpdateComparison);
    RowMapping::bind(s, comparison);
    s.exec();
}

std::vector<ChangeRecord> readChanges(SQLite::Statement& s) {
    std::vector<ChangeRecord> out;
    if (!s.executeStep()) return out;
    const RowMapping::ChangeRecordReader reader(s);
    do {
        out.push_back(reader.read());
    } while (s.executeStep());
    return out;
}

BackupStore::RunToken newRunToken() {
    std::random_device device;
    const auto high = static_cast<std::uint64_t>(device()) << 32;
    return static_cast<BackupStore::RunToken>((high | device()) & static_cast<std::uint64_t>(INT64_MAX));
}

// Inside the write's own transaction, so no other run can begin between the check and the write.
void requireOwner(Connection& c, const std::string& id, std::optional<BackupStore::RunToken> run) {
    if (!run) return;
    SQLite::Statement& s = c.cached("SELECT runToken FROM comparison WHERE id = ?");
    s.bindNoCopy(1, id);
    if (!s.executeStep() || s.getColumn(0).isNull() || s.getColumn(0).getInt64() != *run) throw RunSuperseded();
}

}  // namespace

// The locks of the runs this store began and has not finished.
struct BackupStore::RunLocks {
    std::mutex mutex;
    std::map<RunToken, RunLock> held;

    void add(RunToken run, RunLock lock) {
        std::lock_guard guard(mutex);
        held.emplace(run, std::move(lock));
    }
    // Ends the run's lock: cleanly (its file removed) or leaving the file, as a run that died
    // would, when the end could not be recorded.
    void end(std::optional<RunToken> run, bool clean) {
        if (!run) return;
        std::optional<RunLock> lock;
        {
            std::lock_guard guard(mutex);
            auto it = held.find(*run);
            if (it == held.end()) return;
            lock.emplace(std::move(it->second));
            held.erase(it);
        }
        if (clean) lock->finish();
    }
};

BackupStore::BackupStore(const std::string& path) : BackupStore(KestrixDatabase::makeQueue(path)) {}

BackupStore::BackupStore(std::shared_ptr<DatabaseQueue> queue)
    : queue_(std::move(queue)), runLocks_(std::make_shared<RunLocks>()) {}

std::optional<std::string> BackupStore::runLockPath(RunToken run) const {
    const std::string& path = queue_->path();
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return std::nullopt;
    return path + "-runs/" + std::to_string(run);
}

void BackupStore::settleAbandoned(Comparison& c) {
    if (c.completedAt || !c.isPartial || c.errorMessage) return;
    const auto run = queue_->read([&](Connection& conn) -> std::optional<RunToken> {
        SQLite::Statement& s = conn.cached("SELECT runToken FROM comparison WHERE id = ?");
        s.bindNoCopy(1, c.id);
        if (!s.executeStep() || s.getColumn(0).isNull()) return std::nullopt;
        return s.getColumn(0).getInt64();
    });
    // A run without a lock file (one that could not make it) is taken to be alive.
    const auto lockPath = run ? runLockPath(*run) : std::nullopt;
    if (!lockPath || RunLock::state(*lockPath) != RunLock::State::abandoned) return;
    const Date now = std::chrono::system_clock::now();
    try {
        queue_->write([&](Connection& conn) {
            requireOwner(conn, c.id, run);
            auto header = readComparison(conn, c.id);
            if (!header || header->completedAt) return;
            header->completedAt = now;
            header->errorMessage = interruptedMessage;
            header->isPartial = true;
            writeComparison(conn, *header);
        });
        std::error_code ignored;
        std::filesystem::remove(*lockPath, ignored);
    } catch (const RunSuperseded&) {
        // A new run began meanwhile: it is what the comparison shows now.
        if (auto fresh = queue_->read([&](Connection& conn) { return readComparison(conn, c.id); })) c = *fresh;
        return;
    } catch (const DatabaseError&) {
        // A cache that cannot be written (read-only, busy) still shows the truth.
    }
    c.completedAt = now;
    c.errorMessage = interruptedMessage;
}

std::optional<Comparison> BackupStore::completedComparison(const std::string& fromPath, const std::string& toPath,
                                                           const CompareOptions& options) {
    const std::string id = Comparison::makeID(fromPath, toPath, options.cacheKey());
    auto found = comparison(id);
    if (found && !found->isPartial) return found;
    return std::nullopt;
}

std::optional<Comparison> BackupStore::comparison(const std::string& id) {
    auto found = queue_->read([&](Connection& c) { return readComparison(c, id); });
    if (found) settleAbandoned(*found);
    return found;
}

std::vector<Comparison> BackupStore::allComparisons() {
    auto all = queue_->read([](Connection& c) {
        std::vector<Comparison> out;
        SQLite::Statement& s = c.cached("SELECT * FROM comparison ORDER BY startedAt DESC");
        if (!s.executeStep()) return out;
        const RowMapping::ComparisonReader reader(s);
        do {
            out.push_back(reader.read());
        } while (s.executeStep());
        return out;
    });
    for (Comparison& c : all) settleAbandoned(c);
    return all;
}

BackupStore::RunToken BackupStore::beginComparison(const Comparison& comparison) {
    Comparison running = comparison;
    running.isPartial = true;
    running.completedAt.reset();
    running.errorMessage.reset();
    running.addedCount = running.removedCount = running.modifiedCount = 0;
    running.bytesAdded = running.bytesRemoved = 0;
    const RunToken run = newRunToken();
    // Taken before the row says "running", so that no reader finds the row without its lock.
    if (const auto path = runLockPath(run)) {
        if (auto lock = RunLock::acquire(*path)) runLocks_->add(run, std::move(*lock));
    }
    try {
        writeRunning(running, run);
    } catch (...) {
        runLocks_->end(run, true);  // nothing was written
        throw;
    }
    return run;
}

void BackupStore::writeRunning(const Comparison& running, RunToken run) {
    queue_->write([&](Connection& c) {
        SQLite::Statement& drop = c.cached("DELETE FROM fileChange WHERE comparisonID = ?");
        drop.bindNoCopy(1, running.id);
        drop.exec();
        SQLite::Statement& upsert = c.cached(kUpsertComparison);
        RowMapping::bind(upsert, running);
        upsert.exec();
        SQLite::Statement& own = c.cached("UPDATE comparison SET runToken = ? WHERE id = ?");
        own.bind(1, static_cast<int64_t>(run));
        own.bindNoCopy(2, running.id);
        own.exec();
    });
}

void BackupStore::appendChanges(std::span<const ChangeRecord> changes, const std::string& comparisonID,
                                std::optional<RunToken> run) {
    if (changes.empty()) return;
    queue_->write([&](Connection& c) {
        requireOwner(c, comparisonID, run);
        SQLite::Statement& insert = c.cached(kInsertChange);
        SQLite::Statement& index = c.cached(kIndexForSearch);
        // Rows are indexed for search in runs of consecutive ids: the ids a range holds are then
        // exactly rows of this batch. New ids make one run; ids the caller gave may make more.
        std::int64_t first = 0;
        std::int64_t last = 0;
        auto indexRun = [&] {
            index.reset();
            index.bind(1, static_cast<int64_t>(first));
            index.bind(2, static_cast<int64_t>(last));
            index.exec();
        };
        for (std::size_t i = 0; i < changes.size(); ++i) {
            insert.reset();
            RowMapping::bind(insert, changes[i]);
            insert.exec();
            const std::int64_t id = c.database().getLastInsertRowid();
            if (i > 0 && last < std::numeric_limits<std::int64_t>::max() && id == last + 1) {
                last = id;
                continue;
            }
            if (i > 0) indexRun();
            first = last = id;
        }
        indexRun();
        auto header = readComparison(c, comparisonID);
        if (!header) return;
        for (const ChangeRecord& r : changes) {
            switch (r.kind) {
                case ChangeKind::added:
                    header->addedCount = plus(header->addedCount, 1);
                    header->bytesAdded = plus(header->bytesAdded, r.size.value_or(0));
                    break;
                case ChangeKind::removed:
                    header->removedCount = plus(header->removedCount, 1);
                    header->bytesRemoved = plus(header->bytesRemoved, r.size.value_or(0));
                    break;
                case ChangeKind::modified:
                    header->modifiedCount = plus(header->modifiedCount, 1);
                    if (r.sizeDelta && *r.sizeDelta >= 0) {
                        header->bytesAdded = plus(header->bytesAdded, *r.sizeDelta);
                    } else if (r.sizeDelta) {
                        const std::int64_t magnitude = *r.sizeDelta == std::numeric_limits<std::int64_t>::min()
                                                           ? std::numeric_limits<std::int64_t>::max()
                                                           : -*r.sizeDelta;
                        header->bytesRemoved = plus(header->bytesRemoved, magnitude);
                    }
                    break;
            }
        }
        writeComparison(c, *header);
    });
}

void BackupStore::finishComparison(const std::string& id, const std::optional<std::string>& error,
                                   std::optional<RunToken> run) {
    try {
        queue_->write([&](Connection& c) {
            requireOwner(c, id, run);
            auto header = readComparison(c, id);
            if (!header) return;
            header->completedAt = std::chrono::system_clock::now();
            header->errorMessage = error;
            header->isPartial = error.has_value();
            writeComparison(c, *header);
        });
    } catch (const RunSuperseded&) {
        runLocks_->end(run, true);  // the comparison is another run's now
        throw;
    } catch (...) {
        // Unrecorded: the lock is left as a dead run leaves it, so readers see the run ended.
        runLocks_->end(run, false);
        throw;
    }
    runLocks_->end(run, true);
}

void BackupStore::deleteComparison(const std::string& id) {
    queue_->write([&](Connection& c) {
        SQLite::Statement& s = c.cached("DELETE FROM comparison WHERE id = ?");
        s.bindNoCopy(1, id);
        s.exec();
    });
}

std::vector<ChangeRecord> BackupStore::changes(const std::string& comparisonID,
                                               const std::optional<std::set<ChangeKind>>& kinds,
                                               const std::optional<std::string>& search, std::int64_t limit,
                                               std::int64_t offset) {
    std::string sql = "SELECT * FROM fileChange WHERE comparisonID = ?";
    const bool byKind = kinds && !kinds->empty();
    if (byKind) {
        sql += " AND kind IN (";
        for (std::size_t i = 0; i < kinds->size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
    }
    const bool byPath = search && !trimmedHorizontally(*search).empty();
    std::string pattern;
    if (byPath) {
        sql += " AND path LIKE ?";
        pattern = "%" + *search + "%";
    }
    sql += " ORDER BY path LIMIT ? OFFSET ?";
    return queue_->read([&](Connection& c) {
        SQLite::Statement& s = c.cached(sql);
        int index = 1;
        s.bindNoCopy(index++, comparisonID);
        if (byKind) {
            // As text; stored texts are literals.
            for (ChangeKind k : *kinds) s.bindNoCopy(index++, storedText(k).data());
        }
        if (byPath) s.bindNoCopy(index++, pattern);
        s.bind(index++, static_cast<int64_t>(limit));
        s.bind(index++, static_cast<int64_t>(offset));
        return readChanges(s);
    });
}

std::int64_t BackupStore::changeCount(const std::string& comparisonID) {
    return queue_->read([&](Connection& c) {
        SQLite::Statement& s = c.cached("SELECT COUNT(*) FROM fileChange WHERE comparisonID = ?");
        s.bindNoCopy(1, comparisonID);
        s.executeStep();
        return static_cast<std::int64_t>(s.getColumn(0).getInt64());
    });
}

std::vector<DirectoryRollup> BackupStore::rollups(const std::string& comparisonID, std::int64_t limit) {
    return queue_->read([&](Connection& c) {
        std::vector<DirectoryRollup> out;
        try {
            SQLite::Statement& s = c.cached(kRollups);
            s.bindNoCopy(1, comparisonID);
            s.bind(2, static_cast<int64_t>(limit));
            while (s.executeStep()) out.push_back(RowMapping::readRollup(s));
            return out;
        } catch (const SQLite::Exception& e) {
            if (std::string_view(e.what()) != "integer overflow") throw;
        }
        out.clear();
        SQLite::Statement& s = c.cached(kRollupsInHalves);
        s.bindNoCopy(1, comparisonID);
        s.bind(2, static_cast<int64_t>(limit));
        while (s.executeStep()) {
            out.push_back({s.getColumn("path").getString(), s.getColumn("changeCount").getInt64(),
                           fromHalves(s.getColumn("high").getInt64(), s.getColumn("low").getInt64())});
        }
        return out;
    });
}

std::vector<ChangeRecord> BackupStore::largestChanges(const std::string& comparisonID, std::int64_t limit,
                                                     StopToken stop) {
    if (limit <= 0) return {};
    return queue_->read([&](Connection& c) {
        // The largest are kept while the rows go by, rather than sorted by SQLite, whose sort of a
        // large comparison would not hear a stop: a sheet closed at once does not wait for it.
        struct Kept {
            std::int64_t size;
            std::string path;
            std::int64_t id;
        };
        const auto before = [](const Kept& a, const Kept& b) { return a.size != b.size ? a.size > b.size : a.path < b.path; };
        std::vector<Kept> kept;  // a heap whose front is the last of those kept
        SQLite::Statement& s = c.cached(
            "SELECT id, size, path FROM fileChange WHERE comparisonID = ? AND kind != 'removed' AND size IS NOT NULL");
        s.bindNoCopy(1, comparisonID);
        std::uint32_t step = 0;
        while (s.executeStep()) {
            if ((++step & 0xffu) == 0 && stop.stop_requested()) throw Cancelled();
            const std::int64_t size = s.getColumn(1).getInt64();
            const bool full = static_cast<std::int64_t>(kept.size()) == limit;
            // Most rows are smaller than the last kept: their path is never read.
            if (full && size < kept.front().size) continue;
            Kept row{size, s.getColumn(2).getString(), s.getColumn(0).getInt64()};
            if (full) {
                if (!before(row, kept.front())) continue;
                std::pop_heap(kept.begin(), kept.end(), before);
                kept.back() = std::move(row);
            } else {
                kept.push_back(std::move(row));
            }
            std::push_heap(kept.begin(), kept.end(), before);
        }
        std::sort_heap(kept.begin(), kept.end(), before);
        std::vector<ChangeRecord> out;
        SQLite::Statement& byID = c.cached("SELECT * FROM fileChange WHERE id = ?");
        for (const Kept& k : kept) {
            byID.reset();
            byID.bind(1, static_cast<int64_t>(k.id));
            for (ChangeRecord& r : readChanges(byID)) out.push_back(std::move(r));
        }
        return out;
    });
}

std::vector<std::pair<Comparison, ChangeRecord>> BackupStore::history(const std::string& path) {
    auto pairs = queue_->read([&](Connection& c) {
        SQLite::Statement& s = c.cached("SELECT * FROM fileChange WHERE path = ?");
        s.bindNoCopy(1, path);
        std::vector<ChangeRecord> rows = readChanges(s);
        std::map<std::string, std::optional<Comparison>> headers;
        std::vector<std::pair<Comparison, ChangeRecord>> out;
        for (ChangeRecord& r : rows) {
            auto it = headers.find(r.comparisonID);
            if (it == headers.end()) it = headers.emplace(r.comparisonID, readComparison(c, r.comparisonID)).first;
            if (it->second) out.emplace_back(*it->second, std::move(r));
        }
        return out;
    });
    // Newest first; no date counts as the earliest.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        const auto& x = a.first.toDate;
        const auto& y = b.first.toDate;
        if (!y) return x.has_value();
        return x && *x > *y;
    });
    return pairs;
}

std::vector<ChangeRecord> BackupStore::searchPaths(const std::string& query, std::int64_t limit) {
    const std::string expression = searchExpression(trimmedHorizontally(query));
    if (expression.empty()) return {};
    return queue_->read([&](Connection& c) -> std::vector<ChangeRecord> {
        SQLite::Statement& s = c.cached(kSearch);
        s.bindNoCopy(1, expression);
        s.bind(2, static_cast<int64_t>(limit));
        try {
            return readChanges(s);
        } catch (const SQLite::Exception& e) {
            // An expression the full-text engine refuses finds nothing; anything else is a failure.
            if (refusedByFullTextSearch(e)) return {};
            throw;
        }
    });
}

std::vector<ChangeRecord> BackupStore::searchRecentPaths(const std::string& query, std::int64_t limit) {
    // Fewer matches than asked for are all of them, found the quick way.
    std::vector<ChangeRecord> hits = searchPaths(query, limit);
    if (static_cast<std::int64_t>(hits.size()) < limit) return hits;
    const std::string expression = searchExpression(trimmedHorizontally(query));
    return queue_->read([&](Connection& c) -> std::vector<ChangeRecord> {
        SQLite::Statement& s = c.cached(kRecentSearch);
        s.bindNoCopy(1, expression);
        s.bind(2, static_cast<int64_t>(limit));
        return readChanges(s);
    });
}

BackupStore::FilteredChanges BackupStore::filterChanges(const std::string& comparisonID,
                                                        const std::optional<std::set<ChangeKind>>& kinds,
                                                        bool contentOnly, const std::string& search,
                                                        std::int64_t limit, StopToken stop) {
    const std::string expression = searchExpression(trimmedHorizontally(search));
    const bool byWords = !expression.empty();
    // The full-text index leads, so only the rows holding the words are visited; without words
    // the comparison's own index gives its rows in path order.
    std::string sql = byWords ? "SELECT fileChange.* FROM fileChangeSearch\n"
                                "CROSS JOIN fileChange ON fileChange.id = fileChangeSearch.rowid\n"
                                "WHERE fileChangeSearch MATCH ? AND fileChange.comparisonID = ?"
                              : "SELECT * FROM fileChange WHERE comparisonID = ?";
    const bool byKind = kinds && !kinds->empty();
    if (byKind) {
        sql += " AND kind IN (";
        for (std::size_t i = 0; i < kinds->size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
    }
    // The word matches are put in path order here, not by SQLite's sorter, which copies every
    // matching row twice; without words the comparison's index gives path order already.
    if (!byWords) sql += " ORDER BY path";
    return queue_->read([&](Connection& c) -> FilteredChanges {
        FilteredChanges out;
        SQLite::Statement& s = c.cached(sql);
        int index = 1;
        if (byWords) s.bindNoCopy(index++, expression);
        s.bindNoCopy(index++, comparisonID);
        if (byKind) {
            for (ChangeKind k : *kinds) s.bindNoCopy(index++, storedText(k).data());
        }
        try {
            if (!s.executeStep()) return out;
        } catch (const SQLite::Exception& e) {
            // An expression the full-text engine refuses finds nothing, as in searchPaths.
            if (refusedByFullTextSearch(e)) return out;
            throw;
        }
        const RowMapping::ChangeRecordReader reader(s);
        const int kindColumn = s.getColumnIndex("kind");
        const int differencesColumn = s.getColumnIndex("differences");
        std::uint32_t step = 0;
        do {
            if ((++step & 0xfffu) == 0 && stop.stop_requested()) throw Cancelled();
            if (contentOnly && std::string_view(s.getColumn(kindColumn).getText()) == storedText(ChangeKind::modified)) {
                ChangeRecord probe;
                probe.kind = ChangeKind::modified;
                const SQLite::Column differences = s.getColumn(differencesColumn);
                if (!differences.isNull()) probe.differences = differences.getString();
                if (!probe.isContentChange()) continue;
            }
            ++out.matched;
            if (!byWords) {
                if (static_cast<std::int64_t>(out.first.size()) < limit) out.first.push_back(reader.read());
            } else if (limit > 0) {
                out.first.push_back(reader.read());
                // Only the first `limit` by path are kept: past twice that, the rest are dropped.
                if (static_cast<std::int64_t>(out.first.size()) >= 2 * limit) keepFirstByPath(out.first, limit);
            }
        } while (s.executeStep());
        if (byWords) {
            keepFirstByPath(out.first, limit);
            std::sort(out.first.begin(), out.first.end(), pathOrder);
        }
        return out;
    });
}

std::string BackupStore::searchExpression(std::string_view query) {
    // Each word is quoted, so no user text is read as query syntax, and marked as a prefix.
    std::string out;
    forEachSearchWord(query, [&](const std::string& word) {
        if (!out.empty()) out.push_back(' ');
        out.append(1, '"').append(word).append("\"*");
    });
    return out;
}

}  // namespace kestrix
