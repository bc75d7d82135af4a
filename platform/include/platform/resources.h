#pragma once
// Resources carried by a library built by this project: typed, named blobs (such as
// "REGISTRY" scripts) and type libraries ("TYPELIB"), found given only the library's
// file name (a bare name goes through the loader's search path).
//
// A library declares its table once and exports it as the C symbol VsResourceTable:
//
//     static const platform::resource_entry entries[] = {
//         {u"REGISTRY", 101, nullptr, script, sizeof script - 1, nullptr},
//         {u"TYPELIB", 1, nullptr, nullptr, 0, &build_type_library},
//     };
//     PLATFORM_RESOURCE_TABLE(entries);
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"
#include "platform/types.h"

struct ITypeLib;

namespace platform {

struct resource_entry {
    const char16_t* type;  // "REGISTRY", "TYPELIB", ...
    int id;                // numeric name, used when `name` is null
    const char16_t* name;  // string name, or null
    const void* data;      // the bytes of a data resource
    std::size_t size;
    HRESULT (*make_type_library)(ITypeLib**);  // for "TYPELIB": builds the library on demand
};

struct resource_table {
    std::size_t count;
    const resource_entry* entries;
};

inline constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Copies the bytes of resource (type, id) or (type, name) of `library`; types and names match
// without regard to case. Errors: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the library
// cannot be loaded, HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND) when it carries no
// resource table, ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND likewise.
// A library that was not loaded before is loaded for the look-up and unloaded again.
HRESULT load_resource(const std::string& library, std::u16string_view type, int id, std::vector<BYTE>& out) noexcept;
HRESULT load_resource(const std::string& library, std::u16string_view type, std::u16string_view name,
                      std::vector<BYTE>& out) noexcept;
// Builds the type library that `library` carries as resource ("TYPELIB", id). The library
// stays loaded from then on, since the type library's objects may run its code.
HRESULT load_type_library_resource(const std::string& library, int id, ITypeLib** out) noexcept;

// Loads a library the way the platform finds servers and resources (dlopen flags as given):
// a bare file name is looked for first in the folder the platform's own library was loaded
// from, where every library of the project is built, then through the loader's search path;
// a name with a slash is used as it is. Null on failure, with the loader's message in *error.
// (Searching the platform's folder explicitly keeps this working where a sanitizer's dlopen
// wrapper hides the caller's run path from the loader.)
void* open_library(const std::string& name, int flags, std::string* error = nullptr);

// The path of the loaded library (or program) whose code or data holds `address`, as the
// loader found it; empty when the address belongs to none. A library names itself with
// module_path(reinterpret_cast<const void*>(&some_function_of_its_own)).
std::string module_path(const void* address);

}  // namespace platform

#define PLATFORM_RESOURCE_TABLE(entries_array)                                                                         \
    extern "C" __attribute__((visibility("default"))) const ::platform::resource_table* VsResourceTable() {            \
        static const ::platform::resource_table table{sizeof(entries_array) / sizeof((entries_array)[0]),              \
                                                      (entries_array)};                                                \
        return &table;                                                                                                 \
    }
