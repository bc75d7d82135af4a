// Activation: class objects registered in-process, servers loaded by class identifier and
// ProgID through the registry, the class-object cache, unloading, and the failure results.
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "counting_unknown.h"
#include "platform/activation.h"
#include "platform/extension_module.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "private_registry.h"
#include "testserver/test_server.h"

namespace {

using platform::com_ptr;
using vstest::CLSID_TestCalc;
using vstest::CLSID_TestSolo;
using vstest::CLSID_TestUnserved;
using vstest::IID_ITestCalc;
using vstest::ITestCalc;

// Every test program registers into a registry file of its own.
vstest::PrivateRegistry* const g_registry =
    static_cast<vstest::PrivateRegistry*>(::testing::AddGlobalTestEnvironment(new vstest::PrivateRegistry));

// The test server as the loader sees it, without loading it.
bool server_loaded() {
    void* h = dlopen(vstest::k_test_server_file, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}
long server_counter(const char* name) {
    void* h = dlopen(vstest::k_test_server_file, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -1;
    auto fn = reinterpret_cast<vstest::test_server_counter_fn>(dlsym(h, name));
    long v = fn ? fn() : -1;
    dlclose(h);
    return v;
}
bool server_in_extension_list() {
    for (const auto& path : platform::extension_module::members())
        if (path.ends_with(std::string("/") + vstest::k_test_server_file)) return true;
    return false;
}

// Registers the test server through its own DllRegisterServer.
HRESULT register_test_server(const char* entry = "DllRegisterServer") {
    void* h = dlopen((std::string(VS_BIN_DIR) + "/" + vstest::k_test_server_file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return E_FAIL;
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(h, entry));
    HRESULT hr = fn ? fn() : E_FAIL;
    dlclose(h);
    return hr;
}

void set_inproc_server(REFCLSID clsid, const std::u16string& library) {
    HKEY key = nullptr;
    std::u16string path = u"CLSID\\" + platform::to_u16string(clsid) + u"\\InprocServer32";
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                            DWORD((library.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::u16string inproc_server_value(REFCLSID clsid) {
    HKEY key = nullptr;
    std::u16string path = u"CLSID\\" + platform::to_u16string(clsid) + u"\\InprocServer32";
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char16_t buffer[512] = {};
    DWORD size = sizeof buffer - sizeof(char16_t), type = 0;
    LSTATUS st = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return st == ERROR_SUCCESS ? std::u16string(buffer) : std::u16string();
}

class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(register_test_server(), S_OK);
        CoFreeUnusedLibraries();
        ASSERT_FALSE(server_loaded()) << "an earlier test left the test server loaded";
    }
    void TearDown() override { CoFreeUnusedLibraries(); }
    vstest::LiveObjectScope live_;
};

TEST_F(Activation, CreatesByClassIdentifierAndByProgId) {
    EXPECT_EQ(inproc_server_value(CLSID_TestCalc), u"libVsTestServer.so") << "registered as a bare file name";

    com_ptr<ITestCalc> calc;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()), S_OK);
    LONG sum = 0;
    ASSERT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    EXPECT_TRUE(server_loaded());

    for (const char16_t* progid : {u"VsTest.Calc.1", u"VsTest.Calc", u"vstest.calc"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestCalc);
        EXPECT_EQ(CLSIDFromString(progid, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestCalc);
        com_ptr<ITestCalc> other;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ITestCalc, other.put_void()), S_OK);
        EXPECT_TRUE(other);
    }
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCalc, &progid), S_OK);
    EXPECT_EQ(std::u16string(progid), u"VsTest.Calc.1");
    CoTaskMemFree(progid);
}

