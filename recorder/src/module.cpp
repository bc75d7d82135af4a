// The host library's entry points: its class object, registration through its own registry
// script, its resources (the script and the type library) and the exported application.
#include <string>

#include "objects.h"
#include "platform/activation.h"
#include "platform/registrar.h"
#include "platform/resources.h"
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

constexpr char k_script[] = R"(HKCR
{
    VsRecorder.Instrument.1 = s 'VsRecorder Instrument'
    {
        CLSID = s '{50365DE1-1351-4490-A882-106999DC3067}'
    }
    VsRecorder.Instrument = s 'VsRecorder Instrument'
    {
        CLSID = s '{50365DE1-1351-4490-A882-106999DC3067}'
        CurVer = s 'VsRecorder.Instrument.1'
    }
    NoRemove CLSID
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

HRESULT make_type_library(ITypeLib** out) { return build_host_type_library(out); }

const platform::resource_entry k_resources[] = {
    {u"REGISTRY", 101, nullptr, k_script, sizeof k_script - 1, nullptr},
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
    platform::com_ptr<IRegistrar> registrar;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar, registrar.put_void()));
    // The library's file, found through a function of its own: an entry point's name may be
    // defined by the program too (a test linking the component's objects), and would lead there.
    std::string path = platform::module_path(reinterpret_cast<const void*>(&run_script));
    const std::u16string file = platform::utf8_to_utf16(path.substr(path.rfind('/') + 1));
    std::u16string quoted = file;  // quotes doubled for the script's quoted strings
    for (std::size_t i = quoted.find(u'\''); i != std::u16string::npos; i = quoted.find(u'\'', i + 2)) quoted.insert(i, 1, u'\'');
    RETURN_IF_FAILED(registrar->AddReplacement(u"MODULE", quoted.c_str()));
    if (!do_register) {
        // A library that was never registered is no reason to keep the class entries.
        (void)UnRegisterTypeLib(host_contract::LIBID_VsRecorder, host_contract::VsRecorder_major,
                                host_contract::VsRecorder_minor, 0, SYS_WIN64);
        return registrar->ResourceUnregister(file.c_str(), 101, u"REGISTRY");
    }
    RETURN_IF_FAILED(registrar->ResourceRegister(file.c_str(), 101, u"REGISTRY"));
    // The type library is the library's "TYPELIB" resource 1, found under the bare file name.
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
