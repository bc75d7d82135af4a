// Profiles against the simulated host. Apply and Retrieve of a profile of 1,000 settings bound to
// plain host properties, each beside its peer timed in the same iterations: the same host puts
// (or gets) made directly through IDispatch::Invoke on the same objects; and beside the same
// settings' own Apply (Retrieve) called one by one, which shows what the profile adds to them. AddNew and Add of N
// settings for N = 100, 1,000, 10,000, reported per setting (flat when linear in N). Find by
// name in a profile of 10,000 settings, reported per compared setting.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <time.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquiremode/interfaces.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/resources.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;

// The host registered in a registry of the program's own; the component's classes served here.
bool serve_classes() {
    static const bool served = [] {
        char dir[] = "/tmp/vs_bench_profile_XXXXXX";
        if (!mkdtemp(dir)) return false;
        setenv("VS_REGISTRY", (std::filesystem::path(dir) / "registry.db").c_str(), 1);
        setenv("VS_INSTRUMENT", "", 1);  // the simulated host's state stays in the process: no file writes timed
        std::string error;
        void* host = platform::open_library("libVsRecorder.so", RTLD_NOW, &error);
        auto register_host = host ? reinterpret_cast<HRESULT (*)()>(dlsym(host, "DllRegisterServer")) : nullptr;
        DWORD cookie = 0;
        return register_host && SUCCEEDED(register_host()) &&
               SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie)) &&
               SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireProfile, &cookie));
    }();
    return served;
}

// Thread CPU time, so that other work on a shared machine does not skew the ratios.
double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

com_ptr<IAcquireProfile> new_profile() {
    com_ptr<IAcquireProfile> p;
    (void)CoCreateInstance(CLSID_AcquireProfile, nullptr, CLSCTX_ALL, uuidof<IAcquireProfile>(), p.put_void());
    return p;
}

// Plain host properties and a value each accepts.
struct plain_property {
    const char16_t* path;
    double value;
};
constexpr plain_property plain_properties[] = {{u"Camera.Gain", 12}, {u"Camera.Exposure", 0.5}, {u"Stage.X", 1.5},
                                               {u"Stage.Y", -2.5},   {u"Stage.Z", 3.25},        {u"Stage.Position", 4}};

const plain_property& property_for(long i) { return plain_properties[i % std::size(plain_properties)]; }

unique_bstr setting_name(long i) { return unique_bstr(u"s" + platform::utf8_to_utf16(std::to_string(i))); }

// A profile of `n` settings bound to plain properties, each holding a value, and the same moves
// as the peer makes them: object, DISPID and value of every setting.
struct bound_profile {
    struct host_property {
        com_ptr<IDispatch> object;
        DISPID id = DISPID_UNKNOWN;
        VARIANT value{};
    };
    com_ptr<IAcquireProfile> profile;
    std::vector<com_ptr<IAcquireSetting>> settings;
    std::vector<host_property> peer;

    explicit bound_profile(long n) : profile(new_profile()) {
        if (!profile) return;
        for (long i = 0; i < n; ++i) {
            com_ptr<IAcquireSetting> s;
            unique_bstr path(property_for(i).path);
            if (FAILED(profile->AddNew(setting_name(i).get(), path.get(), s.put())) || !s) return;
            VARIANT v{};
            v.vt = VT_R8;
            v.dblVal = property_for(i).value;
            if (s->put_Value(v) != S_OK) return;
            settings.push_back(s);
            host_property& h = peer.emplace_back();
            LONG id = 0;
            (void)s->get_Object(h.object.put());
            (void)s->get_PropertyID(&id);
            h.id = id;
            (void)s->get_Value(&h.value);
        }
    }
    bool ready(long n) const { return profile && static_cast<long>(peer.size()) == n; }
};

// Time spent in the profile's member, in the settings' own members called one by one, and in
// the peer's direct host calls, over all iterations.
struct split_times {
    double profile = 0, settings = 0, peer = 0;
};

void report(benchmark::State& state, const split_times& t, long settings) {
    const double per = static_cast<double>(state.iterations()) * static_cast<double>(settings);
    state.counters["profile_ns_per_setting"] = t.profile / per;
    state.counters["settings_ns_per_setting"] = t.settings / per;
    state.counters["peer_ns_per_setting"] = t.peer / per;
    state.counters["ratio"] = t.profile / t.peer;
    state.counters["ratio_to_settings"] = t.profile / t.settings;
}

