#include "registry/database.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::registry {

namespace {
std::atomic<unsigned> g_generation{1};
std::atomic<long> g_lock_timeout_ms{10000};

// Marks a database file as ours, so that a foreign SQLite file is refused rather than written into.
constexpr std::int64_t application_id = 0x56535247;  // "VSRG"
constexpr std::int64_t schema_version = 1;

std::string default_path() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return base + "/vsacquiremode/registry.db";
}
}  // namespace

std::string database_path() {
    if (const char* env = std::getenv("VS_REGISTRY"); env && *env) return env;
    return default_path();
}

void reopen() noexcept { g_generation.fetch_add(1); }

void set_lock_timeout(std::chrono::milliseconds timeout) noexcept {
    g_lock_timeout_ms.store(static_cast<long>(timeout.count()));
}

}  // namespace platform::registry

namespace platform::registry::detail {

LSTATUS status_from_sqlite(int rc) noexcept {
    if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return ERROR_KEY_DELETED;
    if (rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ) return ERROR_CANTREAD;
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_LOCK_VIOLATION;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_FULL:
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    default:  // SQLITE_CORRUPT, SQLITE_NOTADB, schema surprises
        return ERROR_BADDB;
    }
}

namespace {

std::int64_t steady_ms() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

log_stamp stamp_of(const std::string& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ino)};
}

// Waits for the write lock in short randomised sleeps, so that processes queued on the same
// registry take turns. A busy registry is not a stuck one: every commit by another writer
// (seen as a change of the write-ahead log) starts the lock timeout again, so a writer gives up
// only when the lock's holder makes no progress for the whole timeout, never because many others
// went first.
int busy_handler(void* p, int count) noexcept {
    auto* c = static_cast<connection*>(p);
    const std::int64_t now = steady_ms();
    const log_stamp seen = stamp_of(c->log_path);
    if (count == 0 || seen != c->busy_seen) {
        c->busy_started_ms = now;
        c->busy_seen = seen;
    }
    if (now - c->busy_started_ms >= registry_lock_timeout_ms()) return 0;
    thread_local std::minstd_rand rng{static_cast<unsigned>(::getpid()) * 7919u +
                                      static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    const int cap = count < 20 ? 100 + count * 50 : 1100;
    std::this_thread::sleep_for(std::chrono::microseconds(50 + static_cast<int>(rng() % static_cast<unsigned>(cap))));
    return 1;
}

std::int64_t pragma_int(connection& c, const char* sql) {
    statement s(c, sql);
    return s.step() ? s.int64(0) : 0;
}

void create_schema(connection& c) {
    c.exec("CREATE TABLE keys("
           "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
           "  parent INTEGER REFERENCES keys(id),"
           "  name TEXT NOT NULL,"
           "  folded TEXT NOT NULL,"
           "  modified INTEGER NOT NULL DEFAULT 0);"
           "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
           "CREATE TABLE vals("
           "  key INTEGER NOT NULL REFERENCES keys(id),"
           "  name TEXT NOT NULL,"
           "  folded TEXT NOT NULL,"
           "  type INTEGER NOT NULL,"
           "  data BLOB NOT NULL,"
           "  UNIQUE(key, folded));"
           "INSERT INTO keys(id, parent, name, folded) VALUES"
           "  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
           "  (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
           "  (3, NULL, 'HKEY_USERS', 'HKEY_USERS');"
           "INSERT INTO keys(id, parent, name, folded) VALUES (4, 1, 'SOFTWARE', 'SOFTWARE');"
           "INSERT INTO keys(id, parent, name, folded) VALUES (5, 4, 'Classes', 'CLASSES');"
           "PRAGMA application_id = 1448301127;"
           "PRAGMA user_version = 1;");
    static_assert(application_id == 1448301127);
    static_assert(schema_version == 1);
}

void ensure_schema(connection& c) {
    if (pragma_int(c, "PRAGMA application_id") == application_id &&
        pragma_int(c, "PRAGMA user_version") == schema_version)
        return;
    write_scope w(c);
    const std::int64_t app = pragma_int(c, "PRAGMA application_id");
    const std::int64_t version = pragma_int(c, "PRAGMA user_version");
    if (app == application_id && version == schema_version) return w.commit();
    if (app != 0 || version != 0 || pragma_int(c, "SELECT count(*) FROM sqlite_schema") != 0) fail(ERROR_BADDB);
    create_schema(c);
    w.commit();
}

// Connections opening at once race the first opener's schema and its switch to write-ahead
// logging, which take locks that SQLite does not always wait for; such a step is tried again
// until the lock timeout, so a new registry file fails no caller for being opened by many.
template <class F>
void retry_while_locked(F&& step) {
    const std::int64_t start = steady_ms();
    while (true) {
        try {
            step();
            return;
        } catch (const db_error& e) {
            if (e.code != ERROR_LOCK_VIOLATION || steady_ms() - start >= registry_lock_timeout_ms()) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::unique_ptr<connection> open_connection(unsigned generation) {
    const char* env = std::getenv("VS_REGISTRY");
    const std::string path = registry::database_path();
    if (!env || !*env) {
        // The per-user default lives in a folder that may not exist yet.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        fail(rc == SQLITE_NOMEM ? ERROR_OUTOFMEMORY : ERROR_CANTOPEN);
    }
    auto c = std::make_unique<connection>(db, generation, static_cast<int>(::getpid()));
    if (const char* file = sqlite3_db_filename(db, "main"); file && *file) c->log_path = std::string(file) + "-wal";
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, &busy_handler, c.get());
    c->exec("PRAGMA foreign_keys = ON");
    retry_while_locked([&] { ensure_schema(*c); });
    retry_while_locked([&] {
        // Readers never wait for a writer; the mode is stored in the file, so only the first opener changes it.
        statement s(*c, "PRAGMA journal_mode = WAL");
        (void)s.step();
    });
    c->exec("PRAGMA synchronous = NORMAL");
    return c;
}

}  // namespace

long registry_lock_timeout_ms() noexcept { return registry::g_lock_timeout_ms.load(); }

connection::~connection() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

sqlite3_stmt* connection::prepare(const char* sql) {
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        fail(status_from_sqlite(rc));
    }
    try {
        statements_.emplace(sql, s);
    } catch (...) {
        sqlite3_finalize(s);
        throw;
    }
    return s;
}

void connection::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(status_from_sqlite(rc));
}

