#include "registration.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "acquiremode/interfaces.h"
#include "com_text.h"
#include "failure.h"
#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace acqmode {
namespace {

struct server {
    const char* library;
    const CLSID* probe;  // a class the library serves
    const char* what;
};

const server servers[] = {
    {"libVsAcquireMode.so", &CLSID_AcquireProfiles, "the component"},
    {"libVsRecorder.so", &host_contract::CLSID_VsHostRoot, "the simulated instrument"},
};

bool registered(const CLSID& clsid) {
    OLECHAR text[40];
    StringFromGUID2(clsid, text, 40);
    std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

void call_entry(const server& s, bool unregister) {
    std::string path = own_folder() + "/" + s.library;
    std::string why;
    void* handle = platform::open_library(path, RTLD_NOW | RTLD_LOCAL, &why);
    if (!handle) throw failure(fmt::format("cannot load {}: {}", path, why), exit_environment);
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    HRESULT hr = fn ? fn() : E_NOTIMPL;
    dlclose(handle);
    if (!fn) throw failure(fmt::format("{} has no entry point {}", path, entry), exit_environment);
    check(hr, fmt::format("{} of {}", entry, path), exit_environment);
}

}  // namespace

std::string own_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

void ensure_registered() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    std::string done;
    for (const auto& s : servers) {
        if (registered(*s.probe)) continue;
        call_entry(s, false);
        done += (done.empty() ? "" : " and ") + std::string(s.what);
    }
    if (!done.empty())
        std::fprintf(stderr, "acqmode: registered %s from %s in %s\n", done.c_str(), own_folder().c_str(),
                     platform::registry::database_path().c_str());
}

void register_libraries(bool unregister, bool quiet) {
    for (const auto& s : servers) {
        call_entry(s, unregister);
        if (!quiet)
            std::printf("%s %s (%s/%s) in %s\n", unregister ? "unregistered" : "registered", s.what, own_folder().c_str(),
                        s.library, platform::registry::database_path().c_str());
    }
}

}  // namespace acqmode
