#pragma once
// The profile's connection point for IAcquireProfileEvents and its raise operations.
#include "acquiremode/interfaces.h"
#include "active/connection_point.h"

namespace acquiremode {

class CProxyIAcquireProfileEvents final : public typed_connection_point<IAcquireProfileEvents> {
public:
    explicit CProxyIAcquireProfileEvents(IConnectionPointContainer* container) noexcept
        : typed_connection_point(container, IID_IAcquireProfileEvents) {}

    // Every connected sink hears the event in slot order; what a sink returns is not looked at.
    void FireOnRemoveSetting(IAcquireSetting* setting) noexcept;
    void FireOnAddSetting(IAcquireSetting* setting) noexcept;
    void FireOnClear() noexcept;
};

}  // namespace acquiremode
