#include "profiles/profile_class_objects.h"

#include "acquiremode/interfaces.h"
#include "module/class_objects.h"
#include "module/module_state.h"
#include "platform/activation.h"
#include "profiles/acquire_profile.h"
#include "profiles/profile_list.h"

namespace acquiremode {
namespace {

// A standard class object (a new instance per request, aggregated into an outer object when one
// is given, which may then ask only for IUnknown) for a class with a step to take once it is made
// (final_construct): it is taken before any client sees the object. I is the class's default
// interface, through which an aggregated instance is reached.
template <class T, class I>
class CProfilesClassObject final : public module_class_object<CProfilesClassObject<T, I>> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppvObject);
        *ppvObject = nullptr;
        if (pUnkOuter) {
            RETURN_HR_IF(CLASS_E_NOAGGREGATION, riid != IID_IUnknown);
            platform::com_ptr<IUnknown> inner = platform::make_aggregated<module_instance<T>>(pUnkOuter);
            platform::com_ptr<I> instance;
            RETURN_IF_FAILED(inner->QueryInterface(uuidof<I>(), instance.put_void()));
            final_construct(static_cast<T*>(instance.get()));
            *ppvObject = inner.detach();
            return S_OK;
        }
        auto instance = platform::make<module_instance<T>>();
        final_construct(instance.get());
        return instance->QueryInterface(riid, ppvObject);
    }
    CATCH_RETURN()

private:
    static void final_construct(T* instance) noexcept {
        if constexpr (requires { instance->final_construct(); }) instance->final_construct();
    }
};

template <class T, class I>
[[nodiscard]] HRESULT create_class_object(IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = platform::make<CProfilesClassObject<T, I>>().detach();
    return S_OK;
}
CATCH_RETURN()

template <class T, class I>
[[nodiscard]] HRESULT register_class_object(REFCLSID clsid, DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED((create_class_object<T, I>(factory.put())));
    return CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace

HRESULT CreateAcquireProfileClassObject(IClassFactory** out) noexcept { return create_class_object<CAcquireSettings, IAcquireProfile>(out); }
HRESULT CreateAcquireProfilesClassObject(IClassFactory** out) noexcept {
    return create_class_object<CAcquireSettingsList, IAcquireProfiles>(out);
}

HRESULT RegisterAcquireProfileClassObject(DWORD* cookie) noexcept {
    return register_class_object<CAcquireSettings, IAcquireProfile>(CLSID_AcquireProfile, cookie);
}
HRESULT RegisterAcquireProfilesClassObject(DWORD* cookie) noexcept {
    return register_class_object<CAcquireSettingsList, IAcquireProfiles>(CLSID_AcquireProfiles, cookie);
}

}  // namespace acquiremode
