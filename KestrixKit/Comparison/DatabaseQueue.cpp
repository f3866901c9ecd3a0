#include "KestrixKit/Comparison/DatabaseQueue.h"

#include <sqlite3.h>

namespace kestrix {

namespace {
// Another process (the command line, a second window) may hold the file for a moment.
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

SQLite::Statement& DatabaseQueue::Connection::cached(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<SQLite::Statement>(database_, sql)).first;
    SQLite::Statement* statement = it->second.get();
    statement->tryReset();
    used_.push_back(statement);
    return *statement;
}

void DatabaseQueue::Connection::resetUsed() noexcept {
    // A statement that failed reports its error again on reset; it has been reported already.
    for (SQLite::Statement* s : used_) s->tryReset();
    used_.clear();
}

DatabaseQueue::DatabaseQueue(const std::string& path) : path_(path) {
    database_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // First of all: the pragmas read the schema, which waits for another process's write only
    // once the timeout is in place.
    database_->setBusyTimeout(kBusyTimeoutMs);
    database_->exec("PRAGMA synchronous = NORMAL");
    database_->exec("PRAGMA foreign_keys = ON");
    // Sorting a filtered comparison by path would otherwise spill to a temporary file.
    database_->exec("PRAGMA temp_store = MEMORY");
    connection_.reset(new Connection(*database_));
}

DatabaseQueue::~DatabaseQueue() {
    // Statements first: a connection with unfinalised statements does not close.
    connection_.reset();
}

DatabaseError DatabaseQueue::translate(const SQLite::Exception& e) {
    return DatabaseError(std::string("Comparison cache error: ") + e.what(), e.getExtendedErrorCode());
}

}  // namespace kestrix
