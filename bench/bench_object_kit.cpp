// The object kit's QueryInterface and AddRef/Release against a hand-written vtable object.
#include <atomic>

#include <benchmark/benchmark.h>

#include "platform/com.h"

namespace {

struct IPing : IUnknown {
    virtual HRESULT Ping(LONG* out) noexcept = 0;
};
PLATFORM_INTERFACE(IPing, IUnknown, "0A6B8C4E-8E55-4E0C-9B51-3A4F2F4C1D01");
struct IPong : IUnknown {
    virtual HRESULT Pong() noexcept = 0;
};
PLATFORM_INTERFACE(IPong, IUnknown, "0A6B8C4E-8E55-4E0C-9B51-3A4F2F4C1D02");

class CKit final : public platform::implements<CKit, IPing, IPong, ISupportErrorInfo> {
public:
    HRESULT Ping(LONG* out) noexcept override {
        *out = 1;
        return S_OK;
    }
    HRESULT Pong() noexcept override { return S_OK; }
    HRESULT InterfaceSupportsErrorInfo(REFIID) noexcept override { return S_FALSE; }
};

// The way such an object is written by hand: explicit comparisons and an interlocked counter,
// as objects reachable from several threads need.
class CHand final : public IPing, public IPong, public ISupportErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPing) *ppv = static_cast<IPing*>(this);
        else if (riid == IID_IPong) *ppv = static_cast<IPong*>(this);
        else if (riid == IID_ISupportErrorInfo) *ppv = static_cast<ISupportErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() noexcept override {
        ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (!r) delete this;
        return r;
    }
    HRESULT Ping(LONG* out) noexcept override {
        *out = 1;
        return S_OK;
    }
    HRESULT Pong() noexcept override { return S_OK; }
    HRESULT InterfaceSupportsErrorInfo(REFIID) noexcept override { return S_FALSE; }

private:
    std::atomic<ULONG> refs_{1};
};

template <class Obj>
IPing* create() {
    if constexpr (std::is_same_v<Obj, CKit>) return platform::make<CKit>().detach();
    else return new CHand;
}

template <class Obj>
void BM_QueryInterface(benchmark::State& state) {
    IPing* p = create<Obj>();
    for (auto _ : state) {
        void* out;
        benchmark::DoNotOptimize(p->QueryInterface(IID_ISupportErrorInfo, &out));
        static_cast<IUnknown*>(out)->Release();
    }
    p->Release();
}
BENCHMARK_TEMPLATE(BM_QueryInterface, CKit);
BENCHMARK_TEMPLATE(BM_QueryInterface, CHand);

template <class Obj>
void BM_AddRefRelease(benchmark::State& state) {
    IPing* p = create<Obj>();
    for (auto _ : state) {
        p->AddRef();
        benchmark::DoNotOptimize(p->Release());
    }
    p->Release();
}
BENCHMARK_TEMPLATE(BM_AddRefRelease, CKit);
BENCHMARK_TEMPLATE(BM_AddRefRelease, CHand);

}  // namespace

BENCHMARK_MAIN();
