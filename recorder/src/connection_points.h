#pragma once
// Connection points of host objects. The sinks of a connection point live with the piece
// of the instrument the object shows (a sink_list), not with the object: every object over
// the same piece shares them, so a change made through any object, or by the simulated
// hardware, reaches every sink.
//
// Sink lists may be used from any thread: changes arrive from the simulated hardware on
// threads of their own. Sinks are called with no lock held, so a sink may advise, unadvise
// or change values while it is called; once Unadvise has returned, its sink is not called
// again (Unadvise waits for a call that another thread is making into that sink).
#include <memory>
#include <thread>
#include <vector>

#include "platform/com.h"

namespace vsrec {

class sink_list {
public:
    // A list that `refuses` answers every Advise with CONNECT_E_ADVISELIMIT.
    explicit sink_list(const IID& iid, bool refuses = false);
    const IID& iid() const noexcept { return iid_; }

    // Asks the sink for the list's interface; CONNECT_E_CANNOTCONNECT when it does not answer.
    [[nodiscard]] HRESULT advise(IUnknown* sink, DWORD* cookie) noexcept;
    [[nodiscard]] HRESULT unadvise(DWORD cookie) noexcept;
    std::vector<CONNECTDATA> connections() const;  // each pUnk with a new reference
    std::size_t size() const noexcept;

    // Calls `call` with each sink (the list's interface, as IUnknown) that is advised when its
    // turn comes. The list stays alive for the whole delivery even if its owner goes away.
    template <class F>
    void for_each(F&& call) const;

    struct connection;
    struct table;

private:
    IID iid_;
    bool refuses_ = false;
    std::shared_ptr<table> table_;
};

struct sink_list::connection {
    DWORD cookie = 0;
    platform::com_ptr<IUnknown> sink;
    bool advised = true;
    std::vector<std::thread::id> callers;  // threads calling the sink now
};

struct sink_list::table {
    DWORD next_cookie = 1;
    std::vector<std::shared_ptr<connection>> connections;

    std::vector<std::shared_ptr<connection>> begin_delivery() const;
    bool enter(connection& c) const;  // false when the sink was unadvised meanwhile
    void leave(connection& c) const;
};

template <class F>
void sink_list::for_each(F&& call) const {
    std::shared_ptr<table> keep = table_;
    for (const auto& c : keep->begin_delivery()) {
        if (!keep->enter(*c)) continue;
        call(c->sink.get());
        keep->leave(*c);
    }
}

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
