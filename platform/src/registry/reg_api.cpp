// The Reg* function family over the key rows.
#include <algorithm>
#include <cstring>

#include "platform/strings.h"
#include "registry/keys.h"

using namespace platform::registry::detail;

namespace {

// Copies a stored value out the way every reader of values does: the type always,
// the size always, the bytes when a buffer is given and large enough.
LSTATUS copy_value(DWORD type, const void* bytes, std::size_t size, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    // Sizes that cannot fit a DWORD are refused before anything is written. The type is written
    // first, and without `lpcbData` no size or bytes are reported. A null `lpData` asks for the
    // size only. A buffer that is too small gets the needed size and ERROR_MORE_DATA but no bytes:
    // a stored 10-byte value with `*lpcbData` of 4 leaves `*lpcbData` at 10.
    if (size > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    if (lpType) *lpType = type;
    if (!lpcbData) return ERROR_SUCCESS;
    const auto n = static_cast<DWORD>(size);
    if (lpData) {
        if (*lpcbData < n) {
            *lpcbData = n;
            return ERROR_MORE_DATA;
        }
        if (n) std::memcpy(lpData, bytes, n);
    }
    *lpcbData = n;
    return ERROR_SUCCESS;
}

// Copies a name into a character buffer whose size counts the terminating NUL.
LSTATUS copy_name(std::string_view utf8, LPOLESTR out, DWORD* cch) {
    const std::u16string name = platform::utf8_to_utf16(utf8);
    // The name is measured in UTF-16 units after conversion, so a character outside the BMP counts
    // two. "Run" needs `*cch` of at least 4, and on success `*cch` becomes 3, the length without
    // the NUL. On ERROR_MORE_DATA, `*cch` keeps the caller's value and nothing is copied.
    if (*cch < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
    out[name.size()] = u'\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void fill_filetime(FILETIME* ft, std::int64_t t) {
    if (!ft) return;
    // The value is cast to unsigned before splitting, so a negative time shifts well defined. For
    // example, 0x100000002 gives a low part of 2 and a high part of 1.
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
}

std::u16string_view value_name(LPCOLESTR name) {
    // A null name is the empty (default) value name. A name longer than `max_value_name` goes to
    // `fail` instead of being returned.
    std::u16string_view v = name ? std::u16string_view(name) : std::u16string_view();
    if (v.size() > max_value_name) fail(ERROR_INVALID_PARAMETER);
    return v;
}

// The key below `h` named by `subkey`, without writing anything.
std::optional<std::int64_t> open_path(connection& c, HKEY h, LPCOLESTR subkey, key_ref* parent = nullptr) {
    // The path is resolved without the write flag. `*parent` is filled even when the walk finds
    // nothing, so callers can still ask whether the starting key exists.
    const auto parts = split_path(subkey);
    const key_ref ref = resolve(c, h, false);
    if (parent) *parent = ref;
    return walk(c, ref.id, parts);
}

void upsert_value(connection& c, std::int64_t key, std::u16string_view name, DWORD type, const void* data,
                  std::size_t size) {
    {
        // The conflict target is (key, folded), so a name differing only in case overwrites the
        // existing row. Only type and data are updated, so the stored spelling and the rowid stay
        // those of the first write. That rowid is what value enumeration orders by.
        statement s(c, "INSERT INTO vals(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                       "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        s.bind(1, key).bind(2, platform::utf16_to_utf8(name)).bind(3, fold(name)).bind(4, std::int64_t{type});
        s.bind_blob(5, data, size);
        (void)s.step();
    }
    // The inner block finishes the statement before `touch` runs on the same connection.
    touch(c, key);
}

bool delete_value(connection& c, std::int64_t key, std::u16string_view name) {
    {
        statement s(c, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
        s.bind(1, key).bind(2, fold(name));
        (void)s.step();
    }
    // `sqlite3_changes` counts the rows removed by the DELETE just run. Zero means no value had
    // that name, and the key is then left untouched.
    if (sqlite3_changes(c.db()) == 0) return false;
    touch(c, key);
    return true;
}

}  // namespace

LSTATUS RegCreateKeyEx(HKEY hKey, LPCOLESTR lpSubKey, DWORD, LPOLESTR, DWORD, REGSAM samDesired, const void*,
                       PHKEY phkResult, DWORD* lpdwDisposition) noexcept {
    // The result handle is nulled before any work, so every failure leaves it null.
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        const auto parts = split_path(lpSubKey);
        // With an empty path on a root, the root handle itself is returned and no new handle is
        // made. `resolve` is still called for what it raises, and its result is discarded.
        if (parts.empty() && is_predefined(hKey)) {
            (void)resolve(c, hKey, false);
            *phkResult = hKey;
            if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        }
        // Opening an existing key takes no write lock.
        std::optional<std::int64_t> id;
        try {
            id = walk(c, resolve(c, hKey, false).id, parts);
        } catch (const db_error& e) {
            if (e.code != ERROR_FILE_NOT_FOUND) throw;  // HKEY_CLASSES_ROOT's own key may be missing yet
        }
        bool created = false;
        // Only when the read-only walk found nothing is the write lock taken. The root is then
        // resolved for writing and checked for KEY_CREATE_SUB_KEY. `walk_create` reports through
        // `created` whether it made a key.
        if (!id) {
            write_scope w(c);
            const key_ref parent = resolve(c, hKey, true);
            require(parent, KEY_CREATE_SUB_KEY);
            id = walk_create(c, parent.id, parts, created);
            w.commit();
        }
        *phkResult = new_handle(*id, samDesired);
        // REG_CREATED_NEW_KEY is reported only when `walk_create` itself made a key. A key found
        // by the first walk is reported as opened.
        if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegOpenKeyEx(HKEY hKey, LPCOLESTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) noexcept {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        // A root with a null or empty subkey is handed back as is. RegCloseKey accepts such a
        // handle without closing anything.
        if (is_predefined(hKey) && (!lpSubKey || !*lpSubKey)) {
            (void)resolve(c, hKey, false);
            *phkResult = hKey;
            return ERROR_SUCCESS;
        }
        const auto id = open_path(c, hKey, lpSubKey);
        if (!id) return ERROR_FILE_NOT_FOUND;
        *phkResult = new_handle(*id, samDesired);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY hKey) noexcept {
    // Roots are never registered through `new_handle` here, so closing one always succeeds. An
    // unknown handle makes `close_handle` return false, which gives ERROR_INVALID_HANDLE.
    if (is_predefined(hKey)) return ERROR_SUCCESS;
    return close_handle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueEx(HKEY hKey, LPCOLESTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                      DWORD cbData) noexcept {
    // A null buffer is allowed only with zero size, which stores an empty value.
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        // The name is checked before the write lock is taken. The key is then resolved and checked
        // for KEY_SET_VALUE inside the same write scope that holds the upsert.
        const auto name = value_name(lpValueName);
        auto& c = current();
        write_scope w(c);
        const key_ref ref = resolve(c, hKey, true);
        require(ref, KEY_SET_VALUE);
        upsert_value(c, ref.id, name, dwType, lpData, cbData);
        w.commit();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueEx(HKEY hKey, LPCOLESTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                        DWORD* lpcbData) noexcept {
    // Reading bytes needs a size to check them against. A size or type query with a null `lpData`
    // is fine.
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        const auto name = value_name(lpValueName);
        auto& c = current();
        const key_ref ref = resolve(c, hKey, false);
        require(ref, KEY_QUERY_VALUE);
        statement s(c, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
        s.bind(1, ref.id).bind(2, fold(name));
        // A missing row means either no such value or a key deleted since the handle was opened,
        // and `key_exists` tells the two apart.
        if (!s.step()) return key_exists(c, ref.id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        const auto data = s.blob_view(1);
        return copy_value(static_cast<DWORD>(s.int64(0)), data.data(), data.size(), lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValue(HKEY hKey, LPCOLESTR lpValueName) noexcept {
    return guarded([&]() -> LSTATUS {
        const auto name = value_name(lpValueName);
        auto& c = current();
        write_scope w(c);
        const key_ref ref = resolve(c, hKey, false);
        require(ref, KEY_SET_VALUE);
        // When nothing was deleted, the function returns before `commit`.
        if (!delete_value(c, ref.id, name)) return key_exists(c, ref.id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        w.commit();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteKey(HKEY hKey, LPCOLESTR lpSubKey) noexcept {
    // A null subkey is refused here, whereas RegDeleteTree accepts one.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        write_scope w(c);
        const auto id = open_path(c, hKey, lpSubKey);
        if (!id) return ERROR_FILE_NOT_FOUND;
        // Ids up to `last_root_id` are the root keys, which this call never removes.
        if (*id <= last_root_id) return ERROR_ACCESS_DENIED;
        {
            statement s(c, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
            s.bind(1, *id);
            if (s.step()) return ERROR_ACCESS_DENIED;  // a key with subkeys is deleted with RegDeleteTree
        }
        // The parent is read before `delete_tree` removes the key's row. A parent of 0 means no
        // row was found, and then nothing is touched.
        std::int64_t parent = 0;
        {
            statement s(c, "SELECT parent FROM keys WHERE id = ?1");
            s.bind(1, *id);
            if (s.step()) parent = s.int64(0);
        }
        delete_tree(c, *id, false);
        if (parent) touch(c, parent);
        w.commit();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteTree(HKEY hKey, LPCOLESTR lpSubKey) noexcept {
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        write_scope w(c);
        key_ref parent{};
        const auto id = open_path(c, hKey, lpSubKey, &parent);
        if (!id) return key_exists(c, parent.id) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        // `whole_key` is false for a null or empty subkey, so `delete_tree` then gets true.
        // RegDeleteKey passes false on its key-removal path.
        const bool whole_key = lpSubKey && *lpSubKey;
        delete_tree(c, *id, !whole_key);
        // The parent may be the key that was just emptied or may already be gone, so it is touched
        // only if it still exists.
        if (key_exists(c, parent.id)) touch(c, parent.id);
        w.commit();
        return ERROR_SUCCESS;
    });
}

namespace {

// The subkeys (by name, case-folded order) or values (in the order first written) of `key`,
// read afresh when this connection or another one changed the database since the last read.
const key_listing& listing(connection& c, key_listing& cache, std::int64_t key, bool values) {
    const std::int64_t changes = sqlite3_total_changes64(c.db());
    std::int64_t version = 0;
    {
        statement s(c, "PRAGMA data_version");
        if (s.step()) version = s.int64(0);
    }
    if (cache.key == key && cache.changes == changes && cache.version == version) return cache;
    // The key is reset before the refill. If a step throws partway, the half-filled cache can
    // never match a later call.
    cache.key = -1;
    cache.rows.clear();
    statement s(c, values ? "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid"
                          : "SELECT name, modified FROM keys WHERE parent = ?1 ORDER BY folded");
    s.bind(1, key);
    while (s.step()) {
        // `number` holds the modification time for a subkey row and the value type for a value
        // row. Only value rows carry data.
        key_listing::row row{std::string(s.text(0)), s.int64(1), {}};
        if (values) row.data = s.blob(2);
        cache.rows.push_back(std::move(row));
    }
    cache.key = key;
    cache.changes = changes;
    cache.version = version;
    return cache;
}

}  // namespace

LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPOLESTR lpName, DWORD* lpcchName, DWORD*, LPOLESTR lpClass,
                     DWORD* lpcchClass, FILETIME* lpftLastWriteTime) noexcept {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        const key_ref ref = resolve(c, hKey, false);
        require(ref, KEY_ENUMERATE_SUB_KEYS);
        // Subkey and value listings have separate caches on the connection. Enumerating another
        // key in between makes the next call reload.
        const key_listing& l = listing(c, c.subkeys, ref.id, false);
        // A key with 3 subkeys answers index 3 with ERROR_NO_MORE_ITEMS, or with ERROR_KEY_DELETED
        // if the key is gone.
        if (dwIndex >= l.rows.size()) return key_exists(c, ref.id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        const auto& row = l.rows[dwIndex];
        if (const LSTATUS r = copy_name(row.name, lpName, lpcchName); r != ERROR_SUCCESS) return r;
        // Keys carry no class here. The class buffer gets an empty string only when it has room
        // for the NUL, and the class length is reported as 0.
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = u'\0';
        if (lpcchClass) *lpcchClass = 0;
        fill_filetime(lpftLastWriteTime, row.number);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, LPOLESTR lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                     BYTE* lpData, DWORD* lpcbData) noexcept {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        const key_ref ref = resolve(c, hKey, false);
        require(ref, KEY_QUERY_VALUE);
        const key_listing& l = listing(c, c.values, ref.id, true);
        if (dwIndex >= l.rows.size()) return key_exists(c, ref.id) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        const auto& row = l.rows[dwIndex];
        if (const LSTATUS r = copy_name(row.name, lpValueName, lpcchValueName); r != ERROR_SUCCESS) return r;
        return copy_value(static_cast<DWORD>(row.number), row.data.data(), row.data.size(), lpType, lpData, lpcbData);
    });
}

// The counts come from fresh scans, not from the enumeration caches. The name maxima are UTF-16
// lengths without the NUL, and the data maximum is the largest byte length. The class and
// security-descriptor sizes are always 0.
LSTATUS RegQueryInfoKey(HKEY hKey, LPOLESTR lpClass, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys,
                        DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                        DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) noexcept {
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        const key_ref ref = resolve(c, hKey, false);
        require(ref, KEY_QUERY_VALUE);
        std::int64_t modified = 0;
        {
            statement s(c, "SELECT modified FROM keys WHERE id = ?1");
            s.bind(1, ref.id);
            // A missing row for the handle's own key means it was deleted after the handle was
            // opened.
            if (!s.step()) return ERROR_KEY_DELETED;
            modified = s.int64(0);
        }
        DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name_len = 0, max_value = 0;
        {
            statement s(c, "SELECT name FROM keys WHERE parent = ?1");
            s.bind(1, ref.id);
            while (s.step()) {
                ++subkeys;
                max_subkey = std::max<DWORD>(max_subkey, static_cast<DWORD>(platform::utf8_to_utf16(s.text(0)).size()));
            }
        }
        {
            statement s(c, "SELECT name, length(data) FROM vals WHERE key = ?1");
            s.bind(1, ref.id);
            while (s.step()) {
                ++values;
                max_value_name_len =
                    std::max<DWORD>(max_value_name_len, static_cast<DWORD>(platform::utf8_to_utf16(s.text(0)).size()));
                max_value = std::max<DWORD>(max_value, static_cast<DWORD>(s.int64(1)));
            }
        }
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = u'\0';
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = subkeys;
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_subkey;
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = values;
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_value_name_len;
        if (lpcbMaxValueLen) *lpcbMaxValueLen = max_value;
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        fill_filetime(lpftLastWriteTime, modified);
        return ERROR_SUCCESS;
    });
}

namespace platform::registry {

// The read, the callback and the write all happen under one write lock, so no other writer can
// come between them. The key path is created even when the callback ends up writing nothing. A
// null `before` means no value existed. A null `after` deletes the value when it existed and
// otherwise writes nothing.
LSTATUS update_value(HKEY root, LPCOLESTR subkey, LPCOLESTR name,
                     const std::function<std::optional<value>(const std::optional<value>&)>& change) noexcept {
    return guarded([&]() -> LSTATUS {
        const auto vname = value_name(name);
        const auto parts = split_path(subkey);
        auto& c = current();
        write_scope w(c);
        const key_ref parent = resolve(c, root, true);
        bool created = false;
        const std::int64_t key = walk_create(c, parent.id, parts, created);
        std::optional<value> before;
        {
            statement s(c, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
            s.bind(1, key).bind(2, fold(vname));
            if (s.step()) before = value{static_cast<DWORD>(s.int64(0)), s.blob(1)};
        }
        const std::optional<value> after = change(before);
        if (after) {
            // An oversized result returns before `commit`.
            if (after->data.size() > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
            upsert_value(c, key, vname, after->type, after->data.data(), after->data.size());
        } else if (before) {
            (void)delete_value(c, key, vname);
        }
        w.commit();
        return ERROR_SUCCESS;
    });
}

// `body` runs inside a single write scope, and its work is committed only when it returns
// ERROR_SUCCESS.
LSTATUS transaction(const std::function<LSTATUS()>& body) noexcept {
    return guarded([&]() -> LSTATUS {
        auto& c = current();
        write_scope w(c);
        const LSTATUS r = body();
        if (r == ERROR_SUCCESS) w.commit();
        return r;
    });
}

}  // namespace platform::registry
