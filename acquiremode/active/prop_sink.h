#pragma once
// CPropSink: a host change sink, one per watched setting of an active profile. It hears that
// the host object the setting is bound to changed, and asks its tracker (CPropSinks) to
// compare the setting's current host value with the value it last saw.
//
// The sink holds a counted reference to its setting, so that no path by which a profile drops
// a setting can leave a sink that reaches a released one; the reference cycle this makes
// through the host object (host connection point → sink → setting → host object) is broken
// whenever the sink is disconnected, which its tracker does whenever it rebuilds or ends.
#include "acquiremode/interfaces.h"
#include "platform/com.h"

namespace acquiremode {

class CPropSinks;

class CPropSink {
public:
    CPropSink(const CPropSink&) = delete;
    CPropSink& operator=(const CPropSink&) = delete;

    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;
    // Leaves the host object's connection point, if connected; failures are ignored. S_OK.
    virtual HRESULT Disconnect() noexcept = 0;
    // Whether the sink is advised on a host object.
    virtual bool connected() const noexcept = 0;

    IAcquireSetting* setting() const noexcept { return setting_.get(); }
    VARIANT& last_value() noexcept { return last_value_; }
    // The tracker lets go of the sink: a notification that still arrives reaches no tracker.
    void forget_owner() noexcept { owner_ = nullptr; }

protected:
    // The last value starts as the setting's stored Value, not its current host value.
    CPropSink(CPropSinks* owner, IAcquireSetting* setting) noexcept;
    virtual ~CPropSink();

    // Tells the tracker that the watched value may have changed.
    void changed() noexcept;

private:
    CPropSinks* owner_;  // not counted: the tracker holds the sink
    platform::com_ptr<IAcquireSetting> setting_;
    platform::unique_variant last_value_;
};

using CPropSinkPtr = platform::com_ptr<CPropSink>;

// The object kit for a sink class: the interface the host calls, and CPropSink's count
// answered by the kit's own.
template <class Derived, class Interface>
class prop_sink_impl : public platform::implements<Derived, Interface>, public CPropSink {
    using kit = platform::implements<Derived, Interface>;

public:
    ULONG AddRef() noexcept override { return kit::AddRef(); }
    ULONG Release() noexcept override { return kit::Release(); }

protected:
    prop_sink_impl(CPropSinks* owner, IAcquireSetting* setting) noexcept : CPropSink(owner, setting) {}
};

}  // namespace acquiremode
