// Raising the host's events over its sink tables.
#include "connection_points.h"

#include "platform/dual.h"

namespace vsrec {

void fire_property_changed(const sink_list& sinks, DISPID dispid) noexcept {
    sinks.for_each<IPropertyNotifySink>([dispid](IPropertyNotifySink* sink) { (void)sink->OnChanged(dispid); });
}

void fire_dispatch_event(const sink_list& sinks, DISPID dispid) noexcept {
    sinks.for_each<IDispatch>([dispid](IDispatch* sink) { (void)platform::invoke_sink(sink, dispid); });
}

}  // namespace vsrec
