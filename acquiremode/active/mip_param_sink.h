#pragma once
// CMipParamSink: watches a host parameter object through its IMipParameterEvents (a dispatch
// event interface): DISPID 1 says the parameter changed, DISPID 3 that it goes away, upon
// which the sink leaves it.
#include "active/prop_sink.h"
#include "host/host_contract.h"

namespace acquiremode {

// IMipParameterEvents as the sink answers it: the same identifier and vtable, but not
// answered as IDispatch (the host's connection point asks for the event interface alone).
struct IMipParameterEventsSink : IDispatch {};
PLATFORM_INTERFACE(IMipParameterEventsSink, IUnknown, "FCD0177C-2038-49EA-A580-2B63FFAD6701");

class CMipParamSink final : public prop_sink_impl<CMipParamSink, IMipParameterEventsSink> {
public:
    CMipParamSink(CPropSinks* owner, IAcquireSetting* setting) noexcept : prop_sink_impl(owner, setting) {}
    ~CMipParamSink() override;

    // Advises on the parameter's connection point; on success keeps the parameter as source.
    [[nodiscard]] HRESULT Connect(IMipParameter* parameter) noexcept;
    HRESULT Disconnect() noexcept override;
    bool connected() const noexcept override { return source_ != nullptr; }

    HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) noexcept override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) noexcept override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override;

private:
    platform::com_ptr<IMipParameter> source_;
    DWORD cookie_ = 0;
};

}  // namespace acquiremode
