#pragma once
// The component and the simulated host in the registry (VS_REGISTRY): found there by class
// identifier as any client finds them, and registered from acqmode's own folder when missing.
#include <string>

namespace acqmode {

// The folder acqmode runs from, where the component's and the host's libraries sit beside it.
std::string own_folder();

// Registers whichever of the two is not registered yet, saying so once on stderr. Called
// before the first object of the component is made; later calls do nothing.
void ensure_registered();

// The `register` and `unregister` commands: both libraries through their own entry points.
void register_libraries(bool unregister, bool quiet);

}  // namespace acqmode
