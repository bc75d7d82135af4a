// Resources carried by libraries: found through the library's exported resource table.
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>
#include <variant>

#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/trace.h"

namespace platform {
namespace {

// The constructor never throws. A load failure is traced and leaves the handle null, and the
// destructor unloads the library unless `keep` was called.
class loaded_library {
public:
    explicit loaded_library(const std::string& name) noexcept {
        try {
            std::string why;
            handle_ = open_library(name, RTLD_NOW | RTLD_LOCAL, &why);
            if (!handle_) trace("resources: cannot load %s: %s\n", name.c_str(), why.c_str());
        } catch (...) {
            handle_ = nullptr;
        }
    }
    ~loaded_library() {
        if (handle_) dlclose(handle_);
    }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    void* handle() const noexcept { return handle_; }
    // Hands the reference over to the process: the library is never unloaded through it.
    void keep() noexcept { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
};

using resource_name = std::variant<int, std::u16string_view>;

// The table comes from calling the library's exported table function. Entries match type
// case-insensitively. An integer name matches an unnamed entry with that id, and a string name
// matches a named entry case-insensitively. The first match wins, and a failed search says whether
// the type was seen at all.
[[nodiscard]] HRESULT find_entry(void* handle, std::u16string_view type, const resource_name& name,
                                 const resource_entry*& out) noexcept {
    using table_fn = const resource_table* (*)();
    auto fn = reinterpret_cast<table_fn>(dlsym(handle, "VsResourceTable"));
    const resource_table* table = fn ? fn() : nullptr;
    RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), !table || (table->count && !table->entries));
    bool type_seen = false;
    for (std::size_t i = 0; i < table->count; ++i) {
        const resource_entry& e = table->entries[i];
        if (!e.type || !equals_nocase(e.type, type)) continue;
        type_seen = true;
        bool match = std::holds_alternative<int>(name)
                         ? !e.name && e.id == std::get<int>(name)
                         : e.name && equals_nocase(e.name, std::get<std::u16string_view>(name));
        if (match) {
            out = &e;
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
}

[[nodiscard]] HRESULT copy_resource(const std::string& library, std::u16string_view type, const resource_name& name,
                                    std::vector<BYTE>& out) noexcept {
    // `out` is cleared first so every failure leaves it empty.
    out.clear();
    loaded_library lib(library);
    RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), !lib.handle());
    const resource_entry* entry = nullptr;
    RETURN_IF_FAILED(find_entry(lib.handle(), type, name, entry));
    RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), entry->size && !entry->data);
    try {
        const auto* bytes = static_cast<const BYTE*>(entry->data);
        // The bytes live in the library's memory, so they are copied before `lib` unloads it on
        // return.
        out.assign(bytes, bytes + entry->size);
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace

HRESULT load_resource(const std::string& library, std::u16string_view type, int id, std::vector<BYTE>& out) noexcept {
    return copy_resource(library, type, id, out);
}

HRESULT load_resource(const std::string& library, std::u16string_view type, std::u16string_view name,
                      std::vector<BYTE>& out) noexcept {
    return copy_resource(library, type, name, out);
}

HRESULT load_type_library_resource(const std::string& library, int id, ITypeLib** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    loaded_library lib(library);
    RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), !lib.handle());
    const resource_entry* entry = nullptr;
    RETURN_IF_FAILED(find_entry(lib.handle(), u"TYPELIB", id, entry));
    // Only an entry with a factory can produce the object.
    RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND), !entry->make_type_library);
    HRESULT hr = entry->make_type_library(out);
    if (FAILED(hr)) {
        *out = nullptr;
        return hr;
    }
    RETURN_HR_IF(E_UNEXPECTED, !*out);
    // The object was made by code in the library, so the library stays loaded once the object is
    // returned.
    lib.keep();
    return hr;
}

void* open_library(const std::string& name, int flags, std::string* error) {
    // A bare name is looked for first in the folder of the module containing this function. That
    // folder is computed once. A found path contains '/', so the recursive call goes straight to
    // `dlopen`.
    if (name.find('/') == std::string::npos) {
        static const std::string own_folder = [] {
            std::string self = module_path(reinterpret_cast<const void*>(&open_library));
            auto slash = self.rfind('/');
            return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
        }();
        if (!own_folder.empty()) {
            std::string candidate = own_folder + name;
            if (access(candidate.c_str(), F_OK) == 0) return open_library(candidate, flags, error);
        }
    }
    void* handle = dlopen(name.c_str(), flags);
    if (!handle && error) {
        // The failure text comes from `dlerror`. Its absence gives an empty message.
        const char* why = dlerror();
        *error = why ? why : "";
    }
    return handle;
}

std::string module_path(const void* address) {
    Dl_info info{};
    // A null address, or one that `dladdr` cannot place in a module, gives an empty path.
    if (!address || !dladdr(address, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace platform
