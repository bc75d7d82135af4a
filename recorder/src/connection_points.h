#pragma once
// Connection points of host objects. The sinks of a connection point live with the piece
// of the instrument the object shows (a sink_list), not with the object: every object over
// the same piece shares them, so a change made through any object, or by the simulated
// hardware, reaches every sink.
#include <memory>
#include <utility>
#include <vector>

#include "platform/com.h"

namespace vsrec {

class sink_list {
public:
    explicit sink_list(const IID& iid) noexcept : iid_(iid) {}
    const IID& iid() const noexcept { return iid_; }

    // Asks the sink for the list's interface; CONNECT_E_CANNOTCONNECT when it does not answer.
    [[nodiscard]] HRESULT advise(IUnknown* sink, DWORD* cookie) noexcept;
    [[nodiscard]] HRESULT unadvise(DWORD cookie) noexcept;
    // The sinks as they are now (each the list's interface, as IUnknown), so that a sink may
    // unadvise while it is being called.
    std::vector<platform::com_ptr<IUnknown>> snapshot() const;
    std::vector<CONNECTDATA> connections() const;  // each pUnk with a new reference
    std::size_t size() const noexcept { return sinks_.size(); }

private:
    IID iid_;
    DWORD next_cookie_ = 1;
    std::vector<std::pair<DWORD, platform::com_ptr<IUnknown>>> sinks_;
};

// Tells every IPropertyNotifySink of the list that property `dispid` changed.
void fire_property_changed(const sink_list& sinks, DISPID dispid) noexcept;
// Calls `dispid` (no arguments) on every dispatch sink of the list.
void fire_dispatch_event(const sink_list& sinks, DISPID dispid) noexcept;

// A connection point over a sink list; `owner` keeps the list alive.
[[nodiscard]] HRESULT make_connection_point(IConnectionPointContainer* container, std::shared_ptr<void> owner,
                                            sink_list& sinks, IConnectionPoint** out) noexcept;
[[nodiscard]] HRESULT make_connection_point_enum(std::vector<platform::com_ptr<IConnectionPoint>> points,
                                                 IEnumConnectionPoints** out) noexcept;

}  // namespace vsrec
