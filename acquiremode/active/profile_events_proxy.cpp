#include "active/profile_events_proxy.h"

namespace acquiremode {

// The setting is held for the whole delivery: a sink may drop the last other reference to it.
void CProxyIAcquireProfileEvents::FireOnRemoveSetting(IAcquireSetting* setting) noexcept {
    const platform::com_ptr<IAcquireSetting> keep(setting);
    for_each_sink([&](IAcquireProfileEvents* sink) { (void)sink->OnRemoveSetting(setting); });
}

void CProxyIAcquireProfileEvents::FireOnAddSetting(IAcquireSetting* setting) noexcept {
    const platform::com_ptr<IAcquireSetting> keep(setting);
    for_each_sink([&](IAcquireProfileEvents* sink) { (void)sink->OnAddSetting(setting); });
}

void CProxyIAcquireProfileEvents::FireOnClear() noexcept {
    for_each_sink([](IAcquireProfileEvents* sink) { (void)sink->OnClear(); });
}

}  // namespace acquiremode
