// Registry reads as activation does them (open the server key, read its default value),
// a read on a key already open, the cross-process read-change-write step, and walking and
// exporting keys: a wide one (N values) and a deep one (N levels), both linear in N.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/registry.h"

namespace {

// The key activation reads; populate gives it a default value, and the first two benchmarks open
// it and read that value.
const char16_t* const server_key = u"CLSID\\{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10}\\InprocServer32";

// A registry about the size of a developer machine's class list, so lookups are not trivially small.
void populate() {
    // Each generated path is 59 characters (8 digits, since i runs 10000000 to 10001999) plus the
    // terminator, so 64 char16_t fit.
    char16_t name[64];
    for (int i = 0; i < 2000; ++i) {
        std::string s = "CLSID\\{" + std::to_string(10000000 + i) + "-0000-0000-0000-000000000000}\\InprocServer32";
        // The bound j <= s.size() copies the terminating NUL too; each ASCII byte is widened to
        // one char16_t.
        for (std::size_t j = 0; j <= s.size(); ++j) name[j] = static_cast<char16_t>(s.c_str()[j]);
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegCloseKey(k);
    }
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_CLASSES_ROOT, server_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const std::u16string file = u"libVsTestServer.so";
    // The size is in bytes and counts the terminator: 18 characters plus one, times 2, gives 38.
    RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()), DWORD((file.size() + 1) * 2));
    RegCloseKey(k);
}

void BM_OpenKeyAndQueryValue(benchmark::State& state) {
    char16_t buf[64];
    for (auto _ : state) {
        HKEY k = nullptr;
        // The key is opened, read and closed on every iteration, so the open's path lookup among
        // the 2,000 populated keys is part of what is timed.
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, server_key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            state.SkipWithError("open failed");
        // The query writes back how many bytes it stored, so cb is reset to the buffer's full 128
        // bytes before each read.
        DWORD cb = sizeof buf;
        if (RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
            state.SkipWithError("query failed");
        RegCloseKey(k);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_OpenKeyAndQueryValue);

// The key is opened once before the loop, so only the value read is timed, unlike
// BM_OpenKeyAndQueryValue.
void BM_QueryValueOnOpenKey(benchmark::State& state) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, server_key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        state.SkipWithError("open failed");
    char16_t buf[64];
    for (auto _ : state) {
        DWORD cb = sizeof buf;
        if (RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(buf);
    }
    RegCloseKey(k);
}
BENCHMARK(BM_QueryValueOnOpenKey);

void BM_UpdateValue(benchmark::State& state) {
    namespace reg = platform::registry;
    for (auto _ : state) {
        const LSTATUS r =
            reg::update_value(HKEY_CURRENT_USER, u"Software\\Bench", u"Count", [](const std::optional<reg::value>& v) {
                DWORD n = 0;
                if (v && v->data.size() == 4) std::memcpy(&n, v->data.data(), 4);
                ++n;
                reg::value out{REG_DWORD, std::vector<BYTE>(4)};
                std::memcpy(out.data.data(), &n, 4);
                return std::optional<reg::value>(out);
            });
        if (r != ERROR_SUCCESS) state.SkipWithError("update failed");
    }
}
BENCHMARK(BM_UpdateValue);

std::u16string number_text(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// A key of `n` values under HKEY_CURRENT_USER\Software\Wide<n>, made once.
std::u16string wide_key(int n) {
    const std::u16string path = u"Software\\Wide" + number_text(n);
    HKEY k = nullptr;
    DWORD disposition = 0;
    RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition);
    // Values are written only when the key was just created, so the runs for the same n reuse what
    // the first run made.
    if (disposition == REG_CREATED_NEW_KEY)
        (void)platform::registry::transaction([&] {
            for (int i = 0; i < n; ++i) {
                const std::string name = "value" + std::to_string(i);
                const std::u16string wname(name.begin(), name.end());
                const DWORD v = static_cast<DWORD>(i);
                RegSetValueEx(k, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
            }
            return ERROR_SUCCESS;
        });
    RegCloseKey(k);
    return path;
}

// A chain of `n` keys under HKEY_CURRENT_USER\Software\Deep<n>, made once.
std::u16string deep_key(int n) {
    std::u16string path = u"Software\\Deep" + number_text(n);
    std::u16string chain = path;
    // The path Deep<n> plus n-1 "\d" levels makes n keys in all. For n = 3 that is
    // Software\Deep3\d\d, which is Deep3, d and d.
    for (int i = 1; i < n; ++i) chain += u"\\d";
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_CURRENT_USER, chain.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegCloseKey(k);
    return path;
}

void BM_EnumerateValues(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HKEY k = nullptr;
    RegOpenKeyEx(HKEY_CURRENT_USER, wide_key(n).c_str(), 0, KEY_READ, &k);
    char16_t name[64];
    for (auto _ : state) {
        DWORD i = 0;
        for (;; ++i) {
            // cch counts characters and cb counts bytes. Both must be reset each call because the
            // enumeration overwrites them.
            DWORD cch = 64, v = 0, cb = 4;
            if (RegEnumValue(k, i, name, &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS)
                break;
        }
        // Indices are walked until the first failure, so a complete walk stops at exactly n.
        if (i != static_cast<DWORD>(n)) state.SkipWithError("walk incomplete");
    }
    RegCloseKey(k);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EnumerateValues)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Exports the key at `path` (below HKEY_CURRENT_USER) holding `keys` keys, per item of range(0).
void export_key(benchmark::State& state, const std::u16string& path, std::int64_t keys) {
    const std::u16string full = u"HKEY_CURRENT_USER\\" + path;
    for (auto _ : state) {
        std::u16string text;
        if (platform::registry::export_text(full, text) != ERROR_SUCCESS) state.SkipWithError("export failed");
        // Each exported key contributes one bracketed header. The wide key is a single key, giving
        // 1; the deep key gives one per level.
        if (std::count(text.begin(), text.end(), u'[') != keys) state.SkipWithError("export incomplete");
        benchmark::DoNotOptimize(text);
    }
    // Items are values for the wide key and levels for the deep key, both range(0).
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ExportWideKey(benchmark::State& state) { export_key(state, wide_key(static_cast<int>(state.range(0))), 1); }
BENCHMARK(BM_ExportWideKey)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ExportDeepKey(benchmark::State& state) {
    // The deep chain holds range(0) keys, so that many headers are expected.
    export_key(state, deep_key(static_cast<int>(state.range(0))), state.range(0));
}
BENCHMARK(BM_ExportDeepKey)->Arg(128)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/bench-registry-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string file = std::string(dir) + "/registry.db";
    // The registry file lives in a fresh temporary folder. It is set before reopen and populate,
    // so every key written lands there, and the folder is removed after the runs.
    setenv("VS_REGISTRY", file.c_str(), 1);
    platform::registry::reopen();
    populate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
