// Structured storage at the scale of a stored profile list: N profiles x 50 settings, each
// setting a storage holding a ~100-byte "Contents" stream (about 103 directory entries per
// profile). Write + commit, and read back, against two peers measured the same way: the same
// stream bytes written to one flat file (the floor) and libgsf writing/reading the same tree.
// Every run happens in a child process so that its peak memory can be reported on its own.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/com.h"
#include "platform/storage.h"
#include "platform/strings.h"

// After the platform headers: glib defines TRUE and FALSE as macros.
extern "C" {
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
}

namespace {

using platform::com_ptr;
// Every profile holds this many settings, so each profile adds 3 + 2 × 50 = 103 directory entries:
// its storage, its "Contents" stream, its "Objects" storage, and a storage plus a stream for each
// setting.
constexpr int settings_per_profile = 50;
// Shared by every create call in write_ours; a storage opened read-write here is also exclusive,
// so no second open of the same element can happen while it is held.
constexpr DWORD rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Wall-clock limit for one child process; in_child kills a child that runs longer and reports the
// case as timed out.
constexpr double time_limit_s = 120;

// Class ids stamped on the root, on each profile and on each setting, so both writers store the
// same 16 bytes per storage.
const CLSID profiles_class = platform::make_guid("1523A795-4984-4E5B-8570-001A9588F2B7");
const CLSID profile_class = platform::make_guid("C3E60DB7-46EF-4633-969D-BBCA6796AE1F");
const CLSID setting_class = platform::make_guid("8DBC2E38-9A5D-4E17-A6ED-EE89BD247699");

// The folder for every file of the run, removed at exit.
const std::filesystem::path& work_dir() {
    // Function-local static: the folder is made on first call and removed by the destructor at
    // normal exit of the parent; children leave through _exit, so they never run it.
    static struct holder {
        std::filesystem::path dir;
        holder() {
            char tmpl[] = "/tmp/bench_storage.XXXXXX";
            // mkdtemp replaces the XXXXXX in place and returns the same buffer, which the path
            // copies before tmpl goes out of scope.
            dir = ::mkdtemp(tmpl);
        }
        ~holder() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } h;
    return h.dir;
}

std::string file_for(const char* kind, int n) {
    return (work_dir() / (std::string(kind) + "-" + std::to_string(n))).string();
}

// A setting's property record: about 100 bytes that differ from setting to setting.
std::vector<std::uint8_t> setting_bytes(int profile, int setting) {
    // For profile 2, setting 3 the text is "Camera.Setting3|65|Display text" (2 × 31 + 3 = 65), 31
    // characters.
    std::string text =
        "Camera.Setting" + std::to_string(setting) + "|" + std::to_string(profile * 31 + setting) + "|Display text";
    std::vector<std::uint8_t> b(100, 0);
    // Each character goes to an even index with a zero after it, so the record is always 100 bytes
    // and at most 50 characters fit (2i + 1 < 100 stops at i = 49).
    for (std::size_t i = 0; i < text.size() && 2 * i + 1 < b.size(); ++i) b[2 * i] = static_cast<std::uint8_t>(text[i]);
    return b;
}
std::vector<std::uint8_t> profile_bytes(int profile) {
    std::string text = "Profile " + std::to_string(profile) + "|Imaging";
    // Same spread as setting_bytes, plus 8 trailing zero bytes; "Profile 5|Imaging" (17
    // characters) gives 42 bytes.
    std::vector<std::uint8_t> b(2 * text.size() + 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i) b[2 * i] = static_cast<std::uint8_t>(text[i]);
    return b;
}
const std::vector<std::uint8_t> root_bytes{0, 3, 0, 0};

std::string object_name(int i) { return "Object" + std::to_string(i); }

struct run_result {
    double seconds = 0;
    double peak_mib = 0;
    bool ok = true;
    bool timed_out = false;
};

// Runs work() in a child process: wall time, and the child's own peak resident memory.
template <class F>
run_result in_child(F&& work) {
    using clock = std::chrono::steady_clock;
    // Flushes stdio buffers before forking, so text buffered in the parent is not written a second
    // time by the child.
    std::fflush(nullptr);
    auto t0 = clock::now();
    pid_t pid = ::fork();
    // The child leaves through _exit, skipping static destructors such as work_dir's, which would
    // otherwise delete the folder under the parent.
    if (pid == 0) ::_exit(work() ? 0 : 1);
    run_result r;
    int status = 0;
    rusage ru{};
    for (;;) {
        // Polls without blocking every 500 µs so the time limit can be checked; wait4 also fills
        // ru with the child's own resource use.
        if (::wait4(pid, &status, WNOHANG, &ru) == pid) break;
        if (std::chrono::duration<double>(clock::now() - t0).count() > time_limit_s) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &ru);
            r.timed_out = true;
            break;
        }
        ::usleep(500);
    }
    // Includes fork and process teardown, which baseline_mib's empty child shows the cost of in
    // memory only.
    r.seconds = std::chrono::duration<double>(clock::now() - t0).count();
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    r.peak_mib = ru.ru_maxrss / 1024.0;
    // A run counts as good only if the child exited normally with status 0 and was not killed for
    // time.
    r.ok = !r.timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// What a child that does nothing weighs: subtracted from every peak.
