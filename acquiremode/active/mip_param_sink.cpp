#include "active/mip_param_sink.h"

#include "active/connection_advice.h"

namespace acquiremode {

CMipParamSink::~CMipParamSink() { (void)Disconnect(); }

HRESULT CMipParamSink::Connect(IMipParameter* parameter) noexcept {
    RETURN_IF_FAILED(
        advise_on(parameter, IID_IMipParameterEvents, static_cast<IMipParameterEventsSink*>(this), &cookie_));
    source_ = platform::com_ptr<IMipParameter>(parameter);
    return S_OK;
}

HRESULT CMipParamSink::Disconnect() noexcept {
    if (auto source = std::move(source_)) (void)unadvise_from(source.get(), IID_IMipParameterEvents, cookie_);
    return S_OK;
}

HRESULT CMipParamSink::GetTypeInfoCount(UINT*) noexcept { return E_FAIL; }
HRESULT CMipParamSink::GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept { return E_FAIL; }
HRESULT CMipParamSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept { return E_FAIL; }

HRESULT CMipParamSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) noexcept {
    // Kept alive across the call: a client may end the tracker, and with it this sink, from inside the event.
    platform::com_ptr<CMipParamSink> self(this);
    if (dispIdMember == host_contract::DISPID_MipParameterChanged) changed();
    else if (dispIdMember == host_contract::DISPID_MipParameterClosing) (void)Disconnect();
    return S_OK;
}

}  // namespace acquiremode