connection& current() {
    thread_local std::unique_ptr<connection> tl;
    if (tl && tl->pid() != static_cast<int>(::getpid())) {
        // Inherited through fork(): closing it here could touch the parent's locks and journal,
        // so it is set aside, still reachable, and never used again.
        static std::vector<std::unique_ptr<connection>>* inherited = new std::vector<std::unique_ptr<connection>>;
        static std::mutex inherited_mutex;
        std::lock_guard lock(inherited_mutex);
        inherited->push_back(std::move(tl));
    }
    const unsigned generation = registry::g_generation.load();
    // A connection in the middle of a transaction stays until the transaction ends.
    if (tl && tl->generation() != generation && tl->write_depth == 0) tl.reset();
    if (!tl) tl = open_connection(generation);
    return *tl;
}

statement& statement::bind(int i, std::int64_t v) {
    if (int rc = sqlite3_bind_int64(s_, i, v); rc != SQLITE_OK) fail(status_from_sqlite(rc));
    return *this;
}

statement& statement::bind(int i, std::string_view text) {
    if (int rc = sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8); rc != SQLITE_OK)
        fail(status_from_sqlite(rc));
    return *this;
}

statement& statement::bind_blob(int i, const void* data, std::size_t size) {
    static const BYTE empty = 0;
    if (int rc = sqlite3_bind_blob64(s_, i, size ? data : &empty, size, SQLITE_TRANSIENT); rc != SQLITE_OK)
        fail(status_from_sqlite(rc));
    return *this;
}

statement& statement::bind_null(int i) {
    if (int rc = sqlite3_bind_null(s_, i); rc != SQLITE_OK) fail(status_from_sqlite(rc));
    return *this;
}

bool statement::step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(status_from_sqlite(rc));
}

std::string_view statement::text(int col) const noexcept {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))};
}

std::vector<BYTE> statement::blob(int col) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, col));
    const int n = sqlite3_column_bytes(s_, col);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>{};
}

write_scope::write_scope(connection& c) : c_(c), outer_(c.write_depth == 0) {
    c_.exec(outer_ ? "BEGIN IMMEDIATE" : "SAVEPOINT w");
    ++c_.write_depth;
}

void write_scope::commit() {
    c_.exec(outer_ ? "COMMIT" : "RELEASE w");
    open_ = false;
    --c_.write_depth;
}

write_scope::~write_scope() {
    if (!open_) return;
    --c_.write_depth;
    if (outer_) {
        sqlite3_exec(c_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        sqlite3_exec(c_.db(), "ROLLBACK TO w", nullptr, nullptr, nullptr);
        sqlite3_exec(c_.db(), "RELEASE w", nullptr, nullptr, nullptr);
    }
}

std::int64_t filetime_now() noexcept {
    using namespace std::chrono;
    // 100 ns ticks between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t epoch_offset = 116444736000000000LL;
    return epoch_offset + duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

}  // namespace platform::registry::detail
