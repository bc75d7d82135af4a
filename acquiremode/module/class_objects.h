#pragma once
// The class objects the library hands out. The class table keeps one reference to each class
// object it made; that reference does not hold the module, every further one does: the module
// is locked when a class object's count rises from 1 to 2 and unlocked when it falls back.
#include "module/module_state.h"
#include "platform/com.h"

namespace acquiremode {

template <class Derived, class... Others>
class module_class_object : public platform::implements<Derived, IClassFactory, Others...> {
    using kit = platform::implements<Derived, IClassFactory, Others...>;

public:
    ULONG AddRef() noexcept override {
        const ULONG r = kit::AddRef();
        if (r == 2) module_lock();
        return r;
    }
    ULONG Release() noexcept override {
        // Read before the release: the object may be gone after it.
        const ULONG r = kit::Release();
        if (r == 1) module_unlock();
        return r;
    }
    HRESULT LockServer(BOOL fLock) noexcept override {
        if (fLock) module_lock();
        else module_unlock();
        return S_OK;
    }
};

// The class object of an ordinary class: a new instance per request, aggregated into an outer
// object when one is given (the outer object may then ask only for IUnknown). A class with a step
// to take once it is made (`final_construct`) takes it before anyone else sees a stand-alone
// instance, and only once the requested interface was had; an aggregated one has no identity
// of its own to announce, so it takes no such step.
template <class T>
class standard_class_object final : public module_class_object<standard_class_object<T>> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppvObject);
        *ppvObject = nullptr;
        if (pUnkOuter) {
            RETURN_HR_IF(CLASS_E_NOAGGREGATION, riid != IID_IUnknown);
            platform::com_ptr<IUnknown> inner = platform::make_aggregated<module_instance<T>>(pUnkOuter);
            *ppvObject = inner.detach();
            return S_OK;
        }
        auto instance = platform::make<module_instance<T>>();
        // The interface first: an instance that cannot be handed out is never announced (a
        // profile would stay listed among all profiles).
        void* requested = nullptr;
        RETURN_IF_FAILED(instance->QueryInterface(riid, &requested));
        if constexpr (requires(T * t) { t->final_construct(); }) instance->final_construct();
        *ppvObject = requested;
        return S_OK;
    }
    CATCH_RETURN()
};

template <class T>
[[nodiscard]] HRESULT create_standard_class_object(IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = platform::make<standard_class_object<T>>().detach();
    return S_OK;
}
CATCH_RETURN()

}  // namespace acquiremode
