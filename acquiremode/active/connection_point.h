#pragma once
// The component's connection points: each owns its sink table (the slot table of the platform's
// connection points) and lives inside the object that offers it, counting on that object.
#include <cstddef>

#include "platform/com.h"
#include "platform/connection_points.h"

namespace acquiremode {

namespace connection_detail {
// Holds the table ahead of the connection point that refers to it.
struct owned_sinks {
    platform::sink_table owned_table;
};
}  // namespace connection_detail

// A connection point whose sinks answer ISink for its interface identifier (for a
// dispatch-only event interface, ISink is IDispatch and the identifier is the DIID).
template <class ISink>
class typed_connection_point : private connection_detail::owned_sinks, public platform::connection_point {
public:
    // The number of slots, empty ones included: the bound of a delivery pass.
    std::size_t slot_count() const noexcept { return sinks().slot_count(); }
    // The sink in `slot` with a reference added; null for an empty slot or one beyond the table.
    platform::com_ptr<IUnknown> sink_at(std::size_t slot) const noexcept { return sinks().sink_at(slot); }

    // Calls `call(ISink*)` for each connected sink in slot order, the owner kept alive across
    // the pass (see platform::sink_table::for_each for who is called when sinks come and go).
    template <class F>
    void for_each_sink(F&& call) const noexcept {
        connection_point::for_each_sink<ISink>(call);
    }

protected:
    // `container` is the owner's container interface; the connection point lives inside the owner.
    typed_connection_point(IConnectionPointContainer* container, const IID& iid) noexcept
        : owned_sinks{platform::sink_table(iid)}, connection_point(container, owned_table) {}
};

}  // namespace acquiremode
