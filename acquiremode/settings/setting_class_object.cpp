#include "settings/setting_class_object.h"

#include "acquiremode/interfaces.h"
#include "platform/activation.h"
#include "settings/acquire_setting.h"

namespace acquiremode {
namespace {

class CAcquireSettingClassObject : public platform::implements<CAcquireSettingClassObject, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppvObject);
        *ppvObject = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter != nullptr);
        auto setting = platform::make<CAcquireSetting>();
        return setting->QueryInterface(riid, ppvObject);
    }
    CATCH_RETURN()

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

}  // namespace

HRESULT CreateAcquireSettingClassObject(IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = platform::make<CAcquireSettingClassObject>().detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT RegisterAcquireSettingClassObject(DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateAcquireSettingClassObject(factory.put()));
    return CoRegisterClassObject(CLSID_AcquireSetting, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace acquiremode
