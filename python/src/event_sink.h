#pragma once
// Events: a sink object advised on an automation object's source interface that calls the
// Python handler's method of the event's name. The sink holds the handler only weakly: a
// handler that has gone is never called, and the connection does not keep it alive.
#include <pybind11/pybind11.h>

namespace vsauto {

// Adds connect(), disconnect() and the Connection class to the module.
void init_events(pybind11::module_& m);

}  // namespace vsauto
