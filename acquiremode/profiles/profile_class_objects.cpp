#include "profiles/profile_class_objects.h"

#include "acquiremode/interfaces.h"
#include "platform/activation.h"
#include "profiles/acquire_profile.h"
#include "profiles/profile_list.h"

namespace acquiremode {
namespace {

// Makes T; a class with a step to take once it is made (final_construct) takes it before any
// client sees the object.
template <class T>
class CProfilesClassObject final : public platform::implements<CProfilesClassObject<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppvObject);
        *ppvObject = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter != nullptr);
        auto object = platform::make<T>();
        if constexpr (requires { object->final_construct(); }) object->final_construct();
        return object->QueryInterface(riid, ppvObject);
    }
    CATCH_RETURN()

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

template <class T>
[[nodiscard]] HRESULT create_class_object(IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = platform::make<CProfilesClassObject<T>>().detach();
    return S_OK;
}
CATCH_RETURN()

template <class T>
[[nodiscard]] HRESULT register_class_object(REFCLSID clsid, DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(create_class_object<T>(factory.put()));
    return CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace

HRESULT CreateAcquireProfileClassObject(IClassFactory** out) noexcept { return create_class_object<CAcquireSettings>(out); }
HRESULT CreateAcquireProfilesClassObject(IClassFactory** out) noexcept {
    return create_class_object<CAcquireSettingsList>(out);
}

HRESULT RegisterAcquireProfileClassObject(DWORD* cookie) noexcept {
    return register_class_object<CAcquireSettings>(CLSID_AcquireProfile, cookie);
}
HRESULT RegisterAcquireProfilesClassObject(DWORD* cookie) noexcept {
    return register_class_object<CAcquireSettingsList>(CLSID_AcquireProfiles, cookie);
}

}  // namespace acquiremode
