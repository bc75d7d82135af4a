/*
 * Creates the IndexedAcquireSetting class object through the module's standard factory and
 * registers it for this process. Registration builds a fresh factory first, so a failed creation
 * registers nothing.
 */
#include "settings/indexed_acquire_setting_class_object.h"

#include "acquiremode/interfaces.h"
#include "module/class_objects.h"
#include "platform/activation.h"
#include "settings/indexed_acquire_setting.h"

namespace acquiremode {

HRESULT CreateIndexedAcquireSettingClassObject(IClassFactory** out) noexcept {
    return create_standard_class_object<CIndexedAcquireSetting>(out);
}

HRESULT RegisterIndexedAcquireSettingClassObject(DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateIndexedAcquireSettingClassObject(factory.put()));
    // CoRegisterClassObject keeps its own reference; the local one is dropped on return, and the
    // cookie is what later revokes the registration.
    return CoRegisterClassObject(CLSID_IndexedAcquireSetting, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 cookie);
}

}  // namespace acquiremode
