// Active profiles against the simulated host. One host change of a watched property with
// active profiles of 10 and 1,000 watched settings: host calls and time per change (the host
// calls stay constant; the time also holds the host's own notification of every sink on the
// changed object). Making a 1,000-setting profile active (Add: Rebind, Apply, one advise per bound
// host object) beside Apply alone of the same profile while it is not active, timed in the same
// iterations, with host calls of each. Creating N profiles while the
// all-profiles object is held, for N = 2,000 and 20,000, reported per profile (flat when linear).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <time.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquiremode/interfaces.h"
#include "counting_host.h"
#include "host/host_contract.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "recorder/host.h"
#include "value_change_counter.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using vsbench::g_host_calls;

// A registry of the program's own; the host's root served through the counting proxy and the
// component's classes served from this process.
bool set_up() {
    static const bool ok = [] {
        char dir[] = "/tmp/vs_bench_active_XXXXXX";
        if (!mkdtemp(dir)) return false;
        setenv("VS_REGISTRY", (std::filesystem::path(dir) / "registry.db").c_str(), 1);
        auto counting = platform::make<vsbench::CCountingRootFactory>(&vsrec::create_root);
        DWORD cookie = 0;
        return SUCCEEDED(CoRegisterClassObject(host_contract::CLSID_VsHostRoot, counting.get(), CLSCTX_INPROC_SERVER,
                                               REGCLS_MULTIPLEUSE, &cookie)) &&
               SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie)) &&
               SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireProfile, &cookie)) &&
               SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireActiveProfiles, &cookie)) &&
               SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireAllProfiles, &cookie));
    }();
    return ok;
}

double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

template <class I>
com_ptr<I> create(REFCLSID clsid) {
    com_ptr<I> p;
    (void)CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), p.put_void());
    return p;
}

// A profile of `n` settings: the first bound to Stage.Z, the others to plain properties the
// changes below leave alone.
com_ptr<IAcquireProfile> profile_of(long n) {
    static const char16_t* const others[] = {u"Camera.Gain", u"Camera.Exposure", u"Stage.X", u"Stage.Y",
                                             u"Stage.Position"};
    auto profile = create<IAcquireProfile>(CLSID_AcquireProfile);
    if (!profile) return {};
    unique_bstr category(SysAllocString(u"Bench"));
    (void)profile->put_Category(category.get());
    for (long i = 0; i < n; ++i) {
        unique_bstr name(u"s" + platform::utf8_to_utf16(std::to_string(i)));
        unique_bstr path(SysAllocString(i == 0 ? u"Stage.Z" : others[i % std::size(others)]));
        com_ptr<IAcquireSetting> s;
        if (FAILED(profile->AddNew(name.get(), path.get(), s.put()))) return {};
    }
    return profile;
}

void BM_HostChangeOfWatchedProperty(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("set-up failed");
    auto profile = profile_of(state.range(0));
    auto active = create<IAcquireActiveProfiles>(CLSID_AcquireActiveProfiles);
    if (!profile || !active) return state.SkipWithError("no profile or active profiles");
    (void)active->put_AutoApply(VARIANT_TRUE);
    if (FAILED(active->Add(profile.get()))) return state.SkipWithError("Add failed");
    auto sink = platform::make<CValueChangeCounter>();
    com_ptr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (FAILED(active.try_as<IConnectionPointContainer>()->FindConnectionPoint(IID_IAcquireActiveProfilesEvents,
                                                                               point.put())) ||
        FAILED(point->Advise(static_cast<IAcquireActiveProfilesEvents*>(sink.get()), &cookie)))
        return state.SkipWithError("cannot listen");

    double z = 0;
    const long calls_before = g_host_calls;
    for (auto _ : state) {
        z = z == 1 ? 2 : 1;
        if (FAILED(vsrec::hardware_set(u"Stage.Z", z))) return state.SkipWithError("hardware_set failed");
    }
    state.counters["host_calls_per_change"] =
        benchmark::Counter(static_cast<double>(g_host_calls - calls_before), benchmark::Counter::kAvgIterations);
    state.counters["events_per_change"] =
        benchmark::Counter(static_cast<double>(sink->value_changes), benchmark::Counter::kAvgIterations);
    (void)point->Unadvise(cookie);
    (void)active->Clear();
}
BENCHMARK(BM_HostChangeOfWatchedProperty)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_AddBesideApply(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("set-up failed");
    auto profile = profile_of(state.range(0));
    auto active = create<IAcquireActiveProfiles>(CLSID_AcquireActiveProfiles);
    if (!profile || !active) return state.SkipWithError("no profile or active profiles");
    (void)active->put_AutoApply(VARIANT_TRUE);
    double add_ns = 0, apply_ns = 0;
    long add_calls = 0, apply_calls = 0;
    for (auto _ : state) {
        // Each iteration starts with the profile not active: Apply alone has no tracker behind it
        // (a tracker would hear every put), and Add makes the profile active afresh.
        state.PauseTiming();
        (void)active->Clear();
        state.ResumeTiming();
        long calls = g_host_calls;
        double t = cpu_ns();
        if (FAILED(profile->Apply())) return state.SkipWithError("Apply failed");
        apply_ns += cpu_ns() - t;
        apply_calls += g_host_calls - calls;
        calls = g_host_calls;
        t = cpu_ns();
        if (FAILED(active->Add(profile.get()))) return state.SkipWithError("Add failed");
        add_ns += cpu_ns() - t;
        add_calls += g_host_calls - calls;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["add_ms"] = add_ns / n / 1e6;
    state.counters["apply_ms"] = apply_ns / n / 1e6;
    state.counters["add_host_calls"] = static_cast<double>(add_calls) / n;
    state.counters["apply_host_calls"] = static_cast<double>(apply_calls) / n;
    state.counters["add_over_apply"] = apply_ns > 0 ? add_ns / apply_ns : 0;
    (void)active->Clear();
}
BENCHMARK(BM_AddBesideApply)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CreateProfilesWithAllProfilesHeld(benchmark::State& state) {
    if (!set_up()) return state.SkipWithError("set-up failed");
    const long n = state.range(0);
    double ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto all = create<IAcquireAllProfiles>(CLSID_AcquireAllProfiles);
        if (!all) return state.SkipWithError("no all-profiles object");
        std::vector<com_ptr<IAcquireProfile>> made;
        made.reserve(static_cast<std::size_t>(n));
        state.ResumeTiming();
        const double t = cpu_ns();
        for (long i = 0; i < n; ++i) made.push_back(create<IAcquireProfile>(CLSID_AcquireProfile));
        ns += cpu_ns() - t;
        state.PauseTiming();
        LONG count = 0;
        if (FAILED(all->get_Count(&count)) || count != n) return state.SkipWithError("profiles not listed");
        all = nullptr;
        made.clear();
        state.ResumeTiming();
    }
    state.counters["ns_per_profile"] = ns / static_cast<double>(state.iterations()) / static_cast<double>(n);
}
BENCHMARK(BM_CreateProfilesWithAllProfilesHeld)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