double baseline_mib() {
    // Measured once per program; report subtracts it so peak_MiB shows only what the work itself
    // added.
    static double b = in_child([] { return true; }).peak_mib;
    return b;
}

// ---- our storage
bool write_ours(int n, const std::string& path) {
    auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    if (FAILED(StgCreateDocfile(p16.c_str(), STGM_CREATE | rw, 0, root.put()))) return false;
    // STGM_CREATE replaces an existing "Contents"; the written count w is not checked against the
    // size.
    auto put = [](IStorage* stg, const std::vector<std::uint8_t>& b) {
        com_ptr<IStream> s;
        ULONG w = 0;
        return SUCCEEDED(stg->CreateStream(u"Contents", rw | STGM_CREATE, 0, 0, s.put())) &&
               SUCCEEDED(s->Write(b.data(), static_cast<ULONG>(b.size()), &w));
    };
    root->SetClass(profiles_class);
    com_ptr<IStorage> objects;
    if (!put(root.get(), root_bytes) || FAILED(root->CreateStorage(u"Objects", rw | STGM_CREATE, 0, 0, objects.put())))
        return false;
    // Each profile's storages are com_ptrs scoped to the loop body, so at most one profile's
    // subtree is open at a time.
    for (int p = 0; p < n; ++p) {
        com_ptr<IStorage> prof, settings;
        if (FAILED(objects->CreateStorage(platform::utf8_to_utf16(object_name(p)).c_str(), rw | STGM_CREATE, 0, 0,
                                          prof.put())))
            return false;
        prof->SetClass(profile_class);
        if (!put(prof.get(), profile_bytes(p)) ||
            FAILED(prof->CreateStorage(u"Objects", rw | STGM_CREATE, 0, 0, settings.put())))
            return false;
        for (int s = 0; s < settings_per_profile; ++s) {
            com_ptr<IStorage> set;
            if (FAILED(settings->CreateStorage(platform::utf8_to_utf16(object_name(s)).c_str(), rw | STGM_CREATE, 0, 0,
                                               set.put())))
                return false;
            set->SetClass(setting_class);
            if (!put(set.get(), setting_bytes(p, s))) return false;
        }
    }
    // Releases the "Objects" storage, the last child still open, before the root is committed.
    objects = nullptr;
    return SUCCEEDED(root->Commit(STGC_DEFAULT));
}

