#pragma once
// The registry's SQLite database: one connection per thread, opened lazily, cached
// prepared statements, and write scopes that nest (a transaction, then savepoints).
//
// Failures inside travel as `db_error` and are turned into the platform's error
// numbers at the edge of each Reg* function.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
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

class connection {
public:
    explicit connection(sqlite3* db, unsigned generation, int pid) noexcept : db_(db), generation_(generation), pid_(pid) {}
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    sqlite3* db() const noexcept { return db_; }
    unsigned generation() const noexcept { return generation_; }
    int pid() const noexcept { return pid_; }
    // Statements are cached by the address of their (literal) text.
    sqlite3_stmt* prepare(const char* sql);
    void exec(const char* sql);

    int write_depth = 0;                  // write scopes open on this thread
    std::int64_t busy_started_ms = -1;    // when the current wait for the lock began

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
        return p ? std::span<const BYTE>(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::span<const BYTE>();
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

// How long a writer waits for another's lock before giving up (set_lock_timeout).
long registry_lock_timeout_ms() noexcept;

// Now as a FILETIME count (100 ns since 1601).
std::int64_t filetime_now() noexcept;

}  // namespace platform::registry::detail
