#include "settings/setting_class_object.h"

#include "acquiremode/interfaces.h"
#include "module/class_object.h"
#include "settings/acquire_setting.h"

namespace acquiremode {

HRESULT CreateAcquireSettingClassObject(IClassFactory** out) noexcept { return CreateClassObject<CAcquireSetting>(out); }

HRESULT RegisterAcquireSettingClassObject(DWORD* cookie) noexcept {
    return RegisterClassObject<CAcquireSetting>(CLSID_AcquireSetting, cookie);
}

}  // namespace acquiremode