void BM_ProfileApply(benchmark::State& state) {
    if (!serve_classes()) return state.SkipWithError("no simulated host");
    const long n = state.range(0);
    bound_profile b(n);
    if (!b.ready(n)) return state.SkipWithError("profile not bound");
    DISPID named = DISPID_PROPERTYPUT;
    split_times t;
    for (auto _ : state) {
        const double t0 = cpu_ns();
        if (b.profile->Apply() != S_OK) return state.SkipWithError("Apply failed");
        const double t1 = cpu_ns();
        for (auto& s : b.settings)
            if (s->Apply() != S_OK) return state.SkipWithError("setting Apply failed");
        const double t2 = cpu_ns();
        for (auto& h : b.peer) {
            DISPPARAMS params{&h.value, &named, 1, 1};
            if (FAILED(h.object->Invoke(h.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                                        nullptr, nullptr)))
                return state.SkipWithError("peer put failed");
        }
        t.profile += t1 - t0;
        t.settings += t2 - t1;
        t.peer += cpu_ns() - t2;
    }
    report(state, t, n);
}
BENCHMARK(BM_ProfileApply)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ProfileRetrieve(benchmark::State& state) {
    if (!serve_classes()) return state.SkipWithError("no simulated host");
    const long n = state.range(0);
    bound_profile b(n);
    if (!b.ready(n)) return state.SkipWithError("profile not bound");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    split_times t;
    for (auto _ : state) {
        const double t0 = cpu_ns();
        if (b.profile->Retrieve() != S_OK) return state.SkipWithError("Retrieve failed");
        const double t1 = cpu_ns();
        for (auto& s : b.settings)
            if (s->Retrieve() != S_OK) return state.SkipWithError("setting Retrieve failed");
        const double t2 = cpu_ns();
        for (auto& h : b.peer) {
            VARIANT result;
            VariantInit(&result);
            if (FAILED(h.object->Invoke(h.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                        nullptr, nullptr)))
                return state.SkipWithError("peer get failed");
            (void)VariantClear(&result);
        }
        t.profile += t1 - t0;
        t.settings += t2 - t1;
        t.peer += cpu_ns() - t2;
    }
    report(state, t, n);
}
BENCHMARK(BM_ProfileRetrieve)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A new profile filled by AddNew with a name and a path (bound, retrieved, added) per setting.
void BM_AddNew(benchmark::State& state) {
    if (!serve_classes()) return state.SkipWithError("no simulated host");
    const long n = state.range(0);
    std::vector<unique_bstr> names, paths;
    for (long i = 0; i < n; ++i) {
        names.push_back(setting_name(i));
        paths.emplace_back(property_for(i).path);
    }
    for (auto _ : state) {
        auto p = new_profile();
        for (long i = 0; i < n; ++i) {
            if (p->AddNew(names[i].get(), paths[i].get(), nullptr) != S_OK) return state.SkipWithError("AddNew failed");
        }
        state.PauseTiming();
        p.reset();  // releasing the settings is not AddNew's cost
        state.ResumeTiming();
    }
    state.counters["ns_per_setting"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddNew)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Existing settings added to a new profile: the refusal of an object already present is the
// only cost that could grow with N.
void BM_Add(benchmark::State& state) {
    if (!serve_classes()) return state.SkipWithError("no simulated host");
    const long n = state.range(0);
    std::vector<com_ptr<IAcquireSetting>> settings(static_cast<std::size_t>(n));
    for (auto& s : settings)
        if (FAILED(
                CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), s.put_void())))
            return state.SkipWithError("no setting");
    for (auto _ : state) {
        auto p = new_profile();
        for (auto& s : settings)
            if (p->Add(s.get()) != S_OK) return state.SkipWithError("Add failed");
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.counters["ns_per_setting"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Add)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Find of the last setting's name: every name of the profile is compared once.
void BM_FindByName(benchmark::State& state) {
    if (!serve_classes()) return state.SkipWithError("no simulated host");
    const long n = state.range(0);
    auto p = new_profile();
    for (long i = 0; i < n; ++i)
        if (p->AddNew(setting_name(i).get(), nullptr, nullptr) != S_OK) return state.SkipWithError("AddNew failed");
    // Another case of the last name: the comparison ignores case.
    unique_bstr wanted(u"S" + platform::utf8_to_utf16(std::to_string(n - 1)));
    for (auto _ : state) {
        IAcquireSetting* found = nullptr;
        if (p->Find(wanted.get(), &found) != S_OK) return state.SkipWithError("Find failed");
        found->Release();
    }
    state.counters["ns_per_compared_setting"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindByName)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
