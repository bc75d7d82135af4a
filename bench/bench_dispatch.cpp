// Late-bound calls through a dual declaration against the same members called through
// the vtable: a property get returning a long, and a method with two arguments. Each
// Invoke benchmark times its direct peer in the same run and reports the ratio.
#include <time.h>

#include <benchmark/benchmark.h>

#include "platform/com.h"
#include "platform/dual.h"

namespace {

struct IBenchTarget : IDispatch {
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Count(LONG newVal) noexcept = 0;
    virtual HRESULT Scale(LONG Value, double Factor, double* pResult) noexcept = 0;
};
PLATFORM_INTERFACE(IBenchTarget, IDispatch, "6A1D2E30-5B4C-4D3E-8F70-112233445566");

PLATFORM_DUAL(IBenchTarget) {
    using namespace platform::decl;
    d.get(&IBenchTarget::get_Count, 1, u"Count");
    d.put(&IBenchTarget::put_Count, 1, u"Count");
    d.method(&IBenchTarget::Scale, 2, u"Scale", {in(u"Value"), in(u"Factor"), retval(u"pResult")});
}

// Members out of line, as a client calling into another library sees them.
class CBenchTarget final : public platform::implements<CBenchTarget, platform::dual<IBenchTarget>> {
public:
    [[gnu::noinline]] HRESULT get_Count(LONG* p) noexcept override {
        if (!p) return E_POINTER;
        *p = count_;
        return S_OK;
    }
    [[gnu::noinline]] HRESULT put_Count(LONG v) noexcept override {
        count_ = v;
        return S_OK;
    }
    [[gnu::noinline]] HRESULT Scale(LONG value, double factor, double* p) noexcept override {
        if (!p) return E_POINTER;
        *p = value * factor;
        return S_OK;
    }

private:
    LONG count_ = 42;
};

// The object through an opaque pointer, so the direct calls stay virtual calls.
IBenchTarget* make_target(platform::com_ptr<CBenchTarget>& keep) {
    keep = platform::make<CBenchTarget>();
    IBenchTarget* p = keep.get();
    benchmark::DoNotOptimize(p);
    return p;
}

// Thread CPU time, so that other work on a shared machine does not skew the ratio.
double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

template <class F>
double ns_per_call(F&& f, int n) {
    double t0 = cpu_ns();
    for (int i = 0; i < n; ++i) f();
    return (cpu_ns() - t0) / n;
}

void report(benchmark::State& state, double invoke_ns, double direct_ns) {
    state.counters["invoke_ns"] = invoke_ns;
    state.counters["direct_ns"] = direct_ns;
    state.counters["ratio"] = invoke_ns / direct_ns;
}

void BM_InvokePropertyGetLong(benchmark::State& state) {
    platform::com_ptr<CBenchTarget> keep;
    IBenchTarget* t = make_target(keep);
    IDispatch* d = t;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    auto invoke = [&] {
        HRESULT hr = d->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(r.lVal);
    };
    auto direct = [&] {
        LONG v;
        HRESULT hr = t->get_Count(&v);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(v);
    };
    for (auto _ : state) invoke();
    constexpr int n = 2'000'000;
    report(state, ns_per_call(invoke, n), ns_per_call(direct, n));
}
BENCHMARK(BM_InvokePropertyGetLong);

void BM_InvokeMethodTwoArgs(benchmark::State& state) {
    platform::com_ptr<CBenchTarget> keep;
    IBenchTarget* t = make_target(keep);
    IDispatch* d = t;
    VARIANT args[2];  // reversed: Factor, then Value
    args[0].vt = VT_R8;
    args[0].dblVal = 1.5;
    args[1].vt = VT_I4;
    args[1].lVal = 7;
    DISPPARAMS dp{args, nullptr, 2, 0};
    VARIANT r;
    auto invoke = [&] {
        HRESULT hr = d->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp, &r,
                               nullptr, nullptr);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(r.dblVal);
    };
    auto direct = [&] {
        double v;
        HRESULT hr = t->Scale(7, 1.5, &v);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(v);
    };
    for (auto _ : state) invoke();
    constexpr int n = 2'000'000;
    report(state, ns_per_call(invoke, n), ns_per_call(direct, n));
}
BENCHMARK(BM_InvokeMethodTwoArgs);

// The same method with arguments a script would send as text, so both are coerced.
void BM_InvokeMethodTwoArgsCoerced(benchmark::State& state) {
    platform::com_ptr<CBenchTarget> keep;
    IBenchTarget* t = make_target(keep);
    IDispatch* d = t;
    platform::unique_variant factor, value;
    factor.vt = VT_BSTR;
    factor.bstrVal = SysAllocString(u"1.5");
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"7");
    VARIANT args[2] = {factor, value};
    DISPPARAMS dp{args, nullptr, 2, 0};
    VARIANT r;
    for (auto _ : state) {
        HRESULT hr = d->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(r.dblVal);
    }
}
BENCHMARK(BM_InvokeMethodTwoArgsCoerced);

void BM_GetIDsOfNamesOneName(benchmark::State& state) {
    platform::com_ptr<CBenchTarget> keep;
    IDispatch* d = make_target(keep);
    LPOLESTR name = const_cast<LPOLESTR>(u"scale");
    for (auto _ : state) {
        DISPID id;
        HRESULT hr = d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_GetIDsOfNamesOneName);

}  // namespace

BENCHMARK_MAIN();