TEST_F(Activation, ClassObjectIsMadeOnceAndCachedWhileTheLibraryIsLoaded) {
    com_ptr<IClassFactory> first, second;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, first.put_void()),
              S_OK);
    ASSERT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, second.put_void()),
              S_OK);
    EXPECT_EQ(first, second);
    for (int i = 0; i < 50; ++i) {
        com_ptr<ITestCalc> calc;
        ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()),
                  S_OK);
    }
    EXPECT_EQ(server_counter("VsTestServer_ClassObjectsMade"), 1);

    // The cache answers without the registry: with the class gone from it, creation still works
    // until the library is unloaded, and then the class is unknown.
    ASSERT_EQ(register_test_server("DllUnregisterServer"), S_OK);
    com_ptr<ITestCalc> calc;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()), S_OK);
    calc = nullptr;
    first = second = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(server_loaded());
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, LibraryStaysLoadedWhileItSaysItCannotUnload) {
    com_ptr<ITestCalc> calc;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()), S_OK);
    EXPECT_TRUE(server_in_extension_list()) << "the library joins the extension-module list when it loads";

    // A live object keeps it.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded());
    LONG sum = 0;
    EXPECT_EQ(calc->Add(1, 1, &sum), S_OK);
    calc = nullptr;

    // So does a server lock, with no object and no class object held by the caller.
    {
        com_ptr<IClassFactory> factory;
        ASSERT_EQ(
            CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
            S_OK);
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    }
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded());
    EXPECT_EQ(server_counter("VsTestServer_LockCount"), 1);
    {
        com_ptr<IClassFactory> factory;
        ASSERT_EQ(
            CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
            S_OK);
        ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    }
    // The platform's own cached class object does not hold the library.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(server_loaded());
    EXPECT_FALSE(server_in_extension_list()) << "the library leaves the extension-module list when it unloads";

    // And it loads again on demand.
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()), S_OK);
    EXPECT_TRUE(server_loaded());
}

TEST_F(Activation, FailureResults) {
    const CLSID missing_library = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B20");
    const CLSID no_entry_point = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B21");
    const CLSID not_a_library = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B22");
    const CLSID unregistered = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B23");
    set_inproc_server(missing_library, u"libVsNoSuchLibrary.so");
    set_inproc_server(no_entry_point, u"libplatform.so");
    {
        std::ofstream(g_registry->dir() / "not_a_library.so") << "plain text";
        set_inproc_server(not_a_library, platform::utf8_to_utf16((g_registry->dir() / "not_a_library.so").string()));
    }

    vstest::CountingUnknown outer;
    struct Case {
        const char* what;
        CLSID clsid;
        IUnknown* outer;
        DWORD context;
        IID iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"unregistered class", unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"library does not serve the class", CLSID_TestUnserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
         CLASS_E_CLASSNOTAVAILABLE},
        {"interface not answered", CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, E_NOINTERFACE},
        {"aggregation refused", CLSID_TestSolo, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, CLASS_E_NOAGGREGATION},
        {"aggregation asking for more than IUnknown", CLSID_TestCalc, &outer, CLSCTX_INPROC_SERVER, IID_ITestCalc,
         CLASS_E_NOAGGREGATION},
        {"only an out-of-process server asked for", CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
         REGDB_E_CLASSNOTREG},
        {"library file missing", missing_library, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, CO_E_DLLNOTFOUND},
        {"library without DllGetClassObject", no_entry_point, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
         CO_E_ERRORINDLL},
        {"file that is not a library", not_a_library, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, CO_E_ERRORINDLL},
    };
    for (const auto& c : cases) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &p), c.expected) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
    }
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetClassObject(unregistered, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Activation, AggregatedObjectDelegatesToItsOuterObject) {
    vstest::CountingUnknown outer;
    com_ptr<IUnknown> inner;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()), S_OK);
    com_ptr<ITestCalc> calc;
    ASSERT_EQ(inner.as(calc.put()), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "the inner object's interfaces count on the outer object";
    calc = nullptr;
    inner = nullptr;
    EXPECT_EQ(outer.refs, 1u);
}

// A class object of the test's own, registered in-process.
class CLocalCalc final : public platform::implements<CLocalCalc, ITestCalc> {
public:
    HRESULT Add(LONG a, LONG b, LONG* sum) noexcept override {
        *sum = a * b;  // tells it apart from the library's class
        return S_OK;
    }
};
class CLocalFactory final : public platform::implements<CLocalFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        return platform::make<CLocalCalc>().as(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

LONG product_or_sum(REFCLSID clsid) {
    com_ptr<ITestCalc> calc;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()))) return -1;
    LONG v = 0;
    calc->Add(3, 4, &v);
    return v;
}

TEST_F(Activation, ClassObjectsRegisteredInProcessComeFirst) {
    auto factory = platform::make<CLocalFactory>();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(product_or_sum(CLSID_TestCalc), 12);
    EXPECT_EQ(product_or_sum(CLSID_TestCalc), 12);
    EXPECT_FALSE(server_loaded());
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(product_or_sum(CLSID_TestCalc), 7);

    // A class known only in-process; a single-use registration serves once.
    const CLSID local = platform::make_guid("7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B30");
    ASSERT_EQ(CoRegisterClassObject(local, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
    EXPECT_EQ(product_or_sum(local), 12);
    EXPECT_EQ(product_or_sum(local), -1);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(local, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), E_INVALIDARG);
}

TEST_F(Activation, ManyThreadsCreateWhileLibrariesAreFreed) {
    constexpr int k_threads = 4, k_rounds = 300;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_rounds; ++i) {
                if (t == 0 && i % 10 == 0) CoFreeUnusedLibraries();
                com_ptr<ITestCalc> calc;
                if (CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, calc.put_void()) !=
                    S_OK)
                    continue;
                LONG sum = 0;
                if (calc->Add(i, t, &sum) == S_OK && sum == i + t) ++created;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(created.load(), k_threads * k_rounds);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(server_loaded());
}

