#include "settings/setting_class_object.h"

#include "acquiremode/interfaces.h"
#include "module/class_objects.h"
#include "platform/activation.h"
#include "settings/acquire_setting.h"

namespace acquiremode {

HRESULT CreateAcquireSettingClassObject(IClassFactory** out) noexcept {
    return create_standard_class_object<CAcquireSetting>(out);
}

HRESULT RegisterAcquireSettingClassObject(DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateAcquireSettingClassObject(factory.put()));
    return CoRegisterClassObject(CLSID_AcquireSetting, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace acquiremode
