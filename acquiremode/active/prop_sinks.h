#pragma once
// CPropSinks: the tracker of one active profile. It keeps one host change sink per setting
// of the profile whose host object was found, listens to the profile itself so that it
// rebuilds its sinks whenever settings are added, removed or cleared, and raises the active
// profiles' value and membership events with the profile's category.
#include <cstddef>
#include <vector>

#include "acquiremode/interfaces.h"
#include "active/prop_sink.h"
#include "platform/com.h"

namespace acquiremode {

class active_profiles_events;

class CPropSinks final : public platform::implements<CPropSinks, IAcquireProfileEvents> {
public:
    // Neither is counted: the active profiles hold the profile and own `events`, and detach
    // the tracker before either goes.
    CPropSinks(IAcquireProfile* profile, active_profiles_events* events) noexcept;
    ~CPropSinks() override;

    // A tracker for `profile`, connected at once.
    [[nodiscard]] static HRESULT Create(IAcquireProfile* profile, active_profiles_events* events,
                                        platform::com_ptr<CPropSinks>* out) noexcept;

    // Rebuilds everything: reads the category afresh, makes a sink per setting with a host
    // object, and listens to the profile. Failures only leave a sink or the tracker unconnected.
    HRESULT Connect() noexcept;
    // Drops everything: leaves the profile and every host object, releases the sinks.
    HRESULT Disconnect() noexcept;
    // Disconnects for good: a call still on its way (a host notification, a profile event
    // being delivered) no longer reaches the active profiles and connects nothing again.
    void Detach() noexcept;

    // A sink of this tracker heard that its host object changed.
    void OnSinkChanged(CPropSink* sink) noexcept;

    IAcquireProfile* profile() const noexcept { return profile_; }
    std::size_t sink_count() const noexcept { return sinks_.size(); }
    CPropSink* sink_at(std::size_t i) const noexcept { return i < sinks_.size() ? sinks_[i].get() : nullptr; }
    bool listens_to_profile() const noexcept { return cookie_ != k_not_connected; }

    // IAcquireProfileEvents: the event is raised with the category read at the previous
    // Connect, then the tracker rebuilds itself.
    HRESULT OnRemoveSetting(IAcquireSetting* pSetting) noexcept override;
    HRESULT OnAddSetting(IAcquireSetting* pSetting) noexcept override;
    HRESULT OnClear() noexcept override;

private:
    static constexpr DWORD k_not_connected = 0xFFFFFFFF;

    void watch(IAcquireSetting* setting);

    std::vector<CPropSinkPtr> sinks_;
    IAcquireProfile* profile_;
    active_profiles_events* events_;
    platform::unique_bstr category_;
    DWORD cookie_ = k_not_connected;
};

}  // namespace acquiremode
