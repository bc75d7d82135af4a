// A stored profile list of N profiles x 50 settings (values of mixed types): saved into a
// compound file (with commit) and loaded back into new objects, beside a floor measured in the
// same run: the very same property records written to one flat file (with a count before each
// profile's settings) and read back into new objects the same way. Both sides create the same
// objects and run the same setters, so the ratio is what the compound file's layout costs.
// Each case runs once in a child process, so its memory is its own: peak_MiB is the child's
// peak, op_MiB what the operation added on top of the list it worked on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acquiremode/interfaces.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/storage.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "profiles/profile_class_objects.h"
#include "settings/setting_class_object.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;
constexpr int settings_per_profile = 50;

const std::filesystem::path& work_dir() {
    static struct holder {
        std::filesystem::path dir;
        holder() {
            char tmpl[] = "/tmp/bench_persist.XXXXXX";
            dir = ::mkdtemp(tmpl);
            // Class lookups that miss the in-process table go to a registry of the run's own.
            ::setenv("VS_REGISTRY", (dir / "registry.db").c_str(), 1);
        }
        ~holder() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } h;
    return h.dir;
}

std::string file_for(const char* kind, long n) { return (work_dir() / (std::string(kind) + "-" + std::to_string(n))).string(); }

bool register_classes() {
    DWORD cookie = 0;
    return SUCCEEDED(acquiremode::RegisterAcquireSettingClassObject(&cookie)) &&
           SUCCEEDED(acquiremode::RegisterAcquireProfileClassObject(&cookie)) &&
           SUCCEEDED(acquiremode::RegisterAcquireProfilesClassObject(&cookie));
}

template <class I>
com_ptr<I> create(REFCLSID clsid) {
    com_ptr<I> p;
    (void)CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), p.put_void());
    return p;
}

unique_bstr text(const std::string& s) {
    const auto w = platform::utf8_to_utf16(s);
    return unique_bstr(SysAllocStringLen(w.data(), static_cast<UINT>(w.size())));
}

// Values as an instrument has them: numbers, texts, switches and a small array.
void put_value(IAcquireSetting* s, int profile, int i) {
    unique_variant v;
    switch (i % 5) {
    case 0: v.vt = VT_I4; v.lVal = profile * 100 + i; break;
    case 1: v.vt = VT_R8; v.dblVal = profile + i / 8.0; break;
    case 2: v.vt = VT_BSTR; v.bstrVal = text("value " + std::to_string(i)).release(); break;
    case 3: v.vt = VT_BOOL; v.boolVal = (profile + i) % 2 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default:
        v.vt = VT_ARRAY | VT_I2;
        v.parray = SafeArrayCreateVector(VT_I2, 0, 4);
        for (LONG k = 0; k < 4; ++k) static_cast<SHORT*>(v.parray->pvData)[k] = static_cast<SHORT>(k * i);
    }
    (void)s->put_Value(v);
}

com_ptr<IAcquireProfiles> build_list(long n) {
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    for (long p = 0; p < n; ++p) {
        auto profile = create<IAcquireProfile>(CLSID_AcquireProfile);
        (void)profile->put_Name(text("Profile " + std::to_string(p)).get());
        (void)profile->put_Category(text(p % 2 ? "Imaging" : "Stage").get());
        for (int i = 0; i < settings_per_profile; ++i) {
            auto s = create<IAcquireSetting>(CLSID_AcquireSetting);
            // Unbound (no host in this program): Name carries a path-like text of the same size.
            (void)s->put_Name(text("Camera.Setting" + std::to_string(i)).get());
            put_value(s.get(), static_cast<int>(p), i);
            (void)profile->Add(s.get());
        }
        (void)list->Add(profile.get());
    }
    return list;
}

// --- the compound file

bool save_compound(IAcquireProfiles* list, const std::string& path) {
    const auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    if (FAILED(StgCreateDocfile(p16.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.put()))) return false;
    (void)root->SetClass(CLSID_AcquireProfiles);
    com_ptr<IPersistStorage> persist;
    return SUCCEEDED(list->QueryInterface(uuidof<IPersistStorage>(), persist.put_void())) &&
           SUCCEEDED(persist->Save(root.get(), TRUE)) && SUCCEEDED(root->Commit(STGC_DEFAULT));
}

com_ptr<IAcquireProfiles> load_compound(const std::string& path) {
    const auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    if (FAILED(StgOpenStorage(p16.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put()))) return {};
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    com_ptr<IPersistStorage> persist;
    if (FAILED(list->QueryInterface(uuidof<IPersistStorage>(), persist.put_void())) || FAILED(persist->Load(root.get())))
        return {};
    return list;
}

// --- the floor: the same records in one flat file, built in memory and written in one go

HRESULT save_record(IUnknown* object, IStream* out) {
    com_ptr<IPersistStreamInit> p;
    RETURN_IF_FAILED(object->QueryInterface(uuidof<IPersistStreamInit>(), p.put_void()));
    return p->Save(out, TRUE);
}

HRESULT load_record(IUnknown* object, IStream* in) {
    com_ptr<IPersistStreamInit> p;
    RETURN_IF_FAILED(object->QueryInterface(uuidof<IPersistStreamInit>(), p.put_void()));
    return p->Load(in);
}

HRESULT write_count(IStream* out, LONG n) { return out->Write(&n, sizeof n, nullptr); }

