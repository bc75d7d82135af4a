// CoCreateInstance of a class whose server library is already loaded, and of a class object
// registered in-process, against creating the same kind of object directly with make<T>().
// Each activation benchmark measures the direct creation in the same run and reports
// "x_direct", its time per object divided by the direct one.
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "../platform/tests/testserver/test_server.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/resources.h"

namespace {

using vstest::ITestCalc;

// The same shape as the test server's class.
class CCalc final : public platform::implements<CCalc, ITestCalc> {
public:
    HRESULT Add(LONG a, LONG b, LONG* sum) noexcept override {
        *sum = a + b;
        return S_OK;
    }
};
class CCalcFactory final : public platform::implements<CCalcFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        *ppv = nullptr;
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        try {
            return platform::make<CCalc>().as(riid, ppv);
        }
        CATCH_RETURN()
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

void create_direct() {
    void* p = nullptr;
    benchmark::DoNotOptimize(platform::make<CCalc>().as(vstest::IID_ITestCalc, &p));
    static_cast<IUnknown*>(p)->Release();
}

double direct_ns_per_object(std::int64_t n) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < n; ++i) create_direct();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n);
}

void activate_and_compare(benchmark::State& state, REFCLSID clsid) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        void* p = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, vstest::IID_ITestCalc, &p);
        if (FAILED(hr)) {
            state.SkipWithError("CoCreateInstance failed");
            return;
        }
        static_cast<IUnknown*>(p)->Release();
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                double(state.iterations());
    state.counters["x_direct"] = ns / direct_ns_per_object(state.iterations());
}

void BM_MakeDirect(benchmark::State& state) {
    for (auto _ : state) create_direct();
}
BENCHMARK(BM_MakeDirect);

// The test server registered in a registry file of the benchmark's own, and loaded once.
void BM_CoCreateInstance_LoadedLibrary(benchmark::State& state) {
    static const HRESULT ready = [] {
        void* h = platform::open_library(vstest::k_test_server_file, RTLD_NOW | RTLD_LOCAL);
        if (!h) return E_FAIL;
        auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(h, "DllRegisterServer"));
        HRESULT hr = reg ? reg() : E_FAIL;
        dlclose(h);
        return hr;
    }();
    if (FAILED(ready)) {
        state.SkipWithError("the test server library (target VsTestServer) cannot be registered");
        return;
    }
    activate_and_compare(state, vstest::CLSID_TestCalc);
}
BENCHMARK(BM_CoCreateInstance_LoadedLibrary);

void BM_CoCreateInstance_RegisteredClassObject(benchmark::State& state) {
    const CLSID clsid = platform::make_guid("2E8F0C55-7A43-4D1E-9B0A-6C5D4E3F2A10");
    auto factory = platform::make<CCalcFactory>();
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
        state.SkipWithError("CoRegisterClassObject failed");
        return;
    }
    activate_and_compare(state, clsid);
    (void)CoRevokeClassObject(cookie);
}
BENCHMARK(BM_CoCreateInstance_RegisteredClassObject);

// A registry of the benchmark's own, removed at exit.
struct private_registry {
    std::filesystem::path dir;
    private_registry() {
        char tmpl[] = "/tmp/vs_bench_activation_XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        setenv("VS_REGISTRY", (dir / "registry.db").c_str(), 1);
    }
    ~private_registry() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
} g_registry;

}  // namespace

BENCHMARK_MAIN();
