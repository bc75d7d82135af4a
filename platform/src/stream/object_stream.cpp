// Objects in streams: a class identifier, then the object's own stream form.
#include "platform/activation.h"
#include "platform/com_ptr.h"
#include "platform/errors.h"
#include "platform/stream.h"

HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pStm);
    if (!pPStm) return WriteClassStm(pStm, CLSID_NULL);
    CLSID clsid{};
    RETURN_IF_FAILED(pPStm->GetClassID(&clsid));
    RETURN_IF_FAILED(WriteClassStm(pStm, clsid));
    return pPStm->Save(pStm, TRUE);
}

HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppvObj);
    *ppvObj = nullptr;
    RETURN_HR_IF_NULL(E_INVALIDARG, pStm);
    CLSID clsid{};
    RETURN_IF_FAILED(ReadClassStm(pStm, &clsid));
    if (clsid == CLSID_NULL) return S_FALSE;
    platform::com_ptr<IUnknown> object;
    RETURN_IF_FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<IUnknown>(), object.put_void()));
    if (auto persist = object.try_as<IPersistStream>()) {
        RETURN_IF_FAILED(persist->Load(pStm));
    } else if (auto persist_init = object.try_as<IPersistStreamInit>()) {
        RETURN_IF_FAILED(persist_init->Load(pStm));
    } else {
        return E_NOINTERFACE;
    }
    return object->QueryInterface(iidInterface, ppvObj);
}
