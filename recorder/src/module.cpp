// The host library's entry points: its class object, registration through its own registry
// script, its resources (the scripts and the type library) and the exported application. One host
// serves the root class per registry: unregistering removes the class only while it names this library.
#include <string>

#include "objects.h"
#include "platform/activation.h"
#include "platform/registrar.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "recorder/host.h"
#include "type_library.h"

#define VSREC_EXPORT extern "C" __attribute__((visibility("default")))

namespace vsrec {
namespace {

// Creates a fresh root object per request; the host never unloads (its instrument and
// application live as long as the process), so the class object keeps no count.
class CRootClassObject final : public platform::implements<CRootClassObject, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, ppv);
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        return new_instrument_object(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

#define VSREC_PROGIDS                                                                                                  \
    "    VsRecorder.Instrument.1 = s 'VsRecorder Instrument'\n"                                                        \
    "    {\n"                                                                                                          \
    "        CLSID = s '{50365DE1-1351-4490-A882-106999DC3067}'\n"                                                     \
    "    }\n"                                                                                                          \
    "    VsRecorder.Instrument = s 'VsRecorder Instrument'\n"                                                          \
    "    {\n"                                                                                                          \
    "        CLSID = s '{50365DE1-1351-4490-A882-106999DC3067}'\n"                                                     \
    "        CurVer = s 'VsRecorder.Instrument.1'\n"                                                                   \
    "    }\n"

constexpr char k_script[] = "HKCR\n{\n" VSREC_PROGIDS R"(    NoRemove CLSID
    {
        ForceRemove {50365DE1-1351-4490-A882-106999DC3067} = s 'VsRecorder Instrument'
        {
            ProgID = s 'VsRecorder.Instrument.1'
            VersionIndependentProgID = s 'VsRecorder.Instrument'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{65252C7D-8834-456F-949F-83B7AE8C2563}'
            Version = s '1.0'
        }
    }
}
)";
// What unregistering removes while another host serves the root class: this host's names only.
constexpr char k_names_script[] = "HKCR\n{\n" VSREC_PROGIDS "}\n";

HRESULT make_type_library(ITypeLib** out) { return build_host_type_library(out); }

const platform::resource_entry k_resources[] = {
    {u"REGISTRY", 101, nullptr, k_script, sizeof k_script - 1, nullptr},
    {u"REGISTRY", 102, nullptr, k_names_script, sizeof k_names_script - 1, nullptr},
    {u"TYPELIB", 1, nullptr, nullptr, 0, &make_type_library},
};

IDispatch* make_application_pointer() noexcept {
    IVsApplication* app = nullptr;
    (void)get_application(&app);
    return app;
}

}  // namespace
}  // namespace vsrec

PLATFORM_RESOURCE_TABLE(vsrec::k_resources);

// The application object, found by symbol name by components loaded into the host.
extern "C" {
__attribute__((visibility("default"))) IDispatch* g_pApplication = vsrec::make_application_pointer();
}

VSREC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    RETURN_HR_IF(CLASS_E_CLASSNOTAVAILABLE, clsid != host_contract::CLSID_VsHostRoot);
    try {
        return platform::make<vsrec::CRootClassObject>().as(riid, ppv);
    }
    CATCH_RETURN()
}

// The instrument is the process's for good: objects of other libraries may still be
// connected to it, and g_pApplication must stay valid.
VSREC_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

namespace {

HRESULT run_script(bool do_register) {
    const void* self = reinterpret_cast<const void*>(&run_script);
    if (!do_register) {
        // A library that was never registered is no reason to keep the class entries.
        (void)UnRegisterTypeLib(host_contract::LIBID_VsRecorder, host_contract::VsRecorder_major,
                                host_contract::VsRecorder_minor, 0, SYS_WIN64);
        return platform::run_library_script(
            self, platform::library_serves_class(self, host_contract::CLSID_VsHostRoot) ? 101 : 102, false);
    }
    RETURN_IF_FAILED(platform::run_library_script(self, 101, true));
    // The type library is the library's "TYPELIB" resource 1, found under the bare file name.
    const std::string path = platform::module_path(self);
    const std::u16string file = platform::utf8_to_utf16(path.substr(path.rfind('/') + 1));
    platform::com_ptr<ITypeLib> lib;
    RETURN_IF_FAILED(vsrec::build_host_type_library(lib.put()));
    return RegisterTypeLib(lib.get(), file.c_str(), nullptr);
}

}  // namespace

VSREC_EXPORT HRESULT DllRegisterServer() {
    try {
        return run_script(true);
    }
    CATCH_RETURN()
}

VSREC_EXPORT HRESULT DllUnregisterServer() {
    try {
        return run_script(false);
    }
    CATCH_RETURN()
}

namespace vsrec {

HRESULT register_class_objects(DWORD* cookie) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, cookie);
    *cookie = 0;
    try {
        auto factory = platform::make<CRootClassObject>();
        return CoRegisterClassObject(host_contract::CLSID_VsHostRoot, factory.get(), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, cookie);
    }
    CATCH_RETURN()
}

HRESULT revoke_class_objects(DWORD cookie) noexcept { return CoRevokeClassObject(cookie); }

}  // namespace vsrec
