#pragma once
// CPropertyNotifySink: watches one property of an ordinary host object through the standard
// property-change notification; changes of the object's other properties are ignored.
#include "active/prop_sink.h"

namespace acquiremode {

class CPropertyNotifySink final : public prop_sink_impl<CPropertyNotifySink, IPropertyNotifySink> {
public:
    CPropertyNotifySink(CPropSinks* owner, IAcquireSetting* setting) noexcept : prop_sink_impl(owner, setting) {}
    ~CPropertyNotifySink() override;

    // Advises on the object's connection point; on success keeps the object and `dispid`.
    [[nodiscard]] HRESULT Connect(IDispatch* object, DISPID dispid) noexcept;
    HRESULT Disconnect() noexcept override;
    bool connected() const noexcept override { return source_ != nullptr; }

    HRESULT OnChanged(DISPID dispID) noexcept override;
    HRESULT OnRequestEdit(DISPID dispID) noexcept override;

private:
    platform::com_ptr<IDispatch> source_;
    DISPID property_dispid_ = DISPID_UNKNOWN;
    DWORD cookie_ = 0;
};

}  // namespace acquiremode
