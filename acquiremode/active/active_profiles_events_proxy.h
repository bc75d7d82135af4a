#pragma once
// The active profiles' two connection points for the same seven events: vtable sinks
// (IAcquireActiveProfilesEvents) and dispatch sinks (_IAcquireActiveProfilesEvents).
#include "acquiremode/interfaces.h"
#include "active/connection_point.h"

namespace acquiremode {

// What one delivery of an active-profiles event carries, privately copied for the whole
// delivery so that neither the caller nor a sink can change it under the other sinks.
struct active_profiles_event_args {
    platform::unique_bstr category;
    platform::com_ptr<IAcquireProfile> profile;
    platform::com_ptr<IAcquireSetting> setting;
    UINT argument_count;  // 2 (Category, Profile) or 3 (Category, Profile, Setting)
};

class CProxyIAcquireActiveProfilesEvents final : public typed_connection_point<IAcquireActiveProfilesEvents> {
public:
    explicit CProxyIAcquireActiveProfilesEvents(IConnectionPointContainer* container) noexcept
        : typed_connection_point(container, IID_IAcquireActiveProfilesEvents) {}
};

class CProxy_IAcquireActiveProfilesEvents final : public typed_connection_point<IDispatch> {
public:
    explicit CProxy_IAcquireActiveProfilesEvents(IConnectionPointContainer* container) noexcept
        : typed_connection_point(container, DIID__IAcquireActiveProfilesEvents) {}

    // Invokes `dispid` as a method on every connected sink in slot order, with the arguments
    // in the dispatch order (last first) refilled from `args` before each call. Results,
    // exceptions and failures of the sinks are ignored.
    void InvokeAll(DISPID dispid, const active_profiles_event_args& args) noexcept;
};

}  // namespace acquiremode
