#include "settings/indexed_acquire_setting_class_object.h"

#include "acquiremode/interfaces.h"
#include "platform/activation.h"
#include "settings/indexed_acquire_setting.h"

namespace acquiremode {
namespace {

class CIndexedAcquireSettingClassObject : public platform::implements<CIndexedAcquireSettingClassObject, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override try {
        RETURN_HR_IF_NULL(E_POINTER, ppvObject);
        *ppvObject = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter != nullptr);
        return platform::make<CIndexedAcquireSetting>()->QueryInterface(riid, ppvObject);
    }
    CATCH_RETURN()

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

}  // namespace

HRESULT CreateIndexedAcquireSettingClassObject(IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = platform::make<CIndexedAcquireSettingClassObject>().detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT RegisterIndexedAcquireSettingClassObject(DWORD* cookie) noexcept {
    platform::com_ptr<IClassFactory> factory;
    RETURN_IF_FAILED(CreateIndexedAcquireSettingClassObject(factory.put()));
    return CoRegisterClassObject(CLSID_IndexedAcquireSetting, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 cookie);
}

}  // namespace acquiremode
