// oletool regsvr: registers (or with -u unregisters) a server library through its own entry point.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "platform/activation.h"
#include "platform/resources.h"

namespace {

int regsvr(const std::vector<std::string>& args) {
    bool unregister = false, silent = false;
    std::string library;
    for (const auto& a : args) {
        if (a == "-u") {
            unregister = true;
        } else if (a == "-s") {
            silent = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "oletool regsvr: unknown option %s\n", a.c_str());
            return 2;
        } else if (library.empty()) {
            library = a;
        } else {
            std::fprintf(stderr, "oletool regsvr: more than one library given\n");
            return 2;
        }
    }
    if (library.empty()) {
        std::fprintf(stderr, "usage: oletool regsvr [-u] [-s] LIBRARY\n");
        return 2;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    // A bare name is found as activation finds servers.
    std::string why;
    void* handle = platform::open_library(library, RTLD_NOW | RTLD_LOCAL, &why);
    if (!handle) {
        if (!silent) std::fprintf(stderr, "oletool regsvr: cannot load %s: %s\n", library.c_str(), why.c_str());
        return 3;
    }
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    if (!fn) {
        if (!silent) std::fprintf(stderr, "oletool regsvr: %s has no entry point %s\n", library.c_str(), entry);
        dlclose(handle);
        return 4;
    }
    HRESULT hr = fn();
    dlclose(handle);
    if (FAILED(hr)) {
        if (!silent) std::fprintf(stderr, "oletool regsvr: %s in %s failed: 0x%08X\n", entry, library.c_str(), unsigned(hr));
        return 1;
    }
    if (!silent) std::printf("%s in %s succeeded (0x%08X)\n", entry, library.c_str(), unsigned(hr));
    return 0;
}

}  // namespace

OLETOOL_COMMAND(regsvr, "regsvr", "[-u] [-s] LIBRARY", regsvr);
