#pragma once
// Events: a sink object advised on an automation object's source interface that calls the
// Python handler's method of the event's name. The connection object holds the handler until it
// is disconnected or ends; the sink itself refers to it weakly, so a source that keeps the sink
// past that never keeps the handler alive or calls it.
#include <pybind11/pybind11.h>

namespace vsauto {

// Adds connect(), disconnect() and the Connection class to the module.
void init_events(pybind11::module_& m);

}  // namespace vsauto
