// vsauto_testing: what the scripting module's scenarios need beside the module itself. It serves
// the script probe and the component's setting class from this process, plays the simulated
// host's hardware, and counts the platform's live objects.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <variant>

#include "acquiremode/interfaces.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "recorder/host.h"
#include "script_probe.h"
#include "settings/setting_class_object.h"

namespace py = pybind11;

namespace {

void check(HRESULT hr, const char* what, const std::u16string& detail = {}) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(static_cast<std::uint32_t>(hr)) +
                                 (detail.empty() ? "" : " (" + platform::utf16_to_utf8(detail) + ")"));
}

void set_default_value(const std::u16string& key, const std::u16string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k, nullptr) != 0)
        throw std::runtime_error("cannot write the registry key " + platform::utf16_to_utf8(key));
    const LSTATUS status = RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
    if (status != 0) throw std::runtime_error("cannot write the registry value of " + platform::utf16_to_utf8(key));
}

}  // namespace

PYBIND11_MODULE(vsauto_testing, m) {
    m.doc() = "Test support for the vsauto scenarios.";
    m.attr("PROBE_CLSID") = platform::utf16_to_utf8(platform::to_u16string(vstest::CLSID_ScriptProbe));
    m.attr("PROBE_EVENTS_IID") = platform::utf16_to_utf8(platform::to_u16string(vstest::DIID__IScriptProbeEvents));
    m.attr("E_PROBE_FAILED") = static_cast<std::uint32_t>(vstest::E_PROBE_FAILED);

    m.def("serve_probe", [] {
        DWORD cookie = 0;
        check(vstest::register_script_probe(&cookie), "serving the probe");
        return cookie;
    });
    // The setting's class from this process, with its ProgID in the registry (as the component's
    // own registration will write it).
    m.def("serve_setting", [] {
        const std::u16string clsid = platform::to_u16string(CLSID_AcquireSetting);
        const std::u16string progid = u"Vostra.Korrin.Acquire.Setting.1";
        set_default_value(u"CLSID\\" + clsid + u"\\ProgID", progid);
        set_default_value(progid + u"\\CLSID", clsid);
        DWORD cookie = 0;
        check(acquiremode::RegisterAcquireSettingClassObject(&cookie), "serving the setting");
        return cookie;
    });
    m.def("revoke", [](DWORD cookie) { check(CoRevokeClassObject(cookie), "revoking a class object"); });
    m.def("live_objects", [] { return platform::live_objects(); });

    // The hardware: values changed from outside any client.
    m.def("hardware_set", [](const std::u16string& path, std::variant<double, std::u16string> value) {
        std::u16string why;
        HRESULT hr;
        {
            py::gil_scoped_release unlocked;  // the change reaches sinks, which may be Python handlers
            hr = std::holds_alternative<double>(value) ? vsrec::hardware_set(path, std::get<double>(value), &why)
                                                       : vsrec::hardware_set(path, std::u16string_view(std::get<std::u16string>(value)), &why);
        }
        check(hr, "hardware_set", why);
    });
    m.def("reset_instrument", [] {
        py::gil_scoped_release unlocked;
        vsrec::reset_instrument();
    });
}
