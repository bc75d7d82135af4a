#pragma once
// capture --device: a profile of whole devices, one setting per writable attribute, found
// through the device object's type information on the registered host's root object
// (Devices('NAME')), so that any host that serves devices serves this too.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "acquiremode/interfaces.h"

namespace acqmode {

// --device NAME [--attributes A,B,...], repeatable: each --attributes lists the attributes of
// the --device before it (any case); a device without a list gives all its writable attributes.
struct device_capture_options {
    std::vector<std::string> devices;          // as given: name, alias or locator
    std::vector<std::string> attribute_lists;  // each as given, "A,B,..."
    bool parameters = false;                   // bind through the parameter objects
    const CLI::App* command = nullptr;         // where the options' order is read
    const CLI::Option* device_option = nullptr;
    const CLI::Option* attributes_option = nullptr;
};

void add_device_capture_options(CLI::App* cmd, device_capture_options& options);

// Adds the devices' settings to `profile` and returns how many it made. Attributes that cannot
// be captured are left out, each named on stderr; a host without devices, a device that does
// not answer or an attribute listed that the device does not have is a failure.
std::size_t capture_devices(IAcquireProfile* profile, const device_capture_options& options);

}  // namespace acqmode
