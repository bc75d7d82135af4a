#pragma once
// capture --device: a profile of whole devices, one setting per writable attribute, found
// through the device object's type information on the registered host's root object
// (Devices('NAME')), so that any host that serves devices serves this too.
#include <memory>
#include <string>
#include <vector>

#include "acquiremode/interfaces.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace acqmode {

struct device_request {
    std::string device;                   // as given: name, alias or locator
    std::vector<std::string> attributes;  // only these (any case); all writable ones when empty
};

struct device_capture {
    std::vector<device_request> requests;
    bool parameters = false;  // bind through the attributes' parameter objects
};

// --device NAME [--attributes A,B,...], repeatable: each --attributes lists the attributes of
// the --device before it. The options as given, read in the order given by device_requests().
struct device_capture_options {
    std::vector<std::string> devices;
    std::vector<std::string> attribute_lists;  // each "A,B,..."
    bool parameters = false;
    const CLI::App* command = nullptr;
    const CLI::Option* device_option = nullptr;
    const CLI::Option* attributes_option = nullptr;
};

void add_device_capture_options(CLI::App* cmd, device_capture_options& options);
device_capture device_requests(const device_capture_options& options);

// Adds the devices' settings to `profile` and returns how many it made. Attributes that cannot
// be captured are left out, each named on stderr; a host without devices, a device that does
// not answer, an attribute listed that the device does not have, or nothing captured at all is a
// failure.
std::size_t capture_devices(IAcquireProfile* profile, const device_capture& capture);

}  // namespace acqmode
