/*
 * Finds what the registry serves for a class by reading the default value under its InprocServer32
 * key, and registers or unregisters a library by loading it and calling its DllRegisterServer or
 * DllUnregisterServer entry. ensure_registered does this once per process for the component and
 * the simulated host; the register and unregister commands do it for the chosen host or for the
 * one the registry names. Each of these paths reads the registry before calling any entry, so an
 * unreadable registry fails before anything is changed.
 */
#include "registration.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

#include <fmt/format.h>

#include "acquiremode/interfaces.h"
#include "com_text.h"
#include "failure.h"
#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/error_text.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace acqmode {
namespace {

constexpr const char* k_component_library = "libVsAcquireMode.so";

// The default value of HKCR\CLSID\{clsid}\InprocServer32: the library serving the class.
std::string server_of(const CLSID& clsid) {
    // StringFromGUID2 writes the braced identifier form, and 40 characters hold it with its
    // terminator.
    OLECHAR text[40];
    StringFromGUID2(clsid, text, 40);
    const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    HKEY h = nullptr;
    const LSTATUS opened = RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h);
    // A missing key means nothing is registered; the empty result is what registered() tests.
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    // A registry that cannot be read (damaged, unreadable) is said as oletool says it, not taken
    // for one where nothing is registered.
    if (opened != ERROR_SUCCESS)
        throw failure(fmt::format("{}: {}", platform::registry::database_path(), platform::describe_status(opened)),
                      exit_environment);
    DWORD type = 0, size = 0;
    std::u16string value;
    // The first query asks only for the size in bytes; dividing by the character size gives the
    // length, and terminators carried in the value are stripped afterwards.
    if (RegQueryValueEx(h, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        value.resize(size / sizeof(char16_t));
        if (RegQueryValueEx(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
            value.clear();
        while (!value.empty() && value.back() == u'\0') value.pop_back();
    }
    RegCloseKey(h);
    // Registered as something that serves the class even where its file name is not kept.
    return value.empty() ? std::string("?") : utf8(value);
}

bool registered(const CLSID& clsid) { return !server_of(clsid).empty(); }

// Runs a library's registration entry point; `library` is a file of acqmode's folder, or a
// bare name the loader finds.
void call_entry(const std::string& library, bool unregister) {
    // The copy in acqmode's folder is preferred; when there is none, the bare name is left to the
    // loader's own search.
    std::string path = own_folder() + "/" + library;
    if (::access(path.c_str(), F_OK) != 0) path = library;
    std::string why;
    void* handle = platform::open_library(path, RTLD_NOW | RTLD_LOCAL, &why);
    if (!handle) throw failure(fmt::format("cannot load {}: {}", path, why), exit_environment);
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    // The entry's result is kept so the library can be unloaded first; both the missing-entry
    // failure and a failing result are raised only after dlclose, so the handle is released on
    // every path.
    HRESULT hr = fn ? fn() : E_NOTIMPL;
    dlclose(handle);
    if (!fn) throw failure(fmt::format("{} has no entry point {}", path, entry), exit_environment);
    check(hr, fmt::format("{} of {}", entry, path), exit_environment);
}

const host_library& host_named(const std::string& name) {
    for (const host_library* h : {&k_simulated_host, &k_tango_host})
        if (name == h->name) return *h;
    throw failure(fmt::format("--host: '{}' is not a host acqmode knows (simulated or tango)", name));
}

void say(bool quiet, bool unregister, const std::string& what, const std::string& library) {
    if (quiet) return;
    std::printf("%s %s (%s) in %s\n", unregister ? "unregistered" : "registered", what.c_str(), library.c_str(),
                platform::registry::database_path().c_str());
}

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string own_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string registered_host_library() { return server_of(host_contract::CLSID_VsHostRoot); }

bool simulated_host_serves() {
    const std::string library = registered_host_library();
    return library.empty() || base_name(library) == k_simulated_host.library;
}

void ensure_registered() {
    // The flag is set before anything is tried, so a failure here is not retried by a later call
    // in the same process.
    static bool checked = false;
    if (checked) return;
    checked = true;
    std::string done;
    if (!registered(CLSID_AcquireProfiles)) {
        call_entry(k_component_library, false);
        done = "the component";
    }
    if (!registered(host_contract::CLSID_VsHostRoot)) {  // another host, once registered, stays the one served
        call_entry(k_simulated_host.library, false);
        // Example: when both are missing, done reads "the component and the simulated instrument".
        done += (done.empty() ? "" : " and ") + std::string(k_simulated_host.what);
    }
    if (!done.empty())
        std::fprintf(stderr, "acqmode: registered %s from %s in %s\n", done.c_str(), own_folder().c_str(),
                     platform::registry::database_path().c_str());
}

void register_libraries(const std::string& host, bool quiet) {
    const host_library& chosen = host_named(host);
    const std::string path = own_folder() + "/" + chosen.library;
    // The chosen host's file must be in acqmode's folder, because call_entry would otherwise fall
    // back to the loader's search.
    if (::access(path.c_str(), F_OK) != 0)
        throw failure(fmt::format("{} cannot be registered: its library {} is not in {}", chosen.what, chosen.library,
                                  own_folder()),
                      exit_environment);
    (void)registered_host_library();  // a registry that cannot be read says so before anything is registered
    call_entry(k_component_library, false);
    say(quiet, false, "the component", own_folder() + "/" + k_component_library);
    call_entry(chosen.library, false);
    say(quiet, false, chosen.what, path);
}

void unregister_libraries(bool quiet) {
    const std::string host = registered_host_library();  // read first: a registry that cannot be read says so
    call_entry(k_component_library, true);
    say(quiet, true, "the component", own_folder() + "/" + k_component_library);
    // "?" means a host is registered under no readable file name, so, as with no host at all,
    // there is no library to load for unregistering.
    if (host.empty() || host == "?") return;
    call_entry(base_name(host), true);
    say(quiet, true,
        base_name(host) == k_tango_host.library       ? k_tango_host.what
        : base_name(host) == k_simulated_host.library ? k_simulated_host.what
                                                      : "the host",
        host);
}

}  // namespace acqmode
