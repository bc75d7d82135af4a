#pragma once
// The process's activation state: class objects registered in-process, server libraries
// loaded from the registry, and the class objects they handed out, kept so that creating an
// object of a class whose library is loaded touches neither the database nor the loader.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/activation.h"
#include "platform/com_ptr.h"

namespace platform::activation {

// A library loaded by the activation code.
struct server_library {
    std::vector<std::string> names;  // the names it was registered under
    void* handle = nullptr;
    DllGetClassObjectFn get_class_object = nullptr;
    DllCanUnloadNowFn can_unload_now = nullptr;  // a library without it is never unloaded
    // Activations running inside the library right now; it is not unloaded while any run.
    std::atomic<int> busy{0};
};

// Keeps a library from being unloaded while code of it runs on this thread.
class busy_token {
public:
    busy_token() noexcept = default;
    explicit busy_token(server_library* lib) noexcept : lib_(lib) {
        if (lib_) lib_->busy.fetch_add(1, std::memory_order_relaxed);
    }
    busy_token(busy_token&& o) noexcept : lib_(std::exchange(o.lib_, nullptr)) {}
    busy_token& operator=(busy_token&& o) noexcept {
        std::swap(lib_, o.lib_);
        return *this;
    }
    ~busy_token() {
        if (lib_) lib_->busy.fetch_sub(1, std::memory_order_release);
    }

private:
    server_library* lib_ = nullptr;
};

// A class object found for a class, with what keeps its library loaded while it is used.
// Members are declared so that the class object is released before the token ends.
struct found_class {
    busy_token token;
    com_ptr<IUnknown> object;
    com_ptr<IClassFactory> factory;  // null when the class object is not a factory
};

class class_table {
public:
    static class_table& instance() noexcept;

    [[nodiscard]] HRESULT find(REFCLSID clsid, DWORD context, found_class& out) noexcept;
    [[nodiscard]] HRESULT register_object(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                                          DWORD* cookie) noexcept;
    [[nodiscard]] HRESULT revoke(DWORD cookie) noexcept;
    void free_unused_libraries() noexcept;

private:
    struct registration {
        DWORD cookie;
        CLSID clsid;
        com_ptr<IUnknown> object;
        DWORD context;
        DWORD flags;
    };
    struct cached_class {
        com_ptr<IUnknown> object;
        com_ptr<IClassFactory> factory;
        server_library* library;
    };

    [[nodiscard]] HRESULT load_from_registry(REFCLSID clsid, found_class& out);
    [[nodiscard]] HRESULT library_for(const std::string& name, server_library*& out);

    // Recursive: a server may ask for other classes while its library loads or while it
    // makes a class object.
    std::recursive_mutex mutex_;
    std::vector<registration> registrations_;
    DWORD next_cookie_ = 1;
    std::unordered_map<CLSID, cached_class> cache_;
    std::vector<std::unique_ptr<server_library>> libraries_;
};

// The classes the platform itself serves (the script registrar): a class factory for the
// class, or null when the platform does not serve it.
[[nodiscard]] com_ptr<IUnknown> builtin_class_object(REFCLSID clsid);

// The registered server library of a class: HKCR\CLSID\{clsid}\InprocServer32's default value,
// environment references expanded. REGDB_E_CLASSNOTREG when the class has none.
[[nodiscard]] HRESULT registered_inproc_server(REFCLSID clsid, std::string& out);

}  // namespace platform::activation
