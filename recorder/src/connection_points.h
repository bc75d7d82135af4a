#pragma once
// Connection points of host objects. The sinks of a connection point live with the piece
// of the instrument the object shows (a sink table), not with the object: every object over
// the same piece shares them, so a change made through any object, or by the simulated
// hardware, reaches every sink. Each object's connection points live inside the object and
// refer to its piece's tables.
#include "platform/com.h"
#include "platform/connection_points.h"

namespace vsrec {

using sink_list = platform::sink_table;

// Tells every IPropertyNotifySink of the list that property `dispid` changed.
void fire_property_changed(const sink_list& sinks, DISPID dispid) noexcept;
// Calls `dispid` (no arguments) on every dispatch sink of the list.
void fire_dispatch_event(const sink_list& sinks, DISPID dispid) noexcept;

}  // namespace vsrec
