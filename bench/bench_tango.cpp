// The Tango host against real device servers, each measure beside its peer in the same run:
// Apply and Retrieve of a profile of 1,000 settings over 10 TangoTest devices beside the same
// writes and reads made directly with Tango::DeviceProxy one by one; and the time from another
// client's write to the active profile's ProfileValueChange, for an attribute whose device pushes
// events (beside the raw Tango change-event callback of a client in a process of its own, for
// the same write) and for one the host polls. The benchmark starts its own servers on free ports
// (TangoTest with 10 devices, and the scenarios' Python device server) and stops them at its
// end. Times are wall-clock: the work is in the device servers' processes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tango.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquiremode/interfaces.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/late_bound.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "value_change_counter.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(s);
        return 0;
    }
    close(s);
    return ntohs(a.sin_port);
}

// A device server process of the benchmark's own, stopped with the program.
class server {
public:
    server(std::vector<std::string> argv, const std::string& devices) : port_(free_port()) {
        argv.insert(argv.end(),
                    {"-nodb", "-dlist", devices, "-ORBendPoint", "giop:tcp:127.0.0.1:" + std::to_string(port_)});
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        // Bounded wait for the server's "ready" line.
        std::string seen;
        const auto deadline = clock_type::now() + std::chrono::seconds(60);
        while (seen.find("Ready to accept request") == std::string::npos && clock_type::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        ready_ = seen.find("Ready to accept request") != std::string::npos;
        output_ = out[0];
    }
    ~server() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    bool ready() const { return ready_; }
    std::string url(const std::string& device) const {
        return "tango://127.0.0.1:" + std::to_string(port_) + "/" + device + "#dbase=no";
    }

private:
    int port_;
    pid_t pid_ = -1;
    int output_ = -1;
    bool ready_ = false;
};

// The host root class, which the registry gives to the Tango host.
constexpr CLSID k_host_root = platform::make_guid("50365DE1-1351-4490-A882-106999DC3067");

constexpr int k_devices = 10;
constexpr int k_settings = 1000;

std::string tango_test_device(int i) { return "sys/tg_test/" + std::to_string(i + 1); }

// The servers started, each on first use; stopped when the benchmarks end.
std::vector<std::unique_ptr<server>>& servers() {
    static std::vector<std::unique_ptr<server>> started;
    return started;
}
server& start_server(std::vector<std::string> argv, const std::string& devices) {
    return *servers().emplace_back(std::make_unique<server>(std::move(argv), devices));
}
void stop_servers() { servers().clear(); }

server& tango_test() {
    static server& s = []() -> server& {
        std::string devices;
        for (int i = 0; i < k_devices; ++i) devices += (i ? "," : "") + tango_test_device(i);
        return start_server({"/usr/lib/tango/TangoTest", "bench"}, devices);
    }();
    return s;
}

server& own_server() {
    static server& s =
        start_server({"/usr/bin/python3", VS_SOURCE_DIR "/tango/tests/device_server.py", "bench"}, "test/vs/1");
    return s;
}

// The Tango host and the component registered in a registry of the program's own.
bool registered() {
    static const bool done = [] {
        char dir[] = "/tmp/vs_bench_tango_XXXXXX";
        if (!mkdtemp(dir)) return false;
        setenv("VS_REGISTRY", (std::filesystem::path(dir) / "registry.db").c_str(), 1);
        for (const char* file : {"libVsTangoHost.so", "libVsAcquireMode.so"}) {
            std::string error;
            void* library = platform::open_library(file, RTLD_NOW, &error);
            auto reg = library ? reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer")) : nullptr;
            if (!reg || FAILED(reg())) return false;
        }
        return true;
    }();
    return done;
}

// TangoTest's writable scalar attributes and a value each takes (as the direct peer writes it).
struct attribute_value {
    const char* name;
    double value;
};
constexpr attribute_value k_attributes[] = {
    {"double_scalar", 1.5}, {"float_scalar", 2.5}, {"long_scalar", 3},   {"short_scalar", 4},   {"ushort_scalar", 5},
    {"ulong_scalar", 6},    {"uchar_scalar", 7},   {"long64_scalar", 8}, {"boolean_scalar", 1}, {"ulong64_scalar", 9},
};

com_ptr<IAcquireProfile> make_profile() {
    com_ptr<IAcquireProfile> profile;
    (void)CoCreateInstance(CLSID_AcquireProfile, nullptr, CLSCTX_ALL, uuidof<IAcquireProfile>(), profile.put_void());
    for (int i = 0; profile && i < k_settings; ++i) {
        const auto& a = k_attributes[(i / k_devices) % std::size(k_attributes)];
        const std::string path = "Devices('" + tango_test().url(tango_test_device(i % k_devices)) + "')." + a.name;
        unique_bstr name(platform::utf8_to_utf16("s" + std::to_string(i)));
        unique_bstr text(platform::utf8_to_utf16(path));
        com_ptr<IAcquireSetting> setting;
        if (FAILED(profile->AddNew(name.get(), text.get(), setting.put()))) return {};
    }
    if (profile && FAILED(profile->Retrieve())) return {};
    return profile;
}

// The peer: one DeviceProxy per device, every setting's attribute written (or read) one by one.
struct direct_peer {
    std::vector<std::unique_ptr<Tango::DeviceProxy>> proxies;
    direct_peer() {
        for (int d = 0; d < k_devices; ++d) {
            std::string url = tango_test().url(tango_test_device(d));
            proxies.push_back(std::make_unique<Tango::DeviceProxy>(url));
            proxies.back()->set_timeout_millis(3000);
        }
    }
    void write_all() {
        for (int i = 0; i < k_settings; ++i) {
            const auto& a = k_attributes[(i / k_devices) % std::size(k_attributes)];
            Tango::DeviceAttribute value;
            std::string name = a.name;
            value.set_name(name);
            insert(value, a);
            proxies[static_cast<std::size_t>(i % k_devices)]->write_attribute(value);
        }
    }
    void read_all() {
        for (int i = 0; i < k_settings; ++i) {
            const auto& a = k_attributes[(i / k_devices) % std::size(k_attributes)];
            Tango::DeviceAttribute value = proxies[static_cast<std::size_t>(i % k_devices)]->read_attribute(a.name);
            benchmark::DoNotOptimize(value.get_dim_x());
        }
    }
    static void insert(Tango::DeviceAttribute& v, const attribute_value& a) {
        const std::string n = a.name;
        if (n == "double_scalar") v << a.value;
        else if (n == "float_scalar") v << static_cast<float>(a.value);
        else if (n == "long_scalar") v << static_cast<Tango::DevLong>(a.value);
        else if (n == "short_scalar") v << static_cast<short>(a.value);
        else if (n == "ushort_scalar") v << static_cast<unsigned short>(a.value);
        else if (n == "ulong_scalar") v << static_cast<Tango::DevULong>(a.value);
        else if (n == "uchar_scalar") v << static_cast<unsigned char>(a.value);
        else if (n == "long64_scalar") v << static_cast<Tango::DevLong64>(a.value);
        else if (n == "boolean_scalar") v << (a.value != 0);
        else v << static_cast<Tango::DevULong64>(a.value);
    }
};

// Profile Apply (or Retrieve) and the direct peer, alternated in each iteration.
void profile_against_direct(benchmark::State& state, bool apply) {
    if (!registered() || !tango_test().ready()) {
        state.SkipWithError("the host or TangoTest is not available");
        return;
    }
    com_ptr<IAcquireProfile> profile = make_profile();
    if (!profile) {
        state.SkipWithError("the profile did not bind");
        return;
    }
    direct_peer peer;
    double host = 0, direct = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        const HRESULT hr = apply ? profile->Apply() : profile->Retrieve();
        host += seconds_since(start);
        if (FAILED(hr)) {
            state.SkipWithError("the profile failed");
            return;
        }
        start = clock_type::now();
        apply ? peer.write_all() : peer.read_all();
        direct += seconds_since(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["host_ms"] = host / n * 1e3;
    state.counters["direct_ms"] = direct / n * 1e3;
    state.counters["ratio"] = host / direct;
}

void BM_ProfileApply1000Over10Devices(benchmark::State& state) { profile_against_direct(state, true); }
void BM_ProfileRetrieve1000Over10Devices(benchmark::State& state) { profile_against_direct(state, false); }
BENCHMARK(BM_ProfileApply1000Over10Devices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ProfileRetrieve1000Over10Devices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The raw peer: this program run again as a Tango client of its own (a second event
// subscriber in one process crashes Tango 9.3.4's event keep-alive thread). It subscribes to the
// attribute's change events and prints, for each, the moment its callback ran on the machine's
// monotonic clock, which every process shares; it ends when the benchmark closes its input.
class stamping_callback final : public Tango::CallBack {
public:
    void push_event(Tango::EventData* e) override {
        if (e->err) return;
        const long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
        dprintf(1, "%lld\n", ns);
    }
};

int raw_event_peer(std::string url, const std::string& attribute) {
    try {
        Tango::DeviceProxy listener(url);
        stamping_callback callback;
        listener.subscribe_event(attribute, Tango::CHANGE_EVENT, &callback);
        dprintf(1, "ready\n");
        char c;
        while (read(0, &c, 1) > 0) {
        }
    } catch (const Tango::DevFailed& e) {
        dprintf(2, "%s\n", e.errors.length() ? e.errors[0].desc.in() : "Tango failed");
    }
    _exit(0);  // Tango's own cleanup at exit is not needed by a process that ends here
}

// The benchmark's side of the raw peer: the time from a write to the peer's callback.
class raw_peer {
public:
    raw_peer(const std::string& url, const std::string& attribute) {
        std::vector<std::string> argv{"/proc/self/exe", "--raw-event-peer", url, attribute};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]), close(in[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        std::string line;
        while (next_line(line, clock_type::now() + std::chrono::seconds(30)))
            if (line == "ready") {
                ready_ = true;
                break;
            }
    }
    ~raw_peer() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (output_ >= 0) close(output_);
    }
    bool ready() const { return ready_; }
    // Seconds from `start` to the first callback at or after it; negative when none comes in time.
    double event_after(clock_type::time_point start) {
        std::string line;
        while (next_line(line, start + std::chrono::seconds(10))) {
            const clock_type::time_point heard{std::chrono::nanoseconds(std::atoll(line.c_str()))};
            if (heard >= start) return std::chrono::duration<double>(heard - start).count();
        }
        return -1;
    }

private:
    bool next_line(std::string& line, clock_type::time_point deadline) {
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
            pollfd p{output_, POLLIN, 0};
            if (output_ < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[256];
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    bool ready_ = false;
    std::string pending_;
};

// The raw peer's mean time of the last event benchmark: the polling benchmark's bound adds it.
double g_raw_event_ms = 0;

// From another client's write to ProfileValueChange (taken on this thread through the root's
// ChangeHandle and ApplyPendingChanges), beside the raw peer's callback for the same write.
// One write, heard and waited for untimed, comes first: what is measured is the watch in its
// steady state (subscribed, or polled), not the first subscription.
void change_to_event(benchmark::State& state, const char* attribute, bool evented) {
    if (!registered() || !own_server().ready()) {
        state.SkipWithError("the host or the device server is not available");
        return;
    }
    const std::string url = own_server().url("test/vs/1");
    com_ptr<IDispatch> root;
    com_ptr<IAcquireActiveProfiles> active;
    com_ptr<IAcquireProfile> profile;
    (void)CoCreateInstance(k_host_root, nullptr, CLSCTX_ALL, IID_IDispatch, root.put_void());
    (void)CoCreateInstance(CLSID_AcquireActiveProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireActiveProfiles>(),
                           active.put_void());
    (void)CoCreateInstance(CLSID_AcquireProfile, nullptr, CLSCTX_ALL, uuidof<IAcquireProfile>(), profile.put_void());
    if (!root || !active || !profile) {
        state.SkipWithError("objects not made");
        return;
    }
    unique_bstr name(std::u16string_view(u"watched")),
        path(platform::utf8_to_utf16("Devices('" + url + "')." + attribute));
    com_ptr<IAcquireSetting> setting;
    (void)profile->AddNew(name.get(), path.get(), setting.put());
    (void)profile->Retrieve();
    (void)active->put_AutoApply(VARIANT_TRUE);
    (void)active->Add(profile.get());
    auto sink = platform::make<CValueChangeCounter>();
    com_ptr<IConnectionPoint> point;
    DWORD cookie = 0;
    auto container = active.try_as<IConnectionPointContainer>();
    (void)container->FindConnectionPoint(uuidof<IAcquireActiveProfilesEvents>(), point.put());
    (void)point->Advise(static_cast<IAcquireActiveProfilesEvents*>(sink.get()), &cookie);

    platform::unique_variant handle;
    (void)platform::invoke_late_bound(root.get(), u"ChangeHandle", DISPATCH_PROPERTYGET, nullptr, 0, nullptr, &handle);
    Tango::DeviceProxy writer(const_cast<std::string&>(url));
    std::unique_ptr<raw_peer> peer;
    if (evented) {
        peer = std::make_unique<raw_peer>(url, attribute);
        if (!peer->ready()) {
            state.SkipWithError("the raw event peer did not subscribe");
            return;
        }
    }
    double value = 1;  // within Voltage's range: two values taken in turn, so that every write changes it
    // Another client writes; the changes are taken on this thread until the profile's event.
    auto write_and_wait = [&]() -> std::pair<double, double> {
        const long before = sink->value_changes;
        Tango::DeviceAttribute written(attribute, value = value == 10 ? 11 : 10);
        const auto start = clock_type::now();
        writer.write_attribute(written);
        while (sink->value_changes == before && seconds_since(start) < 10) {
            pollfd p{static_cast<int>(handle.lVal), POLLIN, 0};
            (void)poll(&p, 1, 100);
            platform::unique_variant changed;
            (void)platform::invoke_late_bound(root.get(), u"ApplyPendingChanges", DISPATCH_METHOD, nullptr, 0, nullptr,
                                              &changed);
        }
        const double host = sink->value_changes == before ? -1 : seconds_since(start);
        return {host, peer ? peer->event_after(start) : 0.0};
    };
    (void)write_and_wait();
    double host = 0, direct = 0;
    for (auto _ : state) {
        const auto [heard, raw] = write_and_wait();
        if (heard < 0 || raw < 0) {
            state.SkipWithError(heard < 0 ? "the profile did not hear the change"
                                          : "the raw peer did not hear the change");
            break;
        }
        host += heard;
        direct += raw;
    }
    (void)point->Unadvise(cookie);
    (void)active->Remove(profile.get());
    const double n = static_cast<double>(state.iterations());
    state.counters["host_ms"] = host / n * 1e3;
    if (evented) {
        state.counters["raw_event_ms"] = g_raw_event_ms = direct / n * 1e3;
        state.counters["ratio"] = host / direct;
    }
}

void run_guarded(benchmark::State& state, const char* attribute, bool evented) {
    try {
        change_to_event(state, attribute, evented);
    } catch (const Tango::DevFailed& e) {
        state.SkipWithError(e.errors.length() ? e.errors[0].desc.in() : "Tango failed");
    }
}
// Events: the device pushes a change event when Voltage is written.
void BM_WriteToProfileValueChangeByEvent(benchmark::State& state) { run_guarded(state, "Voltage", true); }
// Polling: Current sends no events; the host reads it every period (VS_TANGO_POLL_MS, 500 ms by
// default). Each write follows the last change at once, just after a poll: the longest wait.
void BM_WriteToProfileValueChangeByPolling(benchmark::State& state) {
    run_guarded(state, "Current", false);
    const char* period = std::getenv("VS_TANGO_POLL_MS");
    const double period_ms = period && std::atoi(period) > 0 ? std::atoi(period) : 500;
    state.counters["poll_period_ms"] = period_ms;
    if (g_raw_event_ms > 0) state.counters["period_plus_raw_event_ms"] = period_ms + g_raw_event_ms;
}
BENCHMARK(BM_WriteToProfileValueChangeByEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_WriteToProfileValueChangeByPolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--raw-event-peer") return raw_event_peer(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_servers();
    return 0;
}
