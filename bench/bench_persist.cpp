// A stored profile list of N profiles x 50 settings (values of mixed types): saved into a
// compound file (with commit) and loaded back into new objects, beside a floor measured in the
// same run: the very same property records written to one flat file (with a count before each
// profile's settings) and read back into new objects the same way. Both sides create the same
// objects and run the same setters, so the ratio is what the compound file's layout costs.
// Each case runs in a child process, so its memory is its own: peak_MiB is the child's peak,
// op_MiB what the first compound run added on top of the list it worked on. The compound and the
// flat runs alternate in that child and each side's fastest run counts (see in_child).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquiremode/interfaces.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "platform/com.h"
#include "platform/storage.h"
#include "platform/stream.h"
#include "platform/strings.h"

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

std::string file_for(const char* kind, long n) {
    return (work_dir() / (std::string(kind) + "-" + std::to_string(n))).string();
}

// Every class the list, its profiles and their loading create, so that no creation falls through
// to the registry.
bool register_classes() {
    DWORD cookie = 0;
    return SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie)) &&
           SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireProfile, &cookie)) &&
           SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireProfiles, &cookie)) &&
           SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireAllProfiles, &cookie)) &&
           SUCCEEDED(acquiremode::register_class_object(CLSID_AcquireActiveProfiles, &cookie));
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
    case 0:
        v.vt = VT_I4;
        v.lVal = profile * 100 + i;
        break;
    case 1:
        v.vt = VT_R8;
        v.dblVal = profile + i / 8.0;
        break;
    case 2:
        v.vt = VT_BSTR;
        v.bstrVal = text("value " + std::to_string(i)).release();
        break;
    case 3:
        v.vt = VT_BOOL;
        v.boolVal = (profile + i) % 2 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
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
    if (FAILED(StgCreateDocfile(p16.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.put())))
        return false;
    (void)root->SetClass(CLSID_AcquireProfiles);
    com_ptr<IPersistStorage> persist;
    return SUCCEEDED(list->QueryInterface(uuidof<IPersistStorage>(), persist.put_void())) &&
           SUCCEEDED(persist->Save(root.get(), TRUE)) && SUCCEEDED(root->Commit(STGC_DEFAULT));
}

com_ptr<IAcquireProfiles> load_compound(const std::string& path) {
    const auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    if (FAILED(StgOpenStorage(p16.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put())))
        return {};
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    com_ptr<IPersistStorage> persist;
    if (FAILED(list->QueryInterface(uuidof<IPersistStorage>(), persist.put_void())) ||
        FAILED(persist->Load(root.get())))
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

// Written as a compound file's commit writes: a new file beside the old one, flushed to the disk,
// renamed over it, the folder flushed too. So the floor pays for the same durability, and the
// ratio shows what the compound file's layout costs, not the flushes.
bool replace_file_durably(const std::string& path, std::span<const BYTE> bytes) {
    const std::string tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) return false;
    const int dir = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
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
            if (FAILED(profile->get_Item(at, setting.put())) || FAILED(save_record(setting.get(), out.get())))
                return false;
        }
    }
    std::span<const BYTE> bytes;
    return SUCCEEDED(platform::memory_stream_bytes(out.get(), &bytes)) && replace_file_durably(path, bytes);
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
        if (FAILED(load_record(profile.get(), in.get())) || FAILED(in->Read(&settings, sizeof settings, nullptr)))
            return {};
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

struct timing {
    double seconds = 0;  // the fastest run
    bool ok = false;
};

struct child_report {
    timing compound, flat;
    double peak_mib = 0;  // the child's peak after the first compound run
    double op_mib = 0;    // what that run added on top of what was prepared
};

double peak_mib_now() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

template <class Op, class State>
void timed_run(int run, timing& t, Op& op, State& state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = op(state);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.ok = run == 0 ? ok : t.ok && ok;
    t.seconds = run == 0 ? seconds : std::min(t.seconds, seconds);
}

// `prepare` runs untimed; then the compound and the flat operation take turns, `runs` times
// each, so that both meet the same moments of a shared machine; the fastest run of each counts
// (the least disturbed). The memory is that of the first compound run, the child's first work.
template <class Prepare, class Compound, class Flat>
child_report in_child(int runs, Prepare&& prepare, Compound&& compound, Flat&& flat) {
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
            for (int run = 0; run < runs; ++run) {
                timed_run(run, mine.compound, compound, state);
                if (run == 0) {
                    mine.peak_mib = peak_mib_now();
                    mine.op_mib = mine.peak_mib - before;
                }
                timed_run(run, mine.flat, flat, state);
            }
        }
        (void)!::write(fds[1], &mine, sizeof mine);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = child_report{};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

double file_mib(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : double(size) / (1 << 20);
}

// The compound file's time is the row's time; the floor's time and the ratio are counters.
void report(benchmark::State& state, const child_report& r, long n) {
    state.SetIterationTime(r.compound.seconds);
    state.counters["flat_ms"] = r.flat.seconds * 1e3;
    if (r.flat.seconds > 0) state.counters["x_flat"] = r.compound.seconds / r.flat.seconds;
    state.counters["us_per_profile"] = r.compound.seconds * 1e6 / double(n);
    state.counters["peak_MiB"] = r.peak_mib;
    state.counters["op_MiB"] = r.op_mib;
    state.counters["file_MiB"] = file_mib(file_for("compound", n));
    state.counters["flat_file_MiB"] = file_mib(file_for("flat", n));
    if (!r.compound.ok || !r.flat.ok) state.SkipWithError("the run failed");
}

// Runs per case: more for the small lists, whose runs a busy machine (and the flushes of a
// shared disk) distorts most. Never fewer than two: the first run in a fresh child also pays
// for growing the process's heap, which the later runs (of either side) reuse.
int runs_for(long n) { return n <= 20 ? 15 : n <= 200 ? 7 : n <= 2000 ? 3 : 2; }

void BM_Save(benchmark::State& state) {
    const long n = state.range(0);
    const std::string compound = file_for("compound", n), flat = file_for("flat", n);
    for (auto _ : state)
        report(state,
               in_child(
                   runs_for(n), [&] { return build_list(n); },
                   [&](com_ptr<IAcquireProfiles>& list) { return save_compound(list.get(), compound); },
                   [&](com_ptr<IAcquireProfiles>& list) { return save_flat(list.get(), flat); }),
               n);
}

// Loads into new objects; the files are those the save case wrote (written here when missing).
void BM_Load(benchmark::State& state) {
    const long n = state.range(0);
    const std::string compound = file_for("compound", n), flat = file_for("flat", n);
    if (!std::filesystem::exists(compound) || !std::filesystem::exists(flat))
        (void)in_child(
            1, [&] { return build_list(n); },
            [&](com_ptr<IAcquireProfiles>& list) { return save_compound(list.get(), compound); },
            [&](com_ptr<IAcquireProfiles>& list) { return save_flat(list.get(), flat); });
    auto loaded = [n](com_ptr<IAcquireProfiles> list) {
        LONG count = 0;
        return list && SUCCEEDED(list->get_Count(&count)) && count == n;
    };
    for (auto _ : state)
        report(state,
               in_child(
                   runs_for(n), [] { return 0; }, [&](int) { return loaded(load_compound(compound)); },
                   [&](int) { return loaded(load_flat(flat)); }),
               n);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    b->Arg(20)->Arg(200)->Arg(2000)->Arg(20000);
}

BENCHMARK(BM_Save)->Apply(sizes);
BENCHMARK(BM_Load)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
