// Fuzz target: the object stream loader over outside bytes: a class identifier, then the
// object's own stream form, loaded through the component's classes (settings, profiles and
// the profile list, served from this process over the simulated host). An object that loads
// is saved again, and the saved bytes must load and save to the very same bytes. One save may
// fail, as documented: a value that is an object without IPersistStream (a setting of this
// component, say) is read through its IPersistStreamInit but cannot be written back, and the
// save says so with E_NOINTERFACE.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "acquiremode/interfaces.h"
#include "module/class_table.h"
#include "platform/com.h"
#include "platform/stream.h"
#include "recorder/host.h"

namespace {

using platform::com_ptr;

// The object's class identifier and its stream form, as the loader reads them back, or the
// save's failure.
HRESULT saved(IUnknown* object, std::vector<BYTE>& out_bytes) {
    com_ptr<IStream> out;
    if (FAILED(platform::create_memory_stream(out.put()))) std::abort();
    const com_ptr<IUnknown> unknown(object);
    HRESULT hr = E_NOINTERFACE;
    if (auto persist = unknown.try_as<IPersistStream>()) {
        hr = OleSaveToStream(persist.get(), out.get());
    } else if (auto persist_init = unknown.try_as<IPersistStreamInit>()) {
        CLSID clsid{};
        hr = persist_init->GetClassID(&clsid);
        if (SUCCEEDED(hr)) hr = WriteClassStm(out.get(), clsid);
        if (SUCCEEDED(hr)) hr = persist_init->Save(out.get(), TRUE);
    } else {
        std::abort();  // loaded without a stream interface
    }
    const auto bytes = platform::memory_stream_bytes(out.get());
    out_bytes.assign(bytes.begin(), bytes.end());
    return hr;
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
    if (FAILED(vsrec::register_class_objects(&cookie)) ||
        FAILED(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie)) ||
        FAILED(acquiremode::register_class_object(CLSID_IndexedAcquireSetting, &cookie)) ||
        FAILED(acquiremode::register_class_object(CLSID_AcquireProfile, &cookie)) ||
        FAILED(acquiremode::register_class_object(CLSID_AcquireProfiles, &cookie)))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    com_ptr<IUnknown> object;
    if (loaded(data, size, object) != S_OK) {
        (void)SetErrorInfo(0, nullptr);
        return 0;
    }
    std::vector<BYTE> first, second;
    const HRESULT hr = saved(object.get(), first);
    if (hr == E_NOINTERFACE) {
        (void)SetErrorInfo(0, nullptr);
        return 0;
    }
    if (FAILED(hr)) std::abort();
    com_ptr<IUnknown> again;
    if (loaded(first.data(), first.size(), again) != S_OK) std::abort();
    if (FAILED(saved(again.get(), second)) || second != first) std::abort();
    (void)SetErrorInfo(0, nullptr);
    return 0;
}
