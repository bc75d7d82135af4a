// acqmode register / unregister: the component and the simulated host in the registry.
#include "commands.h"
#include "registration.h"

namespace acqmode {

void add_register_commands(CLI::App& app) {
    app.add_subcommand("register", "Registers the component and the simulated host (VS_REGISTRY)")->callback([] {
        register_libraries(false, false);
    });
    app.add_subcommand("unregister", "Unregisters the component and the simulated host")->callback([] {
        register_libraries(true, false);
    });
}

}  // namespace acqmode
