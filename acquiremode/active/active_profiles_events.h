#pragma once
// The events of the active profiles: both connection points, the seven raise operations
// and the suppression count behind EnableEvents. The active profiles object holds one of
// these and answers IConnectionPointContainer and EnableEvents through it.
#include "active/active_profiles_events_proxy.h"

namespace acquiremode {

class active_profiles_events {
public:
    // `container` is the owner's container interface; the connection points live inside the owner.
    explicit active_profiles_events(IConnectionPointContainer* container) noexcept
        : vtable_sinks_(container), dispatch_sinks_(container) {}

    // IConnectionPointContainer of the owner: the vtable connection point first, then the dispatch one.
    [[nodiscard]] HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept;
    [[nodiscard]] HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept;

    // Raise operations: vtable sinks hear the event before dispatch sinks, each kind in slot order.
    // Value and membership events are dropped while events are suppressed; the others never are.
    void FireProfileChange(BSTR category, IAcquireProfile* profile) noexcept;
    void FireProfileValueChange(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept;
    void FireBeforeProfileApply(BSTR category, IAcquireProfile* profile) noexcept;
    void FireAfterProfileApply(BSTR category, IAcquireProfile* profile) noexcept;
    void FireRemoveSetting(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept;
    void FireAddSetting(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept;
    void FireClearProfile(BSTR category, IAcquireProfile* profile) noexcept;

    // EnableEvents nests: each False must be matched by a True before events flow again;
    // a True while enabled changes nothing. Any non-zero value is True.
    [[nodiscard]] HRESULT get_EnableEvents(VARIANT_BOOL* pVal) const noexcept;
    [[nodiscard]] HRESULT put_EnableEvents(VARIANT_BOOL newVal) noexcept;
    bool events_enabled() const noexcept { return suppression_count_ == 0; }

    CProxyIAcquireActiveProfilesEvents& vtable_sinks() noexcept { return vtable_sinks_; }
    CProxy_IAcquireActiveProfilesEvents& dispatch_sinks() noexcept { return dispatch_sinks_; }

private:
    template <class CallVtable>
    void raise(bool gated, DISPID dispid, BSTR category, IAcquireProfile* profile, IAcquireSetting* setting,
               UINT argument_count, CallVtable call) noexcept;

    CProxyIAcquireActiveProfilesEvents vtable_sinks_;
    CProxy_IAcquireActiveProfilesEvents dispatch_sinks_;
    LONG suppression_count_ = 0;
};

}  // namespace acquiremode