bool read_ours(const std::string& path, std::uint64_t& total) {
    auto p16 = platform::utf8_to_utf16(path);
    com_ptr<IStorage> root;
    if (FAILED(StgOpenStorage(p16.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put())))
        return false;
    // Depth-first walk with an explicit stack of open storages rather than recursion.
    std::vector<com_ptr<IStorage>> work{root};
    std::vector<std::uint8_t> buf(1 << 16);
    while (!work.empty()) {
        com_ptr<IStorage> stg = std::move(work.back());
        work.pop_back();
        STATSTG st;
        if (FAILED(stg->Stat(&st, STATFLAG_NONAME))) return false;
        // Folds one bit of each storage's class id into the total so the Stat call's result is
        // consumed.
        total += st.clsid.Data1 & 1;
        com_ptr<IEnumSTATSTG> en;
        if (FAILED(stg->EnumElements(0, nullptr, 0, en.put()))) return false;
        while (en->Next(1, &st, nullptr) == S_OK) {
            if (st.type == STGTY_STREAM) {
                com_ptr<IStream> s;
                if (FAILED(stg->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put())))
                    return false;
                ULONG got = 0;
                // Reads until a short read; the streams here are about 100 bytes, so one 64 KiB
                // read takes each.
                do {
                    if (FAILED(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got))) return false;
                    total += got;
                } while (got == buf.size());
            } else {
                com_ptr<IStorage> sub;
                if (FAILED(stg->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                            sub.put())))
                    return false;
                work.push_back(std::move(sub));
            }
            // Next allocates each element's name with the task allocator; it is freed after use
            // for both streams and storages.
            CoTaskMemFree(st.pwcsName);
        }
    }
    return true;
}

// ---- the floor: the same stream bytes, one after the other, in one file
bool write_flat(int n, const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<std::uint8_t> buf;
    // Bytes are gathered into a 1 MiB buffer and written whenever it fills, plus once at the end
    // for the remainder.
    buf.reserve(1 << 20);
    bool ok = true;
    auto add = [&](const std::vector<std::uint8_t>& b) {
        buf.insert(buf.end(), b.begin(), b.end());
        if (buf.size() >= (1u << 20)) {
            ok = ok && ::write(fd, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
            buf.clear();
        }
    };
    add(root_bytes);
    for (int p = 0; p < n; ++p) {
        add(profile_bytes(p));
        for (int s = 0; s < settings_per_profile; ++s) add(setting_bytes(p, s));
    }
    ok = ok && ::write(fd, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
    // fsync puts the flush to the device inside the timed run, as the other writers' final close
    // or commit closes their work.
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The I/O floor for a file of the compound file's size: as many bytes, flat, flushed.
bool write_flat_like_ours(int n, const std::string& path) {
    std::error_code ec;
    // Needs the compound file for the same n; BM_FlatWriteSameSize makes it first when absent.
    const std::uint64_t size = std::filesystem::file_size(file_for("ours", n), ec);
    if (ec) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<std::uint8_t> buf(1 << 20, 0x5A);
    bool ok = true;
    // Writes the same number of bytes in 1 MiB pieces, the last one shorter: a 2.5 MiB file takes
    // 1, 1 and 0.5 MiB.
    for (std::uint64_t done = 0; ok && done < size;) {
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done));
        ok = ::write(fd, buf.data(), k) == static_cast<ssize_t>(k);
        done += k;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool read_flat(const std::string& path, std::uint64_t& total) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::uint8_t> buf(1 << 20);
    ssize_t r;
    while ((r = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::uint64_t>(r);
    ::close(fd);
    // Succeeds only when the loop ended at end of file (0) rather than on a read error (-1).
    return r == 0;
}

// ---- libgsf
bool write_gsf(int n, const std::string& path) {
    GError* err = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
    if (!sink) return false;
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    // The outfile keeps its own reference to the sink, so the local reference is dropped here.
    g_object_unref(sink);
    // Each "Contents" child is a plain stream (FALSE = not a directory), closed and released as
    // soon as it is written.
    auto put = [](GsfOutfile* dir, const std::vector<std::uint8_t>& b) {
        GsfOutput* s = gsf_outfile_new_child(dir, "Contents", FALSE);
        bool ok = s && gsf_output_write(s, b.size(), b.data());
        if (s) {
            gsf_output_close(s);
            g_object_unref(s);
        }
        return ok;
    };
    // Passes the CLSID's 16 in-memory bytes as libgsf's class id.
    auto clsid_bytes = [](const CLSID& c) { return reinterpret_cast<const guint8*>(&c); };
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), clsid_bytes(profiles_class));
    bool ok = put(root, root_bytes);
    auto* objects = GSF_OUTFILE(gsf_outfile_new_child(root, "Objects", TRUE));
    for (int p = 0; ok && p < n; ++p) {
        auto* prof = GSF_OUTFILE(gsf_outfile_new_child(objects, object_name(p).c_str(), TRUE));
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(prof), clsid_bytes(profile_class));
        ok = put(prof, profile_bytes(p));
        auto* settings = GSF_OUTFILE(gsf_outfile_new_child(prof, "Objects", TRUE));
        for (int s = 0; ok && s < settings_per_profile; ++s) {
            auto* set = GSF_OUTFILE(gsf_outfile_new_child(settings, object_name(s).c_str(), TRUE));
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(set), clsid_bytes(setting_class));
            ok = put(set, setting_bytes(p, s));
            // Children are closed before their parents, innermost first; closing the root at the
            // end writes the file, and its result joins ok.
            gsf_output_close(GSF_OUTPUT(set));
            g_object_unref(set);
        }
        gsf_output_close(GSF_OUTPUT(settings));
        g_object_unref(settings);
        gsf_output_close(GSF_OUTPUT(prof));
        g_object_unref(prof);
    }
    gsf_output_close(GSF_OUTPUT(objects));
    g_object_unref(objects);
    ok = gsf_output_close(GSF_OUTPUT(root)) && ok;
    g_object_unref(root);
    return ok;
}

