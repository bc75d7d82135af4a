#include "profiles/profile_class_objects.h"

#include "acquiremode/interfaces.h"
#include "module/class_objects.h"
#include "platform/activation.h"
#include "profiles/acquire_profile.h"
#include "profiles/profile_list.h"

namespace acquiremode {
namespace {

[[nodiscard]] HRESULT register_class_object(REFCLSID clsid, HRESULT (*create)(IClassFactory**) noexcept,
                                            DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(create(factory.put()));
    return CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace

// A stand-alone profile joins the all-profiles object through its final_construct.
HRESULT CreateAcquireProfileClassObject(IClassFactory** out) noexcept {
    return create_standard_class_object<CAcquireSettings>(out);
}
HRESULT CreateAcquireProfilesClassObject(IClassFactory** out) noexcept {
    return create_standard_class_object<CAcquireSettingsList>(out);
}

HRESULT RegisterAcquireProfileClassObject(DWORD* cookie) noexcept {
    return register_class_object(CLSID_AcquireProfile, &CreateAcquireProfileClassObject, cookie);
}
HRESULT RegisterAcquireProfilesClassObject(DWORD* cookie) noexcept {
    return register_class_object(CLSID_AcquireProfiles, &CreateAcquireProfilesClassObject, cookie);
}

}  // namespace acquiremode
