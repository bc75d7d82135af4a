// oletool regsvr: registers (or with -u unregisters) a server library through its own entry point.
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/activation.h"
#include "platform/resources.h"

namespace {

// Exit statuses: 3 when the library cannot be loaded, 4 when the entry point is missing, 1 when it
// returns a failure, and 0 on success; -s only hides messages and never changes a status.
int regsvr(const std::string& library, bool unregister, bool silent) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    // A bare name is found as activation finds servers.
    std::string why;
    // RTLD_NOW resolves every symbol while loading, so unresolved dependencies fail here with
    // status 3 rather than when the entry point runs; RTLD_LOCAL keeps the library's symbols out
    // of the global scope.
    void* handle = platform::open_library(library, RTLD_NOW | RTLD_LOCAL, &why);
    if (!handle) {
        if (!silent) std::fprintf(stderr, "oletool regsvr: cannot load %s: %s\n", library.c_str(), why.c_str());
        return 3;
    }
    // Both entry points are looked up by name and called with the same DllRegisterServerFn
    // signature.
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    if (!fn) {
        if (!silent) std::fprintf(stderr, "oletool regsvr: %s has no entry point %s\n", library.c_str(), entry);
        dlclose(handle);
        return 4;
    }
    HRESULT hr = fn();
    // The library is closed straight after the call; only the returned HRESULT is used afterwards.
    dlclose(handle);
    if (FAILED(hr)) {
        if (!silent) oletool::report("oletool regsvr", std::string(entry) + " in " + library + " failed", hr);
        return 1;
    }
    // Any success code, not only S_OK, counts as success, and it is shown in hex.
    if (!silent) std::printf("%s in %s succeeded (0x%08X)\n", entry, library.c_str(), unsigned(hr));
    return 0;
}

}  // namespace

namespace oletool {

void add_regsvr(tools::command_set& commands) {
    struct args {
        std::string library;
        bool unregister = false, silent = false;
    };
    auto a = std::make_shared<args>();
    auto* cmd = commands.app().add_subcommand(
        "regsvr", "Registers a server library through its own entry point (DllRegisterServer)");
    cmd->add_flag("-u,--unregister", a->unregister, "unregister instead (DllUnregisterServer)");
    cmd->add_flag("-s,--silent", a->silent, "print nothing; the exit status tells");
    cmd->add_option("LIBRARY", a->library, "the library: a path, or a bare file name found as activation finds servers")
        ->required();
    commands.runs(cmd, [a] { return regsvr(a->library, a->unregister, a->silent); });
}

}  // namespace oletool
