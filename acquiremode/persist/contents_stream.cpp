/*
 * Keeps an object's stream form in a storage's "Contents" stream. Both paths first get the
 * object's IPersistStreamInit, then create or open the stream and hand it to that interface's Save
 * or Load.
 */
#include "persist/contents_stream.h"

#include "platform/storage.h"

namespace acquiremode::persist {
namespace {

// A null object and a failed query both give E_FAIL rather than the query's own code, so callers
// see one result for "no stream form".
[[nodiscard]] HRESULT stream_form_of(IUnknown* object, platform::com_ptr<IPersistStreamInit>& persist) noexcept {
    RETURN_HR_IF_NULL(E_FAIL, object);
    return FAILED(object->QueryInterface(uuidof<IPersistStreamInit>(), persist.put_void())) || !persist ? E_FAIL : S_OK;
}

}  // namespace

HRESULT SaveContentsStream(IUnknown* object, IStorage* storage, BOOL sameAsLoad) noexcept {
    platform::com_ptr<IPersistStreamInit> persist;
    RETURN_IF_FAILED(stream_form_of(object, persist));
    RETURN_HR_IF_NULL(E_POINTER, storage);
    platform::com_ptr<IStream> stream;
    // STGM_CREATE in the mode replaces a "Contents" stream written before.
    RETURN_IF_FAILED(storage->CreateStream(contents_stream_name, create_element_mode, 0, 0, stream.put()));
    return persist->Save(stream.get(), sameAsLoad);
}

HRESULT LoadContentsStream(IUnknown* object, IStorage* storage) noexcept {
    platform::com_ptr<IPersistStreamInit> persist;
    RETURN_IF_FAILED(stream_form_of(object, persist));
    RETURN_HR_IF_NULL(E_POINTER, storage);
    platform::com_ptr<IStream> stream;
    RETURN_IF_FAILED(storage->OpenStream(contents_stream_name, nullptr, open_element_mode, 0, stream.put()));
    return persist->Load(stream.get());
}

}  // namespace acquiremode::persist
