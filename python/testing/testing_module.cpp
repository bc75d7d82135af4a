// vsauto_testing: what the scripting module's scenarios need beside the module itself. It serves
// the script probe from this process, plays the simulated host's hardware, and counts the
// platform's live objects.
#include <string>
#include <variant>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "platform/activation.h"
#include "platform/com.h"
#include "recorder/host.h"
#include "script_probe.h"

namespace py = pybind11;

namespace {

void check(HRESULT hr, const char* what, const std::u16string& detail = {}) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(static_cast<std::uint32_t>(hr)) +
                                 (detail.empty() ? "" : " (" + platform::utf16_to_utf8(detail) + ")"));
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
    m.def("revoke", [](DWORD cookie) { check(CoRevokeClassObject(cookie), "revoking a class object"); });
    m.def("live_objects", [] { return platform::live_objects(); });

    // The hardware: values changed from outside any client.
    m.def("hardware_set", [](const std::u16string& path, std::variant<double, std::u16string> value) {
        std::u16string why;
        HRESULT hr;
        {
            py::gil_scoped_release unlocked;  // the change reaches sinks, which may be Python handlers
            hr = std::holds_alternative<double>(value)
                     ? vsrec::hardware_set(path, std::get<double>(value), &why)
                     : vsrec::hardware_set(path, std::u16string_view(std::get<std::u16string>(value)), &why);
        }
        check(hr, "hardware_set", why);
    });
    m.def("reset_instrument", [] {
        py::gil_scoped_release unlocked;
        vsrec::reset_instrument();
    });
}
