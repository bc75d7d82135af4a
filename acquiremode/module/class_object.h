#pragma once
// The class object of a class of the component that is created afresh for every request:
// no aggregation, each instance made by make<T>() and asked for the requested interface.
// Each class offers Create<Class>ClassObject and Register<Class>ClassObject on top of it.
#include "platform/activation.h"
#include "platform/com.h"

namespace acquiremode {

template <class T>
class CVsClassObject final : public platform::implements<CVsClassObject<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppvObject);
        *ppvObject = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter != nullptr);
        return platform::make<T>()->QueryInterface(riid, ppvObject);
    }
    CATCH_RETURN()

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

template <class T>
[[nodiscard]] HRESULT CreateClassObject(IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = platform::make<CVsClassObject<T>>().detach();
    return S_OK;
}
CATCH_RETURN()

// Registers the class object in this process (CLSCTX_INPROC_SERVER, multiple use).
template <class T>
[[nodiscard]] HRESULT RegisterClassObject(REFCLSID clsid, DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateClassObject<T>(factory.put()));
    return CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace acquiremode
