// acqmode register / unregister / host: the component and a host in the registry.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "platform/registry.h"
#include "registration.h"

namespace acqmode {

void add_register_commands(CLI::App& app) {
    auto host = std::make_shared<std::string>(k_simulated_host.name);
    auto* reg = app.add_subcommand("register", "Registers the component and a host (VS_REGISTRY); the host "
                                               "registered last is the one served");
    reg->add_option("--host", *host, "simulated (the default) or tango")->check(CLI::IsMember({"simulated", "tango"}));
    reg->callback([host] { register_libraries(*host, false); });
    app.add_subcommand("unregister", "Unregisters the component and the host the registry serves")->callback([] {
        unregister_libraries(false);
    });
    app.add_subcommand("host", "Says which host the registry serves")->callback([] {
        const std::string library = registered_host_library();
        const std::string name = std::filesystem::path(library).filename().string();
        if (library.empty())
            std::printf("none (first use registers the simulated host) in %s\n",
                        platform::registry::database_path().c_str());
        else if (name == k_simulated_host.library || name == k_tango_host.library)
            std::printf("%s (%s) in %s\n", name == k_tango_host.library ? k_tango_host.name : k_simulated_host.name,
                        library.c_str(), platform::registry::database_path().c_str());
        else
            std::printf("another host (%s) in %s\n", library.c_str(), platform::registry::database_path().c_str());
    });
}

}  // namespace acqmode
