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
#include <vector>

#include "platform/hresult.h"
#include "platform/types.h"

struct ITypeLib;

namespace platform {

struct resource_entry {
    const char16_t* type;   // "REGISTRY", "TYPELIB", ...
    int id;                 // numeric name, used when `name` is null
    const char16_t* name;   // string name, or null
    const void* data;       // the bytes of a data resource
    std::size_t size;
    HRESULT (*make_type_library)(ITypeLib**);  // for "TYPELIB": builds the library on demand
};

struct resource_table {
    std::size_t count;
    const resource_entry* entries;
};

// Copies the bytes of resource (type, id) of `library`. STG_E_FILENOTFOUND-style errors:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the library cannot be loaded,
// HRESULT_FROM_WIN32(1813 /*ERROR_RESOURCE_TYPE_NOT_FOUND*/) or 1814 (name not found).
HRESULT load_resource(const std::string& library, std::u16string_view type, int id, std::vector<BYTE>& out) noexcept;
HRESULT load_resource(const std::string& library, std::u16string_view type, std::u16string_view name, std::vector<BYTE>& out) noexcept;
// Builds the type library that `library` carries as resource ("TYPELIB", id).
HRESULT load_type_library_resource(const std::string& library, int id, ITypeLib** out) noexcept;

}  // namespace platform

#define PLATFORM_RESOURCE_TABLE(entries_array)                                                            \
    extern "C" __attribute__((visibility("default"))) const ::platform::resource_table* VsResourceTable() { \
        static const ::platform::resource_table table{sizeof(entries_array) / sizeof((entries_array)[0]),  \
                                                      (entries_array)};                                    \
        return &table;                                                                                     \
    }
