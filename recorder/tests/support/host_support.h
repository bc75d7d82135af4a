#pragma once
// What the host's tests share beside the late-bound call helpers (platform/testing): a root
// object made by class identifier, the host served from the test program itself, and (in
// host_support.cpp) an instrument state file of each test program's own.
#include <gtest/gtest.h>

#include "late_bound_calls.h"

namespace vstest {

// A new root object of the host, created by class identifier.
platform::com_ptr<IDispatch> new_root();

// Serves the host's root class from this process (once per process), as a host program
// that runs the host without the registry does.
void use_in_process_host();

}  // namespace vstest
