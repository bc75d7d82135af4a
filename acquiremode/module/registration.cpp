// Registration of the library's classes through their registry scripts (the library's
// "REGISTRY" resources 101 to 106, in the order of the class table), and the count of
// installations that share the library.
#include "module/registration.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/activation.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/strings.h"

namespace acquiremode {

namespace {

constexpr const char16_t* k_count_key = u"SOFTWARE\\Vostra\\Shared\\Bin\\VsAcquireMode.dll";
constexpr const char16_t* k_count_value = u"RefCount";

DWORD count_of(const std::optional<platform::registry::value>& v) {
    // A missing value, or one that is not a 32-bit number, counts as 0.
    if (!v || v->data.size() != sizeof(DWORD) || (v->type != REG_DWORD && v->type != REG_BINARY)) return 0;
    DWORD n = 0;
    std::memcpy(&n, v->data.data(), sizeof n);
    return n;
}

platform::registry::value dword_value(DWORD n) {
    platform::registry::value v;
    v.type = REG_DWORD;
    v.data.resize(sizeof n);
    std::memcpy(v.data.data(), &n, sizeof n);
    return v;
}

// The library's file name as the registrar's scripts quote it: no folder, single quotes doubled.
struct module_file {
    std::u16string name;    // as the platform's loader finds the library
    std::u16string quoted;  // for '%Module%'
};

module_file this_module() {
    const std::string path = platform::module_path(reinterpret_cast<const void*>(&register_server));
    module_file f;
    f.name = platform::utf8_to_utf16(path.substr(path.rfind('/') + 1));
    f.quoted = f.name;
    for (std::size_t i = f.quoted.find(u'\''); i != std::u16string::npos; i = f.quoted.find(u'\'', i + 2))
        f.quoted.insert(i, 1, u'\'');
    return f;
}

[[nodiscard]] HRESULT run_scripts(bool do_register) {
    platform::com_ptr<IRegistrar> registrar;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar, registrar.put_void()));
    const module_file module = this_module();
    RETURN_IF_FAILED(registrar->AddReplacement(u"Module", module.quoted.c_str()));
    for (UINT i = 0; i < k_class_script_count; ++i) {
        const UINT id = k_first_class_script_id + i;
        if (do_register) RETURN_IF_FAILED(registrar->ResourceRegister(module.name.c_str(), id, u"REGISTRY"));
        else (void)registrar->ResourceUnregister(module.name.c_str(), id, u"REGISTRY");
    }
    return S_OK;
}

// Removes the count's key path from the bottom up while each key is left empty.
void remove_empty_count_keys() {
    std::u16string path = k_count_key;
    for (;;) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
        DWORD subkeys = 0, values = 0;
        const LSTATUS st = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                           nullptr, nullptr, nullptr);
        (void)RegCloseKey(key);
        if (st != ERROR_SUCCESS || subkeys != 0 || values != 0) return;
        if (RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return;
        const std::size_t slash = path.rfind(u'\\');
        if (slash == std::u16string::npos) return;  // SOFTWARE itself was the last one
        path.resize(slash);
    }
}

}  // namespace

HRESULT register_server() noexcept try {
    RETURN_IF_FAILED(run_scripts(true));
    // Read, increased and written as one step, so that installations running at once never
    // lose a count.
    const LSTATUS st = platform::registry::update_value(
        HKEY_LOCAL_MACHINE, k_count_key, k_count_value,
        [](const std::optional<platform::registry::value>& v) { return dword_value(count_of(v) + 1); });
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(st));
}
CATCH_RETURN()

HRESULT unregister_server() noexcept try {
    DWORD remaining = 0;
    (void)platform::registry::update_value(
        HKEY_LOCAL_MACHINE, k_count_key, k_count_value,
        [&remaining](const std::optional<platform::registry::value>& v) -> std::optional<platform::registry::value> {
            const DWORD n = count_of(v);
            remaining = n >= 1 ? n - 1 : 0;
            if (remaining > 0) return dword_value(remaining);
            return std::nullopt;
        });
    // Other installations still use the library.
    if (remaining > 0) return S_OK;
    remove_empty_count_keys();
    (void)run_scripts(false);
    return S_OK;
}
CATCH_RETURN()

}  // namespace acquiremode

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return acquiremode::register_server(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return acquiremode::unregister_server();
}
