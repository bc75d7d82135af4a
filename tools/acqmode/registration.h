#pragma once
// The component and a host in the registry (VS_REGISTRY): found there by class identifier as
// any client finds them, and registered from acqmode's own folder when missing. The registry
// serves one host at a time: the library last registered for the host root class.
#include <string>

namespace acqmode {

// The folder acqmode runs from, where the component's and the hosts' libraries sit beside it.
std::string own_folder();

// The hosts acqmode registers by name.
struct host_library {
    const char* name;     // as --host takes it
    const char* library;  // the file in acqmode's folder
    const char* what;     // for messages
};
inline constexpr host_library k_simulated_host{"simulated", "libVsRecorder.so", "the simulated instrument"};
inline constexpr host_library k_tango_host{"tango", "libVsTangoHost.so", "the Tango host"};

// The library the registry names for the host root class; empty when no host is registered.
std::string registered_host_library();
// Whether the registry serves the simulated host (or no host yet, which first use makes it).
bool simulated_host_serves();

// Registers the component if it is not registered, and the simulated host if the registry
// serves no host yet, saying so once on stderr. Called before the first object is made; later
// calls do nothing.
void ensure_registered();

// The `register` command: the component and the named host through their own entry points.
void register_libraries(const std::string& host, bool quiet);
// The `unregister` command: the component and the host the registry serves.
void unregister_libraries(bool quiet);

}  // namespace acqmode
