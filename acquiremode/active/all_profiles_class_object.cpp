#include "active/all_profiles_class_object.h"

#include "acquiremode/interfaces.h"
#include "active/acquire_all_profiles.h"
#include "module/singleton_class_factory.h"
#include "platform/activation.h"

namespace acquiremode {

HRESULT CreateAcquireAllProfilesClassObject(IClassFactory** out) noexcept {
    return CreateSingletonClassObject(&create_aggregated<CAcquireAllProfiles>, out);
}

HRESULT RegisterAcquireAllProfilesClassObject(DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateAcquireAllProfilesClassObject(factory.put()));
    return CoRegisterClassObject(CLSID_AcquireAllProfiles, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace acquiremode
