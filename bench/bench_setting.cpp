// The setting against the simulated host: put_Value of a long on a bound plain property (the
// value is checked against the property's type information each time), and Apply + Retrieve
// of one setting. Beside the time, each benchmark reports the calls made into the host per
// operation, counted by a proxy that stands between the component and every host object.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "acquiremode/interfaces.h"
#include "counting_host.h"
#include "host/host_contract.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/resources.h"

namespace {

using vsbench::g_host_calls;

// The host's own class object for its root, so that the counting proxy can stand in front of it.
IClassFactory* g_real_root_factory = nullptr;
HRESULT make_real_root(IDispatch** out) noexcept {
    return g_real_root_factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(out));
}

bool set_up() {
    static const bool ok = [] {
        char dir[] = "/tmp/vs_bench_setting_XXXXXX";
        if (!mkdtemp(dir)) return false;
        setenv("VS_REGISTRY", (std::filesystem::path(dir) / "registry.db").c_str(), 1);
        setenv("VS_INSTRUMENT", "", 1);  // the simulated host's state stays in the process
        std::string error;
        void* host = platform::open_library("libVsRecorder.so", RTLD_NOW, &error);
        if (!host) return false;
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(host, "DllRegisterServer"));
        if (!reg || FAILED(reg())) return false;
        platform::com_ptr<IClassFactory> real;
        if (FAILED(CoGetClassObject(host_contract::CLSID_VsHostRoot, CLSCTX_ALL, nullptr, uuidof<IClassFactory>(),
                                    real.put_void())))
            return false;
        g_real_root_factory = real.detach();
        auto counting = platform::make<vsbench::CCountingRootFactory>(&make_real_root);
        DWORD cookie = 0;
        if (FAILED(CoRegisterClassObject(host_contract::CLSID_VsHostRoot, counting.get(), CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
            return false;
        return SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie));
    }();
    return ok;
}

platform::com_ptr<IAcquireSetting> bound_setting(const char16_t* path) {
    platform::com_ptr<IAcquireSetting> s;
    if (FAILED(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), s.put_void())))
        return {};
    platform::unique_bstr p(SysAllocString(path));
    if (FAILED(s->put_Path(p.get()))) return {};
    return s;
}

void BM_PutValueLongOnPlainProperty(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("no simulated host");
    auto s = bound_setting(u"Camera.Gain");
    if (!s) return state.SkipWithError("setting not bound");
    VARIANT v;
    v.vt = VT_I4;
    LONG n = 0;
    const long calls_before = g_host_calls;
    for (auto _ : state) {
        v.lVal = ++n & 1023;
        if (s->put_Value(v) != S_OK) return state.SkipWithError("put_Value failed");
    }
    state.counters["host_calls_per_op"] =
        benchmark::Counter(static_cast<double>(g_host_calls - calls_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PutValueLongOnPlainProperty);

void BM_ApplyAndRetrieve(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("no simulated host");
    auto s = bound_setting(u"Camera.Gain");
    if (!s) return state.SkipWithError("setting not bound");
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 17;
    if (s->put_Value(v) != S_OK) return state.SkipWithError("put_Value failed");
    const long calls_before = g_host_calls;
    for (auto _ : state) {
        if (s->Apply() != S_OK || s->Retrieve() != S_OK) return state.SkipWithError("Apply or Retrieve failed");
    }
    state.counters["host_calls_per_op"] =
        benchmark::Counter(static_cast<double>(g_host_calls - calls_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ApplyAndRetrieve);

}  // namespace

BENCHMARK_MAIN();
