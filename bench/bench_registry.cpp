// Registry reads as activation does them (open the server key, read its default value),
// a read on a key already open, and the cross-process read-change-write step.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/registry.h"

namespace {

const char16_t* const server_key = u"CLSID\\{7D3B8A41-5E0F-4C6B-9A52-0F1E2D3C4B10}\\InprocServer32";

// A registry about the size of a developer machine's class list, so lookups are not trivially small.
void populate() {
    char16_t name[64];
    for (int i = 0; i < 2000; ++i) {
        std::string s = "CLSID\\{" + std::to_string(10000000 + i) + "-0000-0000-0000-000000000000}\\InprocServer32";
        for (std::size_t j = 0; j <= s.size(); ++j) name[j] = static_cast<char16_t>(s.c_str()[j]);
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegCloseKey(k);
    }
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_CLASSES_ROOT, server_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const std::u16string file = u"libVsTestServer.so";
    RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()), DWORD((file.size() + 1) * 2));
    RegCloseKey(k);
}

void BM_OpenKeyAndQueryValue(benchmark::State& state) {
    char16_t buf[64];
    for (auto _ : state) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, server_key, 0, KEY_READ, &k) != ERROR_SUCCESS) state.SkipWithError("open failed");
        DWORD cb = sizeof buf;
        if (RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
            state.SkipWithError("query failed");
        RegCloseKey(k);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_OpenKeyAndQueryValue);

void BM_QueryValueOnOpenKey(benchmark::State& state) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, server_key, 0, KEY_READ, &k) != ERROR_SUCCESS) state.SkipWithError("open failed");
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
        const LSTATUS r = reg::update_value(HKEY_CURRENT_USER, u"Software\\Bench", u"Count", [](const std::optional<reg::value>& v) {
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

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/bench-registry-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string file = std::string(dir) + "/registry.db";
    setenv("VS_REGISTRY", file.c_str(), 1);
    platform::registry::reopen();
    populate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
