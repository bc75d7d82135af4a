// Value conversion and copying against the plain C library doing the same job.
// Each pair is named BM_<case>/platform and BM_<case>/peer; the ratio is printed at the end.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/variant.h"

namespace {

// The peer's UTF-16 to 8-bit step, as a caller using the C library would need.
std::size_t narrow(BSTR s, char* buf, std::size_t cap) {
    // Copies each UTF-16 unit's low 8 bits into buf and stops at cap - 1 so the terminator always
    // fits. cap must be at least 1, because buf[i] = 0 is written even when nothing is copied. For
    // u"-1234567" with cap 64 it copies 8 chars, writes buf[8] = 0 and returns 8.
    const UINT n = SysStringLen(s);
    std::size_t i = 0;
    for (; i < n && i + 1 < cap; ++i) buf[i] = static_cast<char>(s[i]);
    buf[i] = 0;
    return i;
}

// n must not exceed 64, the size of wide. SysAllocStringLen takes the length explicitly, so wide
// needs no terminator.
BSTR widen(const char* text, int n) {
    OLECHAR wide[64];
    for (int i = 0; i < n; ++i) wide[i] = static_cast<OLECHAR>(text[i]);
    return SysAllocStringLen(wide, static_cast<UINT>(n));
}

// dst is initialized once, and each iteration clears it after the conversion. Each timed pass is
// therefore one conversion plus freeing its result, matching the peer's allocate-and-free pair.
// src is never cleared here; callers own it.
void change_type(benchmark::State& state, const VARIANT& src, VARTYPE vt) {
    VARIANT dst;
    VariantInit(&dst);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VariantChangeType(&dst, &src, 0, vt));
        (void)VariantClear(&dst);
    }
}

// The returned VARIANT owns the new BSTR, and the caller must VariantClear it.
VARIANT text_variant(const char16_t* s) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

void BM_I4ToBstr_platform(benchmark::State& state) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = -1234567;
    // An I4 source holds no allocation, so unlike the text cases nothing is cleared afterwards.
    change_type(state, v, VT_BSTR);
}
void BM_I4ToBstr_peer(benchmark::State& state) {
    LONG value = -1234567;
    // Hiding value from the optimizer keeps the formatting from being folded into a constant.
    benchmark::DoNotOptimize(value);
    for (auto _ : state) {
        char buf[32];
        // snprintf returns 8 for "-1234567", and that count goes straight to widen.
        const int n = std::snprintf(buf, sizeof buf, "%d", value);
        BSTR b = widen(buf, n);
        benchmark::DoNotOptimize(b);
        SysFreeString(b);
    }
}

void BM_R8ToBstr_platform(benchmark::State& state) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = 1234567.125;
    change_type(state, v, VT_BSTR);
}
void BM_R8ToBstr_peer(benchmark::State& state) {
    double value = 1234567.125;
    benchmark::DoNotOptimize(value);
    for (auto _ : state) {
        char buf[40];
        // %.15G keeps up to 15 significant digits and drops trailing zeros, so 1234567.125 becomes
        // "1234567.125", 11 chars.
        const int n = std::snprintf(buf, sizeof buf, "%.15G", value);
        BSTR b = widen(buf, n);
        benchmark::DoNotOptimize(b);
        SysFreeString(b);
    }
}

void BM_BstrToI4_platform(benchmark::State& state) {
    VARIANT v = text_variant(u"-1234567");
    change_type(state, v, VT_I4);
    (void)VariantClear(&v);
}
void BM_BstrToI4_peer(benchmark::State& state) {
    VARIANT v = text_variant(u"-1234567");
    for (auto _ : state) {
        char buf[64];
        // The narrowing runs inside the loop so the peer pays the same BSTR-to-8-bit cost that the
        // platform conversion faces. buf is always terminated for strtol.
        narrow(v.bstrVal, buf, sizeof buf);
        benchmark::DoNotOptimize(std::strtol(buf, nullptr, 10));
    }
    (void)VariantClear(&v);
}

