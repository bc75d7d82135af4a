// The host library's entry points: its class object and its registration. One host serves the
// root class per registry: registering this one takes the class over from whichever host had
// it, and unregistering removes the class only while it names this library.
#include <string>

#include "objects.h"
#include "platform/activation.h"
#include "platform/registrar.h"
#include "platform/resources.h"

#define VSTANGO_EXPORT extern "C" __attribute__((visibility("default")))

namespace vstango {
namespace {

class CRootClassObject final : public platform::implements<CRootClassObject, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, ppv);
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        return new_root(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

#define VSTANGO_PROGIDS                                                                                                \
    "    VsTangoHost.Root.1 = s 'Tango devices'\n"                                                                     \
    "    {\n"                                                                                                          \
    "        CLSID = s '{50365DE1-1351-4490-A882-106999DC3067}'\n"                                                     \
    "    }\n"                                                                                                          \
    "    VsTangoHost.Root = s 'Tango devices'\n"                                                                       \
    "    {\n"                                                                                                          \
    "        CLSID = s '{50365DE1-1351-4490-A882-106999DC3067}'\n"                                                     \
    "        CurVer = s 'VsTangoHost.Root.1'\n"                                                                        \
    "    }\n"

constexpr char k_script[] = "HKCR\n{\n" VSTANGO_PROGIDS R"(    NoRemove CLSID
    {
        ForceRemove {50365DE1-1351-4490-A882-106999DC3067} = s 'Tango devices'
        {
            ProgID = s 'VsTangoHost.Root.1'
            VersionIndependentProgID = s 'VsTangoHost.Root'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";
// What unregistering removes while another host serves the root class: this host's names only.
constexpr char k_names_script[] = "HKCR\n{\n" VSTANGO_PROGIDS "}\n";

const platform::resource_entry k_resources[] = {
    {u"REGISTRY", 101, nullptr, k_script, sizeof k_script - 1, nullptr},
    {u"REGISTRY", 102, nullptr, k_names_script, sizeof k_names_script - 1, nullptr},
};

}  // namespace
}  // namespace vstango

PLATFORM_RESOURCE_TABLE(vstango::k_resources);

VSTANGO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    RETURN_HR_IF(CLASS_E_CLASSNOTAVAILABLE, clsid != host_contract::CLSID_VsHostRoot);
    try {
        return platform::make<vstango::CRootClassObject>().as(riid, ppv);
    }
    CATCH_RETURN()
}

// Tango's threads, its event subscriptions and the host's watcher live as long as the process:
// the library stays loaded.
VSTANGO_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

namespace {

HRESULT run_script(bool do_register) {
    const void* self = reinterpret_cast<const void*>(&run_script);
    if (do_register) return platform::run_library_script(self, 101, true);
    return platform::run_library_script(
        self, platform::library_serves_class(self, host_contract::CLSID_VsHostRoot) ? 101 : 102, false);
}

}  // namespace

VSTANGO_EXPORT HRESULT DllRegisterServer() {
    try {
        return run_script(true);
    }
    CATCH_RETURN()
}

VSTANGO_EXPORT HRESULT DllUnregisterServer() {
    try {
        return run_script(false);
    }
    CATCH_RETURN()
}