bool read_gsf(const std::string& path, std::uint64_t& total) {
    GError* err = nullptr;
    GsfInput* in = gsf_input_stdio_new(path.c_str(), &err);
    if (!in) return false;
    GsfInfile* root = gsf_infile_msole_new(in, &err);
    g_object_unref(in);
    if (!root) return false;
    std::vector<GsfInfile*> work{root};
    while (!work.empty()) {
        GsfInfile* dir = work.back();
        work.pop_back();
        int count = gsf_infile_num_children(dir);
        for (int i = 0; i < count; ++i) {
            GsfInput* child = gsf_infile_child_by_index(dir, i);
            if (!child) return false;
            // libgsf returns -1 children for a plain stream, so any count of zero or more marks a
            // directory to walk later.
            if (gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
                work.push_back(GSF_INFILE(child));
                continue;
            }
            gsf_off_t size = gsf_input_size(child);
            // A null buffer lets libgsf read into its own buffer; empty streams are skipped and
            // add nothing.
            if (size > 0 && !gsf_input_read(child, static_cast<size_t>(size), nullptr)) return false;
            total += static_cast<std::uint64_t>(size);
            g_object_unref(child);
        }
        g_object_unref(dir);
    }
    return true;
}

// ---- benchmarks
using writer_fn = bool (*)(int, const std::string&);
using reader_fn = bool (*)(const std::string&, std::uint64_t&);

void report(benchmark::State& state, const run_result& r, const std::string& path) {
    // With UseManualTime the reported time is the child's wall time, not the parent's loop.
    state.SetIterationTime(r.seconds);
    // Clamped at zero so a case lighter than the empty child never shows a negative peak.
    state.counters["peak_MiB"] = std::max(0.0, r.peak_mib - baseline_mib());
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    state.counters["file_MiB"] = ec ? 0.0 : double(size) / (1 << 20);
    // Expected directory entries: 3 at the root plus 103 per profile, e.g. 3 + 20 × 103 = 2063 for
    // 20 profiles.
    state.counters["entries"] = 3.0 + double(state.range(0)) * (3 + 2 * settings_per_profile);
    if (r.timed_out) state.SkipWithError("gave up after the time limit");
    else if (!r.ok) state.SkipWithError("the run failed");
}

