// A small in-process server: three registered classes (two served), a class object per
// request that counts as a lock while it lives, a registry script resource, and membership
// of the extension-module list while loaded.
#include "test_server.h"

#include <atomic>
#include <string>

#include "platform/activation.h"
#include "platform/extension_module.h"
#include "platform/registrar.h"
#include "platform/resources.h"
#include "platform/typelib_builder.h"

#define TEST_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> g_locks{0};
std::atomic<long> g_class_objects_made{0};

class CTestCalc final : public platform::implements<CTestCalc, vstest::ITestCalc> {
public:
    CTestCalc() noexcept { ++g_locks; }
    ~CTestCalc() override { --g_locks; }
    HRESULT Add(LONG a, LONG b, LONG* sum) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, sum);
        *sum = a + b;
        return S_OK;
    }
};

class CClassObject final : public platform::implements<CClassObject, IClassFactory> {
public:
    CClassObject(bool aggregatable) noexcept : aggregatable_(aggregatable) {
        ++g_locks;
        ++g_class_objects_made;
    }
    ~CClassObject() override { --g_locks; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, ppv);
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer && (!aggregatable_ || riid != IID_IUnknown));
        try {
            if (outer) return platform::make_aggregated<CTestCalc>(outer).as(riid, ppv);
            return platform::make<CTestCalc>().as(riid, ppv);
        }
        CATCH_RETURN()
    }
    HRESULT LockServer(BOOL lock) noexcept override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

private:
    bool aggregatable_;
};

// The registry script the library registers itself with; %MODULE% is its file name.
constexpr char k_script[] = R"(HKCR
{
    VsTest.Calc.1 = s 'VsTest Calc'
    {
        CLSID = s '{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10}'
    }
    VsTest.Calc = s 'VsTest Calc'
    {
        CLSID = s '{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10}'
        CurVer = s 'VsTest.Calc.1'
    }
    NoRemove CLSID
    {
        ForceRemove {7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10} = s 'VsTest Calc'
        {
            ProgID = s 'VsTest.Calc.1'
            VersionIndependentProgID = s 'VsTest.Calc'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
        ForceRemove {7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B11} = s 'VsTest Solo'
        {
            InprocServer32 = s '%MODULE%'
        }
        ForceRemove {7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B12} = s 'VsTest Unserved'
        {
            InprocServer32 = s '%MODULE%'
        }
    }
}
)";

// The library's own type information: its calculator interface and class.
HRESULT make_type_library(ITypeLib** out) {
    try {
        using namespace platform::decl;
        platform::type_library_builder b(u"VsTestServerLib", vstest::LIBID_TestServer, 1, 0);
        b.help(u"Test server type library");
        b.add_interface(u"ITestCalc", vstest::IID_ITestCalc)
            .base(platform::type_spec::ref(IID_IUnknown))
            .help(u"Adds numbers")
            .function(platform::func_spec::method(
                1, u"Add",
                {in(u"a", platform::type_spec::of(VT_I4)), in(u"b", platform::type_spec::of(VT_I4)),
                 retval(u"sum", platform::type_spec::pointer_to(platform::type_spec::of(VT_I4)))},
                platform::type_spec::of(VT_HRESULT)));
        b.add_coclass(u"TestCalc", vstest::CLSID_TestCalc)
            .implements(platform::type_spec::ref(vstest::IID_ITestCalc), IMPLTYPEFLAG_FDEFAULT);
        return b.build(out);
    }
    CATCH_RETURN()
}
HRESULT fail_type_library(ITypeLib**) { return TYPE_E_CANTLOADLIBRARY; }

const platform::resource_entry k_resources[] = {
    {u"REGISTRY", 101, nullptr, k_script, sizeof k_script - 1, nullptr},
    {u"TEXT", 0, u"Greeting", "hello", 5, nullptr},
    {u"TYPELIB", 1, nullptr, nullptr, 0, &make_type_library},
    {u"TYPELIB", 2, nullptr, nullptr, 0, &fail_type_library},
    {u"TYPELIB", 3, nullptr, nullptr, 0, nullptr},
};

// Joins the extension-module list while the library is loaded.
struct module_link {
    module_link() noexcept {
        if (SUCCEEDED(module.initialize(this))) (void)module.join();
    }
    platform::extension_module module;  // leaves when destroyed at unload
} g_module_link;

}  // namespace

PLATFORM_RESOURCE_TABLE(k_resources);

TEST_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    if (clsid != vstest::CLSID_TestCalc && clsid != vstest::CLSID_TestSolo) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        return platform::make<CClassObject>(clsid == vstest::CLSID_TestCalc).as(riid, ppv);
    }
    CATCH_RETURN()
}

TEST_SERVER_EXPORT HRESULT DllCanUnloadNow() { return g_locks.load() == 0 ? S_OK : S_FALSE; }

TEST_SERVER_EXPORT long VsTestServer_ClassObjectsMade() { return g_class_objects_made.load(); }
TEST_SERVER_EXPORT long VsTestServer_LockCount() { return g_locks.load(); }

namespace {

// The file name the platform loaded this library from: no directory.
std::u16string module_file_name() {
    std::string path = platform::module_path(reinterpret_cast<const void*>(&DllCanUnloadNow));
    return platform::utf8_to_utf16(path.substr(path.rfind('/') + 1));
}

// Runs the library's own registry script through the platform's registrar; the script is
// read from this library, found under its file name as the platform finds servers.
HRESULT run_script(bool do_register) {
    platform::com_ptr<IRegistrar> registrar;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar, registrar.put_void()));
    const std::u16string file = module_file_name();
    std::u16string quoted = file;  // quotes doubled for the script's quoted strings
    for (std::size_t i = quoted.find(u'\''); i != std::u16string::npos; i = quoted.find(u'\'', i + 2))
        quoted.insert(i, 1, u'\'');
    RETURN_IF_FAILED(registrar->AddReplacement(u"MODULE", quoted.c_str()));
    return do_register ? registrar->ResourceRegister(file.c_str(), 101, u"REGISTRY")
                       : registrar->ResourceUnregister(file.c_str(), 101, u"REGISTRY");
}

}  // namespace

TEST_SERVER_EXPORT HRESULT DllRegisterServer() {
    try {
        return run_script(true);
    }
    CATCH_RETURN()
}

TEST_SERVER_EXPORT HRESULT DllUnregisterServer() {
    try {
        return run_script(false);
    }
    CATCH_RETURN()
}
