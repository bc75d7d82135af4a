// Fuzz target: setting paths from outside text, bound against the simulated host as a setting
// binds its Path (each step looked up and read on the host's objects), then asked whether the
// bound property is hidden. The host is served from this process and its instrument lives in
// the process only.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_text.h"
#include "host/path_binding.h"
#include "platform/com.h"
#include "recorder/host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VS_INSTRUMENT", "", 1);
    setenv("VS_REGISTRY", "/nonexistent/vs-fuzz/registry.db", 1);
    DWORD cookie = 0;
    if (FAILED(vsrec::register_class_objects(&cookie))) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = fuzz::text_of(data, size);
    platform::unique_bstr path(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!path.get()) return 0;
    setting_binding binding;
    const HRESULT hr = binding.FindObjectFromPath(path.get(), nullptr);
    if (SUCCEEDED(hr)) {
        VARIANT_BOOL hidden = VARIANT_FALSE;
        (void)binding.get_Hidden(path.get(), &hidden);
    } else if (binding.Index >= -1 &&
               (binding.PropertyID != setting_binding::unbound_property || binding.Index != -1)) {
        std::abort();  // a failed bind leaves the setting unbound, but for an array property the owner did not confirm
    }
    (void)SetErrorInfo(0, nullptr);
    return 0;
}