void BM_BstrToR8_platform(benchmark::State& state) {
    VARIANT v = text_variant(u"1234.5678");
    change_type(state, v, VT_R8);
    (void)VariantClear(&v);
}
void BM_BstrToR8_peer(benchmark::State& state) {
    VARIANT v = text_variant(u"1234.5678");
    for (auto _ : state) {
        char buf[64];
        narrow(v.bstrVal, buf, sizeof buf);
        benchmark::DoNotOptimize(std::strtod(buf, nullptr));
    }
    (void)VariantClear(&v);
}

void BM_BstrToDate_platform(benchmark::State& state) {
    VARIANT v = text_variant(u"3/15/2023 12:30:00 PM");
    change_type(state, v, VT_DATE);
    (void)VariantClear(&v);
}
void BM_BstrToDate_peer(benchmark::State& state) {
    VARIANT v = text_variant(u"3/15/2023 12:30:00 PM");
    for (auto _ : state) {
        char buf[64];
        narrow(v.bstrVal, buf, sizeof buf);
        std::tm tm{};
        strptime(buf, "%m/%d/%Y %I:%M:%S %p", &tm);
        // timegm gives seconds since 1970 in UTC. Dividing by 86400 gives days, and 25569 moves
        // the count to the OLE date origin of 30 December 1899.
        benchmark::DoNotOptimize(double(timegm(&tm)) / 86400.0 + 25569.0);
    }
    (void)VariantClear(&v);
}

void BM_CopyBstr_platform(benchmark::State& state) {
    VARIANT v = text_variant(u"a string of some thirty-two char");
    VARIANT dst;
    VariantInit(&dst);
    for (auto _ : state) {
        // The clear that follows frees the copied BSTR, so each pass allocates and frees once,
        // like the peer.
        benchmark::DoNotOptimize(VariantCopy(&dst, &v));
        (void)VariantClear(&dst);
    }
    (void)VariantClear(&v);
}
void BM_CopyBstr_peer(benchmark::State& state) {
    BSTR s = SysAllocString(u"a string of some thirty-two char");
    for (auto _ : state) {
        // Passing the length copies all 32 units without rescanning for a terminator.
        BSTR b = SysAllocStringLen(s, SysStringLen(s));
        benchmark::DoNotOptimize(b);
        SysFreeString(b);
    }
    SysFreeString(s);
}

BENCHMARK(BM_I4ToBstr_platform);
BENCHMARK(BM_I4ToBstr_peer);
BENCHMARK(BM_R8ToBstr_platform);
BENCHMARK(BM_R8ToBstr_peer);
BENCHMARK(BM_BstrToI4_platform);
BENCHMARK(BM_BstrToI4_peer);
BENCHMARK(BM_BstrToR8_platform);
BENCHMARK(BM_BstrToR8_peer);
BENCHMARK(BM_BstrToDate_platform);
BENCHMARK(BM_BstrToDate_peer);
BENCHMARK(BM_CopyBstr_platform);
BENCHMARK(BM_CopyBstr_peer);

// Prints platform/peer time ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the case; otherwise the single run does.
        for (const auto& r : runs) {
            const std::string& name = r.run_name.function_name;
            // Other aggregates such as mean or stddev are ignored. Without repetitions, the last
            // iteration run for a name is kept.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_[name] = r.GetAdjustedCPUTime();
            else if (r.run_type == Run::RT_Iteration) times_[name] = r.GetAdjustedCPUTime();
        }
        // Forwarding keeps the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A median, where one exists, replaces the iteration time recorded for that name.
        for (const auto& [name, t] : medians_) times_[name] = t;
        for (const auto& [name, t] : times_) {
            // For "BM_I4ToBstr_platform", cut is 11, the peer looked up is "BM_I4ToBstr_peer", and
            // the printed label is substr(3, 8) = "I4ToBstr".
            const auto cut = name.rfind("_platform");
            if (cut == std::string::npos) continue;
            const auto peer = times_.find(name.substr(0, cut) + "_peer");
            // A missing or zero peer time prints nothing, which avoids dividing by zero.
            if (peer != times_.end() && peer->second > 0)
                std::printf("%-24s platform/peer = %.2f\n", name.substr(3, cut - 3).c_str(), t / peer->second);
        }
    }

private:
    // Keyed by function name, so ratios print in name order, starting with BstrToDate.
    std::map<std::string, double> times_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
