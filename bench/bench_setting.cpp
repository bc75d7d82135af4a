// The setting against the simulated host: put_Value of a long on a bound plain property (the
// value is checked against the property's type information each time), and Apply + Retrieve
// of one setting. Beside the time, each benchmark reports the calls made into the host per
// operation, counted by a proxy that stands between the component and every host object.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquiremode/interfaces.h"
#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/resources.h"
#include "settings/setting_class_object.h"

namespace {

long g_host_calls = 0;

// Forwards IDispatch to a host object, counting each call, and wraps the objects it hands out.
class CCountingHost final : public platform::implements<CCountingHost, IDispatch> {
public:
    explicit CCountingHost(IDispatch* real) : real_(real) {}
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        ++g_host_calls;
        return real_->QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* p) noexcept override {
        ++g_host_calls;
        return real_->GetTypeInfoCount(p);
    }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** p) noexcept override {
        ++g_host_calls;
        return real_->GetTypeInfo(i, l, p);
    }
    HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) noexcept override {
        ++g_host_calls;
        return real_->GetIDsOfNames(r, n, c, l, d);
    }
    HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* result, EXCEPINFO* e, UINT* a) noexcept override {
        ++g_host_calls;
        const HRESULT hr = real_->Invoke(id, r, l, f, p, result, e, a);
        if (SUCCEEDED(hr) && result && result->vt == VT_DISPATCH && result->pdispVal) {
            auto wrapped = platform::make<CCountingHost>(result->pdispVal);
            result->pdispVal->Release();
            result->pdispVal = wrapped.detach();
        }
        return hr;
    }

private:
    platform::com_ptr<IDispatch> real_;
};

// Serves the host root class through the proxy.
class CCountingRootFactory final : public platform::implements<CCountingRootFactory, IClassFactory> {
public:
    explicit CCountingRootFactory(IClassFactory* real) : real_(real) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        platform::com_ptr<IDispatch> root;
        RETURN_IF_FAILED(real_->CreateInstance(outer, IID_IDispatch, root.put_void()));
        auto proxy = platform::make<CCountingHost>(root.get());
        return proxy->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

private:
    platform::com_ptr<IClassFactory> real_;
};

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
        auto counting = platform::make<CCountingRootFactory>(real.get());
        DWORD cookie = 0;
        if (FAILED(CoRegisterClassObject(host_contract::CLSID_VsHostRoot, counting.get(), CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
            return false;
        return SUCCEEDED(acquiremode::RegisterAcquireSettingClassObject(&cookie));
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
