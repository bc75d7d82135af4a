// Classes the platform serves itself, found before the registry is asked.
#include "activation/class_table.h"
#include "platform/errors.h"
#include "platform/implements.h"
#include "platform/objidl.h"
#include "platform/registrar.h"

namespace platform::activation {
namespace {

class CRegistrarClassObject final : public implements<CRegistrarClassObject, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, ppv);
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        com_ptr<IRegistrar> registrar;
        RETURN_IF_FAILED(create_registrar(registrar.put()));
        return registrar.as(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

}  // namespace

// A fresh class object per request: nothing of the platform's own outlives its use.
com_ptr<IUnknown> builtin_class_object(REFCLSID clsid) {
    if (clsid == CLSID_Registrar) return make<CRegistrarClassObject>();
    return nullptr;
}

}  // namespace platform::activation
