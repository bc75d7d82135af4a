// A property get through the Python module vsauto (`camera.Gain` in a Python loop) beside the
// same get in C++ through IDispatch::Invoke, on the simulated host's camera. The module's own
// overhead (its time less Invoke's and less the loop's) is set beside what a Python attribute
// read and a method call on a C extension's object cost in the same loop.
#include <string>
#include <time.h>

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include "platform/activation.h"
#include "platform/com.h"
#include "platform/resources.h"
#include "recorder/host.h"

namespace py = pybind11;

namespace {

constexpr const char* k_host_clsid = "{50365DE1-1351-4490-A882-106999DC3067}";
constexpr int k_per_loop = 1000;

double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// The interpreter, vsauto from this program's folder, and the host served from this process.
struct python_session {
    py::scoped_interpreter interpreter;
    DWORD cookie = 0;
    py::object loops;

    python_session() {
        const std::string self = platform::module_path(reinterpret_cast<const void*>(&cpu_ns));
        py::module_::import("sys").attr("path").attr("insert")(0, self.substr(0, self.rfind('/')));
        (void)vsrec::register_class_objects(&cookie);
        py::dict scope;
        py::exec(R"(
import datetime
import vsauto

def empty(o, n):
    for _ in range(n):
        pass

def get_gain(o, n):
    for _ in range(n):
        o.Gain

def extension_attribute(o, n):
    for _ in range(n):
        o.days

def extension_method(o, n):
    for _ in range(n):
        o.total_seconds()

camera = vsauto.Dispatch(")" +
                     std::string(k_host_clsid) + R"(").Camera
delta = datetime.timedelta(days=2, seconds=5)
)",
                 scope);
        loops = scope;
    }
    ~python_session() {
        loops = py::object();
        (void)vsrec::revoke_class_objects(cookie);
    }
};

python_session& session() {
    static python_session s;
    return s;
}

// CPU time per iteration of `loop(target, n)`.
double ns_per_item(const char* loop, const char* target, int loops) {
    py::dict scope = session().loops;
    py::object fn = scope[loop];
    py::object object = scope[target];
    fn(object, k_per_loop);  // warm
    const double t0 = cpu_ns();
    for (int i = 0; i < loops; ++i) fn(object, k_per_loop);
    return (cpu_ns() - t0) / (static_cast<double>(loops) * k_per_loop);
}

double invoke_ns(int n) {
    platform::com_ptr<IDispatch> root, camera;
    CLSID clsid{};
    const std::u16string text = platform::utf8_to_utf16(k_host_clsid);
    (void)CLSIDFromString(text.c_str(), &clsid);
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void()))) return 0;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    auto dispid_of = [](IDispatch* d, const char16_t* name) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        (void)d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        return id;
    };
    platform::unique_variant v;
    (void)root->Invoke(dispid_of(root.get(), u"Camera"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v,
                       nullptr, nullptr);
    if (v.vt != VT_DISPATCH) return 0;
    camera = platform::com_ptr<IDispatch>(v.pdispVal);
    const DISPID gain = dispid_of(camera.get(), u"Gain");
    VARIANT r;
    const double t0 = cpu_ns();
    for (int i = 0; i < n; ++i) {
        HRESULT hr =
            camera->Invoke(gain, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(r.lVal);
    }
    return (cpu_ns() - t0) / n;
}

void BM_VsautoPropertyGet(benchmark::State& state) {
    py::dict scope = session().loops;
    py::object get_gain = scope["get_gain"];
    py::object camera = scope["camera"];
    for (auto _ : state) get_gain(camera, k_per_loop);
    state.SetItemsProcessed(state.iterations() * k_per_loop);

    constexpr int loops = 2000;
    const double vsauto = ns_per_item("get_gain", "camera", loops);
    const double loop = ns_per_item("empty", "camera", loops);
    const double invoke = invoke_ns(loops * k_per_loop);
    const double attribute = ns_per_item("extension_attribute", "delta", loops) - loop;
    const double method = ns_per_item("extension_method", "delta", loops) - loop;
    const double overhead = vsauto - loop - invoke;
    state.counters["vsauto_ns"] = vsauto - loop;  // one `camera.Gain`, the loop's own step taken off
    state.counters["invoke_ns"] = invoke;         // the same get in C++
    state.counters["ratio"] = (vsauto - loop) / invoke;
    state.counters["overhead_ns"] = overhead;
    state.counters["ext_attr_ns"] = attribute;  // `delta.days` on a datetime.timedelta
    state.counters["ext_call_ns"] = method;     // `delta.total_seconds()`
    state.counters["overhead_per_attr"] = overhead / attribute;
    state.counters["overhead_per_call"] = overhead / method;
}
BENCHMARK(BM_VsautoPropertyGet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
