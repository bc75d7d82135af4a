#include "active/active_profiles_class_object.h"

#include "acquiremode/interfaces.h"
#include "active/acquire_active_profiles.h"
#include "module/singleton_class_factory.h"
#include "platform/activation.h"

namespace acquiremode {

HRESULT CreateAcquireActiveProfilesClassObject(IClassFactory** out) noexcept {
    return CreateSingletonClassObject(&create_aggregated<CAcquireActiveProfiles>, out);
}

HRESULT RegisterAcquireActiveProfilesClassObject(DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateAcquireActiveProfilesClassObject(factory.put()));
    return CoRegisterClassObject(CLSID_AcquireActiveProfiles, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 cookie);
}

}  // namespace acquiremode