TEST_F(Activation, ThePlatformServesTheScriptRegistrar) {
    com_ptr<IRegistrar> registrar;
    ASSERT_EQ(CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar, registrar.put_void()),
              S_OK);
    ASSERT_EQ(registrar->StringRegister(
                  u"HKCR { VsTest.Scripted = s 'x' { CLSID = s '{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B11}' } }"),
              S_OK);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"VsTest.Scripted", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestSolo);
    ASSERT_EQ(registrar->StringUnregister(
                  u"HKCR { VsTest.Scripted = s 'x' { CLSID = s '{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B11}' } }"),
              S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"VsTest.Scripted", &clsid), CO_E_CLASSSTRING);

    vstest::CountingUnknown outer;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Registrar, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

// Runs a command line; its exit code, with standard output and error in *output.
int run(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) *output += buffer;
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Activation, RegsvrToolRunsTheLibrarysOwnRegistration) {
    const std::string tool = std::string(VS_BIN_DIR) + "/oletool regsvr ";
    ASSERT_EQ(register_test_server("DllUnregisterServer"), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VsTest.Calc", &clsid), CO_E_CLASSSTRING);

    // The tool works on the same registry file (VS_REGISTRY is inherited).
    std::string out;
    EXPECT_EQ(run(tool + "libVsTestServer.so", &out), 0);
    EXPECT_NE(out.find("DllRegisterServer in libVsTestServer.so succeeded"), std::string::npos) << out;
    EXPECT_EQ(CLSIDFromProgID(u"VsTest.Calc", &clsid), S_OK);
    EXPECT_EQ(product_or_sum(CLSID_TestCalc), 7);

    EXPECT_EQ(run(tool + "-u -s " + VS_BIN_DIR + "/libVsTestServer.so", &out), 0);
    EXPECT_EQ(out, "") << "silent";
    EXPECT_EQ(CLSIDFromProgID(u"VsTest.Calc", &clsid), CO_E_CLASSSTRING);

    struct Case {
        const char* args;
        int exit_code;
        const char* message;
    };
    const Case failures[] = {
        {"libVsNoSuchLibrary.so", 3, "cannot load libVsNoSuchLibrary.so"},
        {"libplatform.so", 4, "has no entry point DllRegisterServer"},
        {"-s libplatform.so", 4, ""},
        {"", 2, "LIBRARY is required"},
        {"-x libVsTestServer.so", 2, "not expected: -x"},
    };
    for (const auto& c : failures) {
        EXPECT_EQ(run(tool + c.args, &out), c.exit_code) << c.args;
        if (*c.message) EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
        else EXPECT_EQ(out, "") << c.args;
    }
}

TEST(ClassIdentifierText, RoundTripsAndRejectsMalformedText) {
    OLECHAR buffer[39];
    EXPECT_EQ(StringFromGUID2(CLSID_TestCalc, buffer, 38), 0);
    ASSERT_EQ(StringFromGUID2(CLSID_TestCalc, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), u"{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10}");

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_TestSolo, &text), S_OK);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, CLSID_TestSolo);
    CoTaskMemFree(text);
    EXPECT_EQ(CLSIDFromString(u"{7d3b8a41-5e0f-4c6b-9a52-0f1e2d3c4b10}", &back), S_OK);
    EXPECT_EQ(back, CLSID_TestCalc);

    for (const char16_t* bad : {u"{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B1}", u"{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10",
                                u"{7D3B8A41+5E0F-4C6B-9A52-0F1E2D3C4B10}", u"", u"No.Such.ProgID", u"Bad\\ProgID"}) {
        back = CLSID_TestCalc;
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << platform::utf16_to_utf8(bad);
        EXPECT_EQ(back, CLSID_NULL);
    }
    LPOLESTR progid = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestUnserved, &progid), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progid, nullptr);
}

TEST(Initialization, CountsPerThreadAndKeepsTheMode) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
