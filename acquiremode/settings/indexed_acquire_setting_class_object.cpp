#include "settings/indexed_acquire_setting_class_object.h"

#include "module/class_object.h"
#include "settings/indexed_acquire_setting.h"

namespace acquiremode {

HRESULT CreateIndexedAcquireSettingClassObject(IClassFactory** out) noexcept {
    return CreateClassObject<CIndexedAcquireSetting>(out);
}

HRESULT RegisterIndexedAcquireSettingClassObject(DWORD* cookie) noexcept {
    return RegisterClassObject<CIndexedAcquireSetting>(CLSID_IndexedAcquireSetting, cookie);
}

}  // namespace acquiremode