void run_write(benchmark::State& state, const char* kind, writer_fn write) {
    const int n = static_cast<int>(state.range(0));
    const std::string path = file_for(kind, n);
    // Makes sure the baseline child is taken once before the first measured run.
    baseline_mib();
    for (auto _ : state) {
        run_result r = in_child([&] { return write(n, path); });
        report(state, r, path);
        // Stops after a failed or timed-out run; report has already marked the case skipped.
        if (!r.ok) break;
    }
}

void run_read(benchmark::State& state, const char* kind, writer_fn write, reader_fn read) {
    const int n = static_cast<int>(state.range(0));
    const std::string path = file_for(kind, n);
    baseline_mib();
    // Reuses the file a write case left in work_dir; otherwise writes one, untimed, in a child of
    // its own.
    if (!std::filesystem::exists(path) && !in_child([&] { return write(n, path); }).ok) {
        state.SkipWithError("could not write the file to read");
        return;
    }
    for (auto _ : state) {
        run_result r = in_child([&] {
            std::uint64_t total = 0;
            // A read that finds no bytes counts as a failure.
            return read(path, total) && total > 0;
        });
        report(state, r, path);
        if (!r.ok) break;
    }
}

void BM_StorageWrite(benchmark::State& s) { run_write(s, "ours", write_ours); }
void BM_StorageRead(benchmark::State& s) { run_read(s, "ours", write_ours, read_ours); }
void BM_FlatWrite(benchmark::State& s) { run_write(s, "flat", write_flat); }
void BM_FlatRead(benchmark::State& s) { run_read(s, "flat", write_flat, read_flat); }
void BM_FlatWriteSameSize(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    // The size to match comes from the compound file of the same n, written here when no earlier
    // case made it.
    if (!std::filesystem::exists(file_for("ours", n)) &&
        !in_child([&] { return write_ours(n, file_for("ours", n)); }).ok) {
        s.SkipWithError("could not write the compound file to match");
        return;
    }
    run_write(s, "flat-same-size", write_flat_like_ours);
}
void BM_GsfWrite(benchmark::State& s) { run_write(s, "gsf", write_gsf); }
void BM_GsfRead(benchmark::State& s) { run_read(s, "gsf", write_gsf, read_gsf); }

void sizes(benchmark::internal::Benchmark* b) {
    // One iteration per case, timed by the child's wall time and shown in milliseconds.
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    // Profile counts from 20 to 20,000, i.e. up to 2,060,003 entries in the compound file.
    b->Args({20})->Args({200})->Args({2000})->Args({20000});
}
// libgsf stops at 2,000 profiles: at 2,000 it already takes about 0.5 GB and several seconds,
// and both grow faster than linearly (about 5 GB would be needed at 20,000).
void gsf_sizes(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    // Same setup as sizes, without the 20,000-profile case.
    b->Args({20})->Args({200})->Args({2000});
}

}  // namespace

// Each case runs once, in a forked process (the large ones build hundreds of MiB).
BENCHMARK(BM_FlatWrite)->Apply(sizes);
// Cases run in registration order, so the compound file written here is present for the same-size
// and read cases below.
BENCHMARK(BM_StorageWrite)->Apply(sizes);
BENCHMARK(BM_FlatWriteSameSize)->Apply(sizes);
BENCHMARK(BM_GsfWrite)->Apply(gsf_sizes);
// Read cases come after all write cases so each finds its file already in work_dir.
BENCHMARK(BM_FlatRead)->Apply(sizes);
BENCHMARK(BM_StorageRead)->Apply(sizes);
BENCHMARK(BM_GsfRead)->Apply(gsf_sizes);

// Parses the benchmark flags and runs the registered cases; work_dir is removed when the program
// exits.
BENCHMARK_MAIN();
