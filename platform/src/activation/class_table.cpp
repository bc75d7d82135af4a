#include "activation/class_table.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/objidl.h"
#include "platform/resources.h"
#include "platform/trace.h"

namespace platform::activation {

class_table& class_table::instance() noexcept {
    // Never destroyed: libraries still loaded at exit keep their class objects, and their
    // own destructors may still ask for classes while the process ends.
    static class_table* table = new class_table;
    return *table;
}

HRESULT class_table::find(REFCLSID clsid, DWORD context, found_class& out) noexcept {
    try {
        std::unique_lock lock(mutex_);
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if (it->clsid != clsid || !(it->context & context)) continue;
            out.object = it->object;
            // A single-use class object serves one request; then the class is no longer offered.
            if (it->flags == REGCLS_SINGLEUSE) registrations_.erase(it);
            lock.unlock();
            out.factory = out.object.try_as<IClassFactory>();
            return S_OK;
        }
        if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
        if (auto it = cache_.find(clsid); it != cache_.end()) {
            out.token = busy_token(it->second.library);
            out.object = it->second.object;
            out.factory = it->second.factory;
            return S_OK;
        }
        if (auto builtin = builtin_class_object(clsid)) {
            out.factory = builtin.try_as<IClassFactory>();
            out.object = std::move(builtin);
            return S_OK;
        }
        return load_from_registry(clsid, out);
    }
    CATCH_RETURN()
}

// Called with the lock held.
HRESULT class_table::load_from_registry(REFCLSID clsid, found_class& out) {
    std::string name;
    RETURN_IF_FAILED(registered_inproc_server(clsid, name));
    server_library* lib = nullptr;
    RETURN_IF_FAILED(library_for(name, lib));

    busy_token token(lib);
    com_ptr<IUnknown> object;
    HRESULT hr = lib->get_class_object(clsid, uuidof<IUnknown>(), object.put_void());
    if (FAILED(hr)) return hr;
    RETURN_HR_IF(CLASS_E_CLASSNOTAVAILABLE, !object);
    auto factory = object.try_as<IClassFactory>();
    cache_[clsid] = cached_class{object, factory, lib};
    out.object = std::move(object);
    out.factory = std::move(factory);
    out.token = std::move(token);
    return S_OK;
}

// Called with the lock held.
HRESULT class_table::library_for(const std::string& name, server_library*& out) {
    for (auto& lib : libraries_) {
        if (std::find(lib->names.begin(), lib->names.end(), name) != lib->names.end()) {
            out = lib.get();
            return S_OK;
        }
    }
    std::string why;
    void* handle = open_library(name, RTLD_NOW | RTLD_LOCAL, &why);
    if (!handle) {
        trace("activation: cannot load %s: %s\n", name.c_str(), why.c_str());
        // A missing file (or a missing library it needs) against a library that is there but broken.
        return why.find("No such file") != std::string::npos ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
    }
    // The same library under another name (a path here, a bare name there): one record.
    for (auto& lib : libraries_) {
        if (lib->handle == handle) {
            dlclose(handle);
            lib->names.push_back(name);
            out = lib.get();
            return S_OK;
        }
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!get) {
        trace("activation: %s exports no DllGetClassObject\n", name.c_str());
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto lib = std::make_unique<server_library>();
    lib->names.push_back(name);
    lib->handle = handle;
    lib->get_class_object = get;
    lib->can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    out = lib.get();
    libraries_.push_back(std::move(lib));
    return S_OK;
}

HRESULT class_table::register_object(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                                     DWORD* cookie) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, cookie);
    *cookie = 0;
    RETURN_HR_IF_NULL(E_INVALIDARG, object);
    try {
        std::lock_guard lock(mutex_);
        registrations_.push_back(registration{next_cookie_, clsid, com_ptr<IUnknown>(object), context, flags});
        *cookie = next_cookie_++;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT class_table::revoke(DWORD cookie) noexcept {
    com_ptr<IUnknown> released;  // released after the lock is given back
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](auto& r) { return r.cookie == cookie; });
    RETURN_HR_IF(E_INVALIDARG, it == registrations_.end());
    released = std::move(it->object);
    registrations_.erase(it);
    return S_OK;
}

void class_table::free_unused_libraries() noexcept {
    try {
        // The cached class objects go first: a server may count references to its class
        // objects as locks, and would never agree to unload while the cache holds one.
        // Each keeps its library busy until released, so that a concurrent call cannot unload
        // the library under the release.
        std::vector<found_class> dropped;
        {
            std::lock_guard lock(mutex_);
            std::vector<server_library*> idle;
            for (auto& lib : libraries_)
                if (lib->can_unload_now && lib->busy.load(std::memory_order_acquire) == 0) idle.push_back(lib.get());
            for (auto it = cache_.begin(); it != cache_.end();) {
                server_library* lib = it->second.library;
                if (std::find(idle.begin(), idle.end(), lib) != idle.end()) {
                    found_class& d = dropped.emplace_back();
                    d.token = busy_token(lib);
                    d.object = std::move(it->second.object);
                    d.factory = std::move(it->second.factory);
                    it = cache_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        dropped.clear();

        std::vector<void*> unload;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < libraries_.size();) {
                server_library* lib = libraries_[i].get();
                bool cached =
                    std::any_of(cache_.begin(), cache_.end(), [&](auto& e) { return e.second.library == lib; });
                if (lib->can_unload_now && !cached && lib->busy.load(std::memory_order_acquire) == 0 &&
                    lib->can_unload_now() == S_OK) {
                    unload.push_back(lib->handle);
                    libraries_.erase(libraries_.begin() + std::ptrdiff_t(i));
                } else {
                    ++i;
                }
            }
        }
        // The library's own destructors run here, outside the lock, free to use the platform.
        for (void* handle : unload) dlclose(handle);
    } catch (...) {
        // Out of memory while collecting: nothing is unloaded this time.
    }
}

}  // namespace platform::activation
