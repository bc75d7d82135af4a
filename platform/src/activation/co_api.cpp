// The component runtime's entry points for activation.
#include "activation/class_table.h"
#include "platform/errors.h"

namespace {

struct thread_init {
    ULONG count = 0;
    DWORD mode = 0;
};
thread_local thread_init t_init;
std::atomic<long> g_initialized_threads{0};

}  // namespace

// Objects are apartment-threaded and calls are never marshalled, so initialisation only keeps
// the counts; activation works on threads that never initialised, as a convenience.
HRESULT CoInitializeEx(void*, DWORD dwCoInit) noexcept {
    const DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_init.count > 0) {
        if (t_init.mode != mode) return RPC_E_CHANGED_MODE;
        ++t_init.count;
        return S_FALSE;
    }
    t_init.mode = mode;
    t_init.count = 1;
    g_initialized_threads.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CoInitialize(void* pvReserved) noexcept { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() noexcept {
    if (t_init.count == 0) return;
    if (--t_init.count > 0) return;
    // The last thread leaves: libraries that agree are unloaded.
    if (g_initialized_threads.fetch_sub(1, std::memory_order_acq_rel) == 1) CoFreeUnusedLibraries();
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    platform::activation::found_class found;
    RETURN_IF_FAILED(platform::activation::class_table::instance().find(rclsid, dwClsContext, found));
    return found.object->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    // An aggregated object hands its outer object nothing but its own IUnknown.
    RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter && riid != uuidof<IUnknown>());
    platform::activation::found_class found;
    RETURN_IF_FAILED(platform::activation::class_table::instance().find(rclsid, dwClsContext, found));
    RETURN_HR_IF(E_NOINTERFACE, !found.factory);
    return found.factory->CreateInstance(pUnkOuter, riid, ppv);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister) noexcept {
    return platform::activation::class_table::instance().register_object(rclsid, pUnk, dwClsContext, flags,
                                                                         lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept {
    return platform::activation::class_table::instance().revoke(dwRegister);
}

void CoFreeUnusedLibraries() noexcept { platform::activation::class_table::instance().free_unused_libraries(); }

// In-process objects run as soon as they exist.
HRESULT OleRun(IUnknown* pUnknown) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pUnknown);
    return S_OK;
}
