#pragma once
// The registry's SQLite database: one connection per thread, opened lazily, cached
// prepared statements, and write scopes that nest (a transaction, then savepoints).
//
// Failures inside travel as `db_error` and are turned into the platform's error
// numbers at the edge of each Reg* function.
#include <cstdint>
#include <memory>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace platform::registry::detail {

struct db_error {
    LSTATUS code;
};

[[noreturn]] inline void fail(LSTATUS code) { throw db_error{code}; }

// The error number that stands for an SQLite result (extended codes included).
LSTATUS status_from_sqlite(int rc) noexcept;

// What a waiting writer last saw of the write-ahead log; when it changes, another writer committed.
struct log_stamp {
    std::int64_t size = -1, seconds = 0, nanoseconds = 0, inode = 0;
    bool operator==(const log_stamp&) const = default;
};

// One key's subkeys or values, read in one ordered query and kept while the database is
// unchanged, so that walking a key by index reads it once.
struct key_listing {
    struct row {
        std::string name;
        std::int64_t number = 0;  // subkeys: the time written; values: the type
        std::vector<BYTE> data;   // values only
    };
    std::int64_t key = -1;
    std::int64_t changes = -1;  // this connection's change count when read
    std::int64_t version = -1;  // the database's data version when read (other connections' commits)
    std::vector<row> rows;
};

class connection {
public:
    explicit connection(sqlite3* db, unsigned generation, int pid) noexcept
        : db_(db), generation_(generation), pid_(pid) {}
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    sqlite3* db() const noexcept { return db_; }
    unsigned generation() const noexcept { return generation_; }
    int pid() const noexcept { return pid_; }
    // Statements are cached by the address of their (literal) text.
    sqlite3_stmt* prepare(const char* sql);
    void exec(const char* sql);

    int write_depth = 0;                // write scopes open on this thread
    std::int64_t busy_started_ms = -1;  // when the current wait for the lock began, or last saw another commit
    log_stamp busy_seen;                // the write-ahead log as the waiting writer last saw it
    std::string log_path;               // the database's write-ahead log file
    key_listing subkeys, values;        // the last key enumerated, one listing of each kind

private:
    sqlite3* db_;
    unsigned generation_;
    int pid_;  // a connection must not cross fork(); the child opens its own
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// This thread's connection, opened (and the schema created) on first use.
connection& current();

// A cached statement in use: bound, stepped, and reset when the scope ends.
class statement {
public:
    statement(connection& c, const char* sql) : s_(c.prepare(sql)) {}
    ~statement() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    statement& bind(int i, std::int64_t v);
    statement& bind(int i, std::string_view text);
    statement& bind_blob(int i, const void* data, std::size_t size);
    statement& bind_null(int i);
    // True while a row is available.
    bool step();

    std::int64_t int64(int col) const noexcept { return sqlite3_column_int64(s_, col); }
    bool is_null(int col) const noexcept { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::string_view text(int col) const noexcept;
    std::vector<BYTE> blob(int col) const;
    // Valid until the next step or the end of the statement.
    std::span<const BYTE> blob_view(int col) const noexcept {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, col));
        return p ? std::span<const BYTE>(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
                 : std::span<const BYTE>();
    }

private:
    sqlite3_stmt* s_;
};

// Writes made while a scope is open commit together when it commits; a scope that
// ends without commit() undoes them. Nested scopes become savepoints of the outer one.
class write_scope {
public:
    explicit write_scope(connection& c);
    ~write_scope();
    write_scope(const write_scope&) = delete;
    write_scope& operator=(const write_scope&) = delete;
    void commit();

private:
    connection& c_;
    bool outer_;
    bool open_ = true;
};

// How long a writer waits for another's lock, while no other writer commits, before giving up
// (set_lock_timeout).
long registry_lock_timeout_ms() noexcept;

// Now as a FILETIME count (100 ns since 1601).
std::int64_t filetime_now() noexcept;

}  // namespace platform::registry::detail
