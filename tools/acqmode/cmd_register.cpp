// acqmode register / unregister / host: the component and a host in the registry.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "failure.h"
#include "platform/registry.h"
#include "registration.h"

namespace acqmode {

void add_register_commands(tools::command_set& commands) {
    // The default host is the simulated one; --host accepts only simulated or tango.
    auto host = std::make_shared<std::string>(k_simulated_host.name);
    auto* reg = commands.app().add_subcommand("register", "Registers the component and a host (VS_REGISTRY); the host "
                                                          "registered last is the one served");
    reg->add_option("--host", *host, "simulated (the default) or tango")->check(CLI::IsMember({"simulated", "tango"}));
    commands.runs(reg, [host] {
        register_libraries(*host, false);
        return exit_ok;
    });
    commands.runs(
        commands.app().add_subcommand("unregister", "Unregisters the component and the host the registry serves"), [] {
            unregister_libraries(false);
            return exit_ok;
        });
    commands.runs(commands.app().add_subcommand("host", "Says which host the registry serves"), [] {
        // The host command answers with "none" when no library is registered. It names simulated
        // or tango when the library's file name matches theirs, and otherwise "another host" with
        // the full path.
        const std::string library = registered_host_library();
        const std::string name = std::filesystem::path(library).filename().string();
        if (library.empty())
            std::printf("none (first use registers the simulated host) in %s\n",
                        platform::registry::database_path().c_str());
        else if (name == k_simulated_host.library || name == k_tango_host.library)
            std::printf("%s (%s) in %s\n", name == k_tango_host.library ? k_tango_host.name : k_simulated_host.name,
                        library.c_str(), platform::registry::database_path().c_str());
        else std::printf("another host (%s) in %s\n", library.c_str(), platform::registry::database_path().c_str());
        return exit_ok;
    });
}

}  // namespace acqmode
