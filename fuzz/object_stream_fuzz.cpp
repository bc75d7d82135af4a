// Fuzz target: the object stream loader over outside bytes: a class identifier, then the
// object's own stream form, loaded through the component's classes (settings, profiles and
// the profile list, served from this process over the simulated host). An object that loads
// is saved again, and the saved bytes must load and save to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/com.h"
#include "platform/stream.h"
#include "profiles/profile_class_objects.h"
#include "recorder/host.h"
#include "settings/indexed_acquire_setting_class_object.h"
#include "settings/setting_class_object.h"

namespace {

using platform::com_ptr;

// The object's class identifier and its stream form, as the loader reads them back.
std::vector<BYTE> saved(IUnknown* object) {
    com_ptr<IStream> out;
    if (FAILED(platform::create_memory_stream(out.put()))) std::abort();
    const com_ptr<IUnknown> unknown(object);
    if (auto persist = unknown.try_as<IPersistStream>()) {
        if (FAILED(OleSaveToStream(persist.get(), out.get()))) std::abort();
    } else if (auto persist_init = unknown.try_as<IPersistStreamInit>()) {
        CLSID clsid{};
        if (FAILED(persist_init->GetClassID(&clsid)) || FAILED(WriteClassStm(out.get(), clsid)) ||
            FAILED(persist_init->Save(out.get(), TRUE)))
            std::abort();
    } else {
        std::abort();  // loaded without a stream interface
    }
    const auto bytes = platform::memory_stream_bytes(out.get());
    return {bytes.begin(), bytes.end()};
}

HRESULT loaded(const std::uint8_t* data, std::size_t size, com_ptr<IUnknown>& object) {
    com_ptr<IStream> in;
    if (FAILED(platform::create_memory_stream(data, size, in.put()))) std::abort();
    return OleLoadFromStream(in.get(), uuidof<IUnknown>(), object.put_void());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VS_INSTRUMENT", "", 1);
    setenv("VS_REGISTRY", "/nonexistent/vs-fuzz/registry.db", 1);
    DWORD cookie = 0;
    if (FAILED(vsrec::register_class_objects(&cookie)) || FAILED(acquiremode::RegisterAcquireSettingClassObject(&cookie)) ||
        FAILED(acquiremode::RegisterIndexedAcquireSettingClassObject(&cookie)) ||
        FAILED(acquiremode::RegisterAcquireProfileClassObject(&cookie)) ||
        FAILED(acquiremode::RegisterAcquireProfilesClassObject(&cookie)))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    com_ptr<IUnknown> object;
    if (loaded(data, size, object) != S_OK) {
        (void)SetErrorInfo(0, nullptr);
        return 0;
    }
    const auto first = saved(object.get());
    com_ptr<IUnknown> again;
    if (loaded(first.data(), first.size(), again) != S_OK) std::abort();
    if (saved(again.get()) != first) std::abort();
    (void)SetErrorInfo(0, nullptr);
    return 0;
}
