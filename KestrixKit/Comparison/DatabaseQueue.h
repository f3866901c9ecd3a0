// One SQLite connection to the comparison cache, used by one access at a time.
//
// Accesses wait their turn in the order they arrive and then run alone on the connection; a write
// runs inside a transaction that commits when the body returns and rolls back when it throws.
// Bodies must not start another access on the same queue (the queue is not re-entrant). Any thread
// may submit accesses. SQLite's failures leave as DatabaseError.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KestrixKit/Comparison/DatabaseError.h"

namespace kestrix {

class DatabaseQueue {
public:
    // What a body sees: the connection and its prepared statements.
    class Connection {
    public:
        SQLite::Database& database() { return database_; }
        // A statement prepared once per connection, ready for new bindings. Every statement used
        // in an access is reset when the access ends, so no unfinished read keeps the file locked.
        SQLite::Statement& cached(const std::string& sql);
        void execute(const char* sql) { database_.exec(sql); }

    private:
        friend class DatabaseQueue;
        explicit Connection(SQLite::Database& database) : database_(database) {}
        void resetUsed() noexcept;
        SQLite::Database& database_;
        std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> statements_;
        std::vector<SQLite::Statement*> used_;
    };

    // Opens (creating when missing) the file and applies the connection settings; no migrations.
    explicit DatabaseQueue(const std::string& path);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    const std::string& path() const { return path_; }

    template <typename Body>
    auto read(Body&& body) {
        return access(false, std::forward<Body>(body));
    }
    template <typename Body>
    auto write(Body&& body) {
        return access(true, std::forward<Body>(body));
    }

    // The sentence a SQLite failure is shown with.
    static DatabaseError translate(const SQLite::Exception& e);

private:
    // Hands the connection out strictly in arrival order.
    class Turn {
    public:
        explicit Turn(DatabaseQueue& q) : q_(q) {
            std::unique_lock lock(q_.mutex_);
            const std::uint64_t ticket = q_.nextTicket_++;
            q_.turnChanged_.wait(lock, [&] { return q_.serving_ == ticket; });
        }
        ~Turn() {
            {
                std::lock_guard lock(q_.mutex_);
                ++q_.serving_;
            }
            q_.turnChanged_.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        DatabaseQueue& q_;
    };

    // Resets the statements an access used when it ends, before its transaction commits or rolls
    // back, so no unfinished read keeps the file locked.
    struct UsedStatementsReset {
        Connection& connection;
        ~UsedStatementsReset() { connection.resetUsed(); }
    };

    template <typename Body>
    auto access(bool isWrite, Body&& body) {
        Turn turn(*this);
        try {
            // Reads also run in a transaction, so a read of several statements sees one state even
            // when another process writes the file. It rolls back unless committed.
            SQLite::Transaction transaction(*database_, isWrite ? SQLite::TransactionBehavior::IMMEDIATE
                                                                 : SQLite::TransactionBehavior::DEFERRED);
            UsedStatementsReset reset{*connection_};
            if constexpr (std::is_void_v<decltype(body(*connection_))>) {
                body(*connection_);
                connection_->resetUsed();
                transaction.commit();
            } else {
                auto result = body(*connection_);
                connection_->resetUsed();
                transaction.commit();
                return result;
            }
        } catch (const SQLite::Exception& e) {
            throw translate(e);
        }
    }

    std::string path_;
    std::unique_ptr<SQLite::Database> database_;
    std::unique_ptr<Connection> connection_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace kestrix