bool save_flat(IAcquireProfiles* list, const std::string& path) {
    com_ptr<IStream> out;
    if (FAILED(platform::create_memory_stream(out.put())) || FAILED(save_record(list, out.get()))) return false;
    LONG profiles = 0;
    (void)list->get_Count(&profiles);
    if (FAILED(write_count(out.get(), profiles))) return false;
    for (LONG p = 1; p <= profiles; ++p) {
        unique_variant index;
        index.vt = VT_I4;
        index.lVal = p;
        com_ptr<IAcquireProfile> profile;
        LONG settings = 0;
        if (FAILED(list->get_Item(index, profile.put())) || FAILED(save_record(profile.get(), out.get())) ||
            FAILED(profile->get_Count(&settings)) || FAILED(write_count(out.get(), settings)))
            return false;
        for (LONG s = 1; s <= settings; ++s) {
            unique_variant at;
            at.vt = VT_I4;
            at.lVal = s;
            com_ptr<IAcquireSetting> setting;
            if (FAILED(profile->get_Item(at, setting.put())) || FAILED(save_record(setting.get(), out.get()))) return false;
        }
    }
    std::span<const BYTE> bytes;
    if (FAILED(platform::memory_stream_bytes(out.get(), &bytes))) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    return static_cast<bool>(file);
}

com_ptr<IAcquireProfiles> load_flat(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    com_ptr<IStream> in;
    if (FAILED(platform::create_memory_stream(bytes.data(), bytes.size(), in.put()))) return {};
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    LONG profiles = 0;
    if (FAILED(load_record(list.get(), in.get())) || FAILED(in->Read(&profiles, sizeof profiles, nullptr))) return {};
    for (LONG p = 0; p < profiles; ++p) {
        auto profile = create<IAcquireProfile>(CLSID_AcquireProfile);
        LONG settings = 0;
        if (FAILED(load_record(profile.get(), in.get())) || FAILED(in->Read(&settings, sizeof settings, nullptr))) return {};
        for (LONG s = 0; s < settings; ++s) {
            auto setting = create<IAcquireSetting>(CLSID_AcquireSetting);
            if (FAILED(load_record(setting.get(), in.get()))) return {};
            (void)profile->Add(setting.get());
        }
        (void)list->Add(profile.get());
    }
    return list;
}

// --- running a case in a child

struct child_report {
    double seconds = 0;
    double peak_mib = 0;
    double op_mib = 0;
    bool ok = false;
};

double peak_mib_now() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

// `prepare` runs untimed, `op` timed; the child sends back what it measured.
template <class Prepare, class Op>
child_report in_child(Prepare&& prepare, Op&& op) {
    int fds[2];
    child_report r;
    if (::pipe(fds) != 0) return r;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        child_report mine;
        if (register_classes()) {
            auto state = prepare();
            const double before = peak_mib_now();
            const auto t0 = std::chrono::steady_clock::now();
            mine.ok = op(state);
            mine.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            mine.peak_mib = peak_mib_now();
            mine.op_mib = mine.peak_mib - before;
        }
        (void)!::write(fds[1], &mine, sizeof mine);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = false;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

// Seconds of the floor by operation and size, for the compound cases' ratio (the floor runs first).
std::map<std::pair<std::string, long>, double>& floor_seconds() {
    static std::map<std::pair<std::string, long>, double> m;
    return m;
}

void report(benchmark::State& state, const child_report& r, const std::string& path, const char* op, bool floor) {
    state.SetIterationTime(r.seconds);
    const auto key = std::make_pair(std::string(op), static_cast<long>(state.range(0)));
    if (floor) {
        floor_seconds()[key] = r.seconds;
    } else if (auto it = floor_seconds().find(key); it != floor_seconds().end() && it->second > 0) {
        state.counters["x_flat"] = r.seconds / it->second;
    }
    state.counters["peak_MiB"] = r.peak_mib;
    state.counters["op_MiB"] = r.op_mib;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    state.counters["file_MiB"] = ec ? 0.0 : double(size) / (1 << 20);
    state.counters["us_per_profile"] = r.seconds * 1e6 / double(state.range(0));
    if (!r.ok) state.SkipWithError("the run failed");
}

using saver = bool (*)(IAcquireProfiles*, const std::string&);
using loader = com_ptr<IAcquireProfiles> (*)(const std::string&);

void run_save(benchmark::State& state, const char* kind, saver save, bool floor) {
    const long n = state.range(0);
    const std::string path = file_for(kind, n);
    for (auto _ : state)
        report(state, in_child([&] { return build_list(n); }, [&](com_ptr<IAcquireProfiles>& list) { return save(list.get(), path); }),
               path, "save", floor);
}

void run_load(benchmark::State& state, const char* kind, saver save, loader load, bool floor) {
    const long n = state.range(0);
    const std::string path = file_for(kind, n);
    if (!std::filesystem::exists(path))
        (void)in_child([&] { return build_list(n); }, [&](com_ptr<IAcquireProfiles>& list) { return save(list.get(), path); });
    for (auto _ : state)
        report(state,
               in_child([] { return 0; },
                        [&](int) {
                            auto list = load(path);
                            LONG count = 0;
                            return list && SUCCEEDED(list->get_Count(&count)) && count == n;
                        }),
               path, "load", floor);
}

void BM_CompoundSave(benchmark::State& s) { run_save(s, "compound", save_compound, false); }
void BM_FlatSave(benchmark::State& s) { run_save(s, "flat", save_flat, true); }
void BM_CompoundLoad(benchmark::State& s) { run_load(s, "compound", save_compound, load_compound, false); }
void BM_FlatLoad(benchmark::State& s) { run_load(s, "flat", save_flat, load_flat, true); }

void sizes(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    b->Arg(20)->Arg(200)->Arg(2000)->Arg(20000);
}

BENCHMARK(BM_FlatSave)->Apply(sizes);
BENCHMARK(BM_CompoundSave)->Apply(sizes);
BENCHMARK(BM_FlatLoad)->Apply(sizes);
BENCHMARK(BM_CompoundLoad)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
