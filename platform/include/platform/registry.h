#pragma once
// The registry: keys and typed values in a SQLite database file.
//
// The file is named by the environment variable VS_REGISTRY; without it,
// $XDG_DATA_HOME/vsacquiremode/registry.db (or ~/.local/share/vsacquiremode/registry.db).
// Results are the platform's plain error numbers (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Names: a key name is at most 255 characters, a value name at most 16383.
// Sizes are in bytes; strings are UTF-16 with their terminating NUL counted.
LSTATUS RegCreateKeyEx(HKEY hKey, LPCOLESTR lpSubKey, DWORD Reserved, LPOLESTR lpClass, DWORD dwOptions,
                       REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                       DWORD* lpdwDisposition) noexcept;
LSTATUS RegOpenKeyEx(HKEY hKey, LPCOLESTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) noexcept;
LSTATUS RegCloseKey(HKEY hKey) noexcept;
LSTATUS RegSetValueEx(HKEY hKey, LPCOLESTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                      DWORD cbData) noexcept;
LSTATUS RegQueryValueEx(HKEY hKey, LPCOLESTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                        DWORD* lpcbData) noexcept;
LSTATUS RegDeleteValue(HKEY hKey, LPCOLESTR lpValueName) noexcept;
// Deletes a key that has no subkeys.
LSTATUS RegDeleteKey(HKEY hKey, LPCOLESTR lpSubKey) noexcept;
// Deletes a key (or, with a null subkey, the contents of hKey) with everything below it.
LSTATUS RegDeleteTree(HKEY hKey, LPCOLESTR lpSubKey) noexcept;
LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPOLESTR lpName, DWORD* lpcchName, DWORD* lpReserved, LPOLESTR lpClass,
                     DWORD* lpcchClass, FILETIME* lpftLastWriteTime) noexcept;
LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, LPOLESTR lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                     DWORD* lpType, BYTE* lpData, DWORD* lpcbData) noexcept;
LSTATUS RegQueryInfoKey(HKEY hKey, LPOLESTR lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                        DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                        DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) noexcept;

namespace platform::registry {

// A value as stored: its type and raw bytes.
struct value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads, changes and writes one value as a single step that no other process or thread
// can interleave with. `change` receives the current value (nullopt when missing) and returns
// the new one (nullopt deletes it). The key is created when missing.
LSTATUS update_value(HKEY root, LPCOLESTR subkey, LPCOLESTR name,
                     const std::function<std::optional<value>(const std::optional<value>&)>& change) noexcept;

// Runs `body` inside one write transaction of the registry: every Reg* write it makes on this
// thread commits together, or none does when it returns anything but ERROR_SUCCESS
// (the registrar uses this so that a failing script changes nothing).
LSTATUS transaction(const std::function<LSTATUS()>& body) noexcept;

// The database file in use (from VS_REGISTRY or the per-user default).
std::string database_path();

// Makes every thread open the database afresh on its next call, reading VS_REGISTRY again
// (tests point it at a file of their own). Handles opened before keep their key ids.
void reopen() noexcept;

// How long a write waits for another writer's lock before failing with ERROR_LOCK_VIOLATION
// (10 seconds unless changed). The wait starts again whenever another writer commits: a busy
// registry makes a writer wait longer, only a holder that makes no progress makes it fail.
void set_lock_timeout(std::chrono::milliseconds timeout) noexcept;

// The registry editor's text form ("Windows Registry Editor Version 5.00"): `[KEY]` sections,
// `"name"=...` and `@=...` values, `[-KEY]` and `"name"=-` deletions. Keys are written with
// their long root names (HKEY_LOCAL_MACHINE\...).
// Writes the key named `path` (a root name with an optional subkey path) and everything below it.
LSTATUS export_text(const std::u16string& path, std::u16string& out) noexcept;
// Applies a text in that form as one transaction: on any error nothing changes, and
// `error` (when given) says which line and why.
LSTATUS import_text(std::u16string_view text, std::string* error = nullptr) noexcept;
// Splits "HKLM\Software\X" (short or long root name) into its root and subkey path.
bool parse_key_path(std::u16string_view path, HKEY& root, std::u16string& subkey);

}  // namespace platform::registry
