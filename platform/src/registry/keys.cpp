/*
 * Stores registry keys as rows of the keys table and hands out HKEY handles for them. A handle is
 * a heap HKEY__ object holding a row id and its mapped access rights, and it is listed in a
 * process-wide set under a mutex. resolve accepts only handles in that set, and maps each
 * predefined root to a fixed row; HKEY_CLASSES_ROOT is reached by walking below HKLM. Paths are
 * split into components and looked up one level at a time through the case-folded name. The create
 * and delete helpers change rows and must run inside a caller's write scope.
 */
#include "registry/keys.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/strings.h"

// An open key handle: the row it names and the rights it was opened with.
struct HKEY__ {
    // Row id in the keys table.
    std::int64_t id;
    // Already passed through effective_access by new_handle, so require can compare key-specific
    // bits directly.
    REGSAM access;
};

namespace platform::registry::detail {

namespace {

// Generic and maximum-allowed request bits, which effective_access turns into key rights.
constexpr REGSAM generic_read = 0x80000000u;
constexpr REGSAM generic_write = 0x40000000u;
constexpr REGSAM generic_all = 0x10000000u;
constexpr REGSAM maximum_allowed = 0x02000000u;

std::mutex& handles_mutex() {
    static std::mutex m;
    return m;
}
// Every handle that new_handle returned and close_handle has not yet removed; membership lets
// resolve refuse a closed or unknown pointer before dereferencing it.
std::unordered_set<HKEY>& handles() {
    static auto* set = new std::unordered_set<HKEY>;  // outlives every static destructor that may close a key
    return *set;
}

// For example, generic_read together with KEY_SET_VALUE keeps KEY_SET_VALUE through the mask and
// adds KEY_READ; other bits outside KEY_ALL_ACCESS are dropped.
REGSAM effective_access(REGSAM sam) noexcept {
    REGSAM r = sam & KEY_ALL_ACCESS;
    if (sam & (generic_all | maximum_allowed)) r |= KEY_ALL_ACCESS;
    if (sam & generic_read) r |= KEY_READ;
    if (sam & generic_write) r |= KEY_WRITE;
    return r;
}

// The schema seeds SOFTWARE and Classes, but if either is missing it is recreated only when create
// is set; otherwise the lookup fails with ERROR_FILE_NOT_FOUND.
std::int64_t classes_root(connection& c, bool create) {
    static constexpr std::u16string_view path[] = {u"SOFTWARE", u"Classes"};
    std::int64_t id = hklm_id;
    for (auto part : path) {
        if (auto child = find_child(c, id, part)) {
            id = *child;
        } else if (create) {
            id = create_child(c, id, part);
        } else {
            fail(ERROR_FILE_NOT_FOUND);
        }
    }
    return id;
}

}  // namespace

bool is_predefined(HKEY h) noexcept {
    return h == HKEY_LOCAL_MACHINE || h == HKEY_CURRENT_USER || h == HKEY_USERS || h == HKEY_CLASSES_ROOT;
}

// Predefined roots need no lock and always carry full access. Other handles are checked and read
// under the mutex, so a concurrent close_handle cannot free h while its fields are read.
key_ref resolve(connection& c, HKEY h, bool create) {
    if (h == HKEY_LOCAL_MACHINE) return {hklm_id, KEY_ALL_ACCESS};
    if (h == HKEY_CURRENT_USER) return {hkcu_id, KEY_ALL_ACCESS};
    if (h == HKEY_USERS) return {hku_id, KEY_ALL_ACCESS};
    if (h == HKEY_CLASSES_ROOT) return {classes_root(c, create), KEY_ALL_ACCESS};
    std::lock_guard lock(handles_mutex());
    if (!h || !handles().contains(h)) fail(ERROR_INVALID_HANDLE);
    return {h->id, h->access};
}

// Every bit of needed must be present; for example, needed KEY_READ against access KEY_QUERY_VALUE
// alone is denied.
void require(const key_ref& ref, REGSAM needed) {
    if ((ref.access & needed) != needed) fail(ERROR_ACCESS_DENIED);
}

// If inserting into the set throws, the object is freed so that no unlisted handle leaks.
HKEY new_handle(std::int64_t id, REGSAM access) {
    auto* h = new HKEY__{id, effective_access(access)};
    try {
        std::lock_guard lock(handles_mutex());
        handles().insert(h);
    } catch (...) {
        delete h;
        throw;
    }
    return h;
}

// Removal happens under the lock and the delete happens outside it. A second close of the same
// pointer, or of a predefined root, finds nothing and returns false.
bool close_handle(HKEY h) noexcept {
    {
        std::lock_guard lock(handles_mutex());
        if (!h || handles().erase(h) == 0) return false;
    }
    delete h;
    return true;
}

// Names that differ only in case fold alike (for example, Classes gives CLASSES), so the unique
// (parent, folded) index makes them one key.
std::string fold(std::u16string_view name) { return utf16_to_utf8(upper(name)); }

std::vector<std::u16string_view> split_path(LPCOLESTR subkey) {
    std::vector<std::u16string_view> parts;
    if (!subkey) return parts;
    std::u16string_view rest(subkey);
    while (!rest.empty()) {
        const auto cut = rest.find(u'\\');
        const auto part = rest.substr(0, cut);
        if (part.empty()) fail(ERROR_BAD_PATHNAME);
        if (part.size() > max_key_name) fail(ERROR_INVALID_PARAMETER);
        parts.push_back(part);
        if (cut == std::u16string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

std::optional<std::int64_t> find_child(connection& c, std::int64_t parent, std::u16string_view name) {
    statement s(c, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    s.bind(1, parent).bind(2, fold(name));
    if (!s.step()) return std::nullopt;
    return s.int64(0);
}

// The original spelling is kept in name and the folded form in folded. A missing parent makes the
// insert fail on the foreign key, which status_from_sqlite turns into ERROR_KEY_DELETED.
std::int64_t create_child(connection& c, std::int64_t parent, std::u16string_view name) {
    const std::int64_t now = filetime_now();
    {
        statement s(c, "INSERT INTO keys(parent, name, folded, modified) VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, parent).bind(2, utf16_to_utf8(name)).bind(3, fold(name)).bind(4, now);
        (void)s.step();
    }
    // Read after the statement scope has reset the statement, and still valid because the last
    // insert rowid belongs to the connection.
    const std::int64_t id = sqlite3_last_insert_rowid(c.db());
    // Creating a child counts as a change to its parent's last-write time.
    touch(c, parent);
    return id;
}

bool key_exists(connection& c, std::int64_t id) {
    statement s(c, "SELECT 1 FROM keys WHERE id = ?1");
    s.bind(1, id);
    return s.step();
}

void touch(connection& c, std::int64_t id) {
    statement s(c, "UPDATE keys SET modified = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, filetime_now());
    (void)s.step();
    // No row updated means the key was deleted under the caller.
    if (sqlite3_changes(c.db()) == 0) fail(ERROR_KEY_DELETED);
}

// With no parts, this returns id itself.
std::optional<std::int64_t> walk(connection& c, std::int64_t id, const std::vector<std::u16string_view>& parts) {
    for (auto part : parts) {
        auto child = find_child(c, id, part);
        if (!child) return std::nullopt;
        id = *child;
    }
    return id;
}

namespace {

// Levels between a key and its root (a root is at 0).
std::size_t depth_of(connection& c, std::int64_t id) {
    // Climbs the parent links one row per step. For example, Classes (id 5) goes through 4 and
    // then 1, so the largest depth is 2.
    statement s(c,
                "WITH RECURSIVE up(id, depth) AS (SELECT ?1, 0 UNION ALL "
                "SELECT keys.parent, up.depth + 1 FROM keys JOIN up ON keys.id = up.id WHERE keys.parent IS NOT NULL) "
                "SELECT max(depth) FROM up");
    s.bind(1, id);
    // The seed row always exists, so an unknown id also gives 0.
    return s.step() ? static_cast<std::size_t>(s.int64(0)) : 0;
}

}  // namespace

// For example, suppose id is at depth 2 and parts is {A, B, C}, where A exists and B does not. At
// B the check is depth 3 plus 2 remaining parts, which gives 5 against max_key_depth.
std::int64_t walk_create(connection& c, std::int64_t id, const std::vector<std::u16string_view>& parts, bool& created) {
    created = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (auto child = find_child(c, id, parts[i])) {
            id = *child;
            created = false;
            continue;
        }
        // The first key to create: the rest of the path lies below it.
        if (!created && depth_of(c, id) + (parts.size() - i) > max_key_depth) fail(ERROR_INVALID_PARAMETER);
        id = create_child(c, id, parts[i]);
        created = true;
    }
    return id;
}

// Values are deleted first so that no vals row still references a deleted key.
void delete_tree(connection& c, std::int64_t id, bool keep_key) {
    {
        statement s(
            c, "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
               "DELETE FROM vals WHERE key IN t");
        s.bind(1, id);
        (void)s.step();
    }
    statement s(c,
                "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
                "DELETE FROM keys WHERE id IN t AND id <> ?2");
    // Binding -1 excludes no row, since AUTOINCREMENT ids are positive; binding id keeps the top
    // key and removes only what lies below it.
    s.bind(1, id).bind(2, keep_key ? id : std::int64_t{-1});
    (void)s.step();
}

}  // namespace platform::registry::detail
