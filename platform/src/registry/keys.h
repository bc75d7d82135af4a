#pragma once
// Keys as rows: handles, the predefined roots, case-folded names and path walks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/database.h"

namespace platform::registry::detail {

inline constexpr std::size_t max_key_name = 255;
inline constexpr std::size_t max_value_name = 16383;
// Levels of keys below a root key.
inline constexpr std::size_t max_key_depth = 512;

// Fixed rows of every registry file.
inline constexpr std::int64_t hklm_id = 1;
inline constexpr std::int64_t hkcu_id = 2;
inline constexpr std::int64_t hku_id = 3;
inline constexpr std::int64_t last_root_id = 3;

// What a handle stands for: a key row and the access it was opened with.
struct key_ref {
    std::int64_t id;
    REGSAM access;
};

// The key behind a handle. HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes, created when
// `create` (a write through it) and missing. Throws ERROR_INVALID_HANDLE for a handle
// that is not open.
key_ref resolve(connection& c, HKEY h, bool create);
// Throws ERROR_ACCESS_DENIED unless `ref` was opened with every right in `needed`.
void require(const key_ref& ref, REGSAM needed);

bool is_predefined(HKEY h) noexcept;
HKEY new_handle(std::int64_t id, REGSAM access);
// False when `h` is not an open handle.
bool close_handle(HKEY h) noexcept;

// The lookup form of a name: upper-cased per code unit, as UTF-8.
std::string fold(std::u16string_view name);

// The components of a subkey path; throws ERROR_BAD_PATHNAME for an empty component
// (a trailing backslash is allowed) and ERROR_INVALID_PARAMETER for one too long.
std::vector<std::u16string_view> split_path(LPCOLESTR subkey);

std::optional<std::int64_t> find_child(connection& c, std::int64_t parent, std::u16string_view name);
std::int64_t create_child(connection& c, std::int64_t parent, std::u16string_view name);
bool key_exists(connection& c, std::int64_t id);
void touch(connection& c, std::int64_t id);
// Walks `parts` below `id`; nullopt when a component is missing.
std::optional<std::int64_t> walk(connection& c, std::int64_t id, const std::vector<std::u16string_view>& parts);
// Walks `parts`, creating what is missing (call inside a write scope); sets `created`
// when the last component was new. ERROR_INVALID_PARAMETER when a new key would lie more than
// max_key_depth levels below its root.
std::int64_t walk_create(connection& c, std::int64_t id, const std::vector<std::u16string_view>& parts, bool& created);
// Deletes the key `id` with everything below it, or only what is below it.
void delete_tree(connection& c, std::int64_t id, bool keep_key);

// Converts an error thrown inside into the error number of a Reg* function.
template <class F>
LSTATUS guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const db_error& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace platform::registry::detail
