// The vsauto module: objects by ProgID or class identifier, server registration, events.
#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include <pybind11/pybind11.h>

#include "com_error.h"
#include "dispatch_object.h"
#include "event_sink.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "values.h"

namespace py = pybind11;

namespace {

// The registry follows VS_REGISTRY as it stands now, also when a script changed it after the
// platform first opened its database.
void follow_registry_variable() {
    static std::string last = [] {
        const char* v = std::getenv("VS_REGISTRY");
        return std::string(v ? v : "");
    }();
    const char* now = std::getenv("VS_REGISTRY");
    const std::string current = now ? now : "";
    if (current != last) {
        last = current;
        platform::registry::reopen();
    }
}

// A name the platform takes as a C string would end at an embedded NUL, naming something else.
void refuse_embedded_nul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " holds a NUL character");
}

py::object dispatch(const std::string& name) {
    refuse_embedded_nul(name, "the ProgID or class identifier");
    follow_registry_variable();
    const std::u16string text = platform::utf8_to_utf16(name);
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
    if (FAILED(hr)) vsauto::throw_com_error(hr);
    platform::com_ptr<IUnknown> object;
    {
        py::gil_scoped_release unlocked;  // loading a server library and creating the object may take a while
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
    }
    if (FAILED(hr)) vsauto::throw_com_error(hr);
    PyObject* wrapped = vsauto::wrap(object.get());
    if (!wrapped) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(wrapped);
}

// Runs a server library's own registration entry point.
void run_registration(const std::string& path, const char* entry) {
    refuse_embedded_nul(path, "the library name");
    follow_registry_variable();
    std::string why;
    void* library = platform::open_library(path, RTLD_NOW | RTLD_LOCAL, &why);
    if (!library) throw py::value_error("cannot load " + path + ": " + why);
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(library, entry));
    if (!fn) {
        dlclose(library);
        throw py::value_error(path + " has no entry point " + entry);
    }
    HRESULT hr;
    {
        py::gil_scoped_release unlocked;
        hr = fn();
    }
    dlclose(library);
    if (FAILED(hr)) vsauto::throw_com_error(hr);
}

}  // namespace

PYBIND11_MODULE(vsauto, m) {
    m.doc() = "Late binding to automation objects: create them by ProgID and use them by name.";
    if (!vsauto::init_com_error(m.ptr()) || !vsauto::init_values(m.ptr()) || !vsauto::init_objects(m.ptr()))
        throw py::error_already_set();
    m.attr("Missing") = py::handle(vsauto::missing());

    m.def("Dispatch", &dispatch, py::arg("name"),
          "The object of the class named by a ProgID or a class identifier '{...}', as a vsauto.Object.");
    m.def(
        "register", [](const std::string& path) { run_registration(path, "DllRegisterServer"); }, py::arg("path"),
        "Registers a server library (a bare file name is looked for as activation finds servers) into the "
        "registry VS_REGISTRY names.");
    m.def(
        "unregister", [](const std::string& path) { run_registration(path, "DllUnregisterServer"); }, py::arg("path"),
        "Removes a server library's registration.");
    vsauto::init_events(m);
}
