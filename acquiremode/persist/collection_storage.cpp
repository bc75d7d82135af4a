#include "persist/collection_storage.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "module/errors.h"
#include "persist/contents_stream.h"
#include "platform/activation.h"
#include "platform/propbag.h"
#include "platform/storage.h"

namespace acquiremode::persist {
namespace {

inline constexpr const OLECHAR* objects_storage_name = u"Objects";

// The first failure of several, kept while the work goes on.
struct first_failure {
    HRESULT hr = S_OK;
    void note(HRESULT result) noexcept {
        if (FAILED(result) && SUCCEEDED(hr)) hr = result;
    }
};

// Collections stored within elements (indexed settings within indexed settings) are loaded
// by recursion; a crafted file must not nest deep enough to exhaust the stack. No profile
// needs more than a few levels.
inline constexpr int max_load_depth = 64;
thread_local int load_depth = 0;

struct load_level {
    load_level() noexcept { ++load_depth; }
    ~load_level() { --load_depth; }
    load_level(const load_level&) = delete;
    load_level& operator=(const load_level&) = delete;
};

[[nodiscard]] HRESULT refuse_nesting(IUnknown* self) noexcept {
    CLSID clsid = CLSID_NULL;
    platform::com_ptr<IPersist> persist;
    if (self && SUCCEEDED(self->QueryInterface(uuidof<IPersist>(), persist.put_void())) && persist)
        (void)persist->GetClassID(&clsid);
    return raise_error(STG_E_DOCFILECORRUPT, msg_nested_too_deep, clsid);
}

[[nodiscard]] HRESULT save_item(IUnknown* item, IStorage* storage, BOOL sameAsLoad) noexcept {
    // An item that cannot say its class or write itself leaves its storage as far as it got.
    RETURN_HR_IF_NULL(E_POINTER, item);
    platform::com_ptr<IPersist> persist;
    RETURN_IF_FAILED(item->QueryInterface(uuidof<IPersist>(), persist.put_void()));
    CLSID clsid{};
    RETURN_IF_FAILED(persist->GetClassID(&clsid));
    RETURN_IF_FAILED(storage->SetClass(clsid));
    platform::com_ptr<IPersistStorage> stored;
    RETURN_IF_FAILED(item->QueryInterface(uuidof<IPersistStorage>(), stored.put_void()));
    const HRESULT saved = stored->Save(storage, sameAsLoad);
    const HRESULT completed = stored->SaveCompleted(storage);
    RETURN_IF_FAILED(saved);
    return completed;
}

// One stored item: S_FALSE when the position is skipped, the failure when it could not be restored.
[[nodiscard]] HRESULT load_item(IStorage* storage, REFCLSID clsid, REFIID item_iid, const append_item& append,
                                bool append_after_load) noexcept {
    platform::com_ptr<IUnknown> object;
    RETURN_IF_FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void()));
    RETURN_HR_IF_NULL(E_FAIL, object);
    (void)OleRun(object.get());
    platform::com_ptr<IUnknown> item;
    if (FAILED(object->QueryInterface(item_iid, item.put_void())) || !item) return S_FALSE;
    // Normally appended before its contents are read: what the append does sees a fresh item.
    if (!append_after_load) (void)append(item.get());
    platform::com_ptr<IPersistStorage> stored;
    HRESULT hr = object->QueryInterface(uuidof<IPersistStorage>(), stored.put_void());
    if (hr == E_NOINTERFACE) hr = S_OK;
    else if (SUCCEEDED(hr)) hr = stored ? stored->Load(storage) : E_FAIL;
    if (append_after_load) (void)append(item.get());
    return hr;
}

}  // namespace

item_name item_element_name(std::size_t position) noexcept {
    static constexpr char16_t prefix[] = u"Object";
    item_name name;
    std::copy(std::begin(prefix), std::end(prefix) - 1, name.text);
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, position).ptr;
    OLECHAR* out = std::copy(static_cast<const char*>(digits), end, name.text + std::size(prefix) - 1);
    *out = 0;
    return name;
}

HRESULT SaveCollectionToStorage(IUnknown* self, std::span<IUnknown* const> items, IStorage* storage,
                                BOOL sameAsLoad) noexcept try {
    RETURN_IF_FAILED(SaveContentsStream(self, storage, sameAsLoad));
    platform::com_ptr<IStorage> objects;
    RETURN_IF_FAILED(storage->CreateStorage(objects_storage_name, create_element_mode, 0, 0, objects.put()));
    first_failure failed;
    for (std::size_t i = 0; i < items.size(); ++i) {
        platform::com_ptr<IStorage> item_storage;
        RETURN_IF_FAILED(
            objects->CreateStorage(item_element_name(i).c_str(), create_element_mode, 0, 0, item_storage.put()));
        failed.note(save_item(items[i], item_storage.get(), sameAsLoad));
    }
    return failed.hr;
}
CATCH_RETURN()

HRESULT LoadCollectionFromStorage(IUnknown* self, IStorage* storage, REFIID item_iid, const append_item& append,
                                  bool append_after_load) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, storage);
    const load_level level;
    if (load_depth > max_load_depth) return refuse_nesting(self);
    // The collection's own properties; neither a missing "Contents" nor its result stops the items.
    platform::com_ptr<IPersistStreamInit> own;
    if (self && SUCCEEDED(self->QueryInterface(uuidof<IPersistStreamInit>(), own.put_void())) && own)
        (void)LoadContentsStream(self, storage);

    platform::com_ptr<IStorage> objects;
    if (FAILED(storage->OpenStorage(objects_storage_name, nullptr, open_element_mode, nullptr, 0, objects.put())))
        return S_FALSE;
    first_failure failed;
    for (std::size_t i = 0;; ++i) {
        platform::com_ptr<IStorage> item_storage;
        // Numbering ends at the first gap.
        if (FAILED(objects->OpenStorage(item_element_name(i).c_str(), nullptr, open_element_mode, nullptr, 0,
                                        item_storage.put())))
            return failed.hr;
        STATSTG stat{};
        HRESULT hr = item_storage->Stat(&stat, STATFLAG_NONAME);
        // A stored null class ends the load, with the items before it appended.
        if (SUCCEEDED(hr) && stat.clsid == CLSID_NULL) return E_FAIL;
        if (SUCCEEDED(hr)) hr = load_item(item_storage.get(), stat.clsid, item_iid, append, append_after_load);
        failed.note(hr);
    }
}
CATCH_RETURN()

HRESULT SaveItemsToBag(std::span<IUnknown* const> items, IPropertyBag* bag, HRESULT none) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, bag);
    // A missing item leaves a gap where a load stops: the first failure is the result.
    first_failure failed;
    failed.note(none);
    for (std::size_t i = 0; i < items.size(); ++i) {
        platform::unique_variant v;
        v.vt = VT_DISPATCH;
        v.pdispVal = nullptr;
        if (items[i]) (void)items[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.pdispVal));
        const HRESULT written = bag->Write(item_element_name(i).c_str(), &v);
        failed.note(written);
        if (SUCCEEDED(failed.hr)) failed.hr = written;  // the last success code while nothing failed
    }
    return failed.hr;
}
CATCH_RETURN()

HRESULT LoadItemsFromBag(IPropertyBag* bag, IErrorLog* log, REFIID item_iid, const append_item& append) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, bag);
    for (std::size_t i = 0;; ++i) {
        platform::unique_variant v;
        if (FAILED(bag->Read(item_element_name(i).c_str(), &v, log))) return S_OK;
        if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return E_FAIL;
        platform::com_ptr<IUnknown> item;
        if (!v.punkVal || FAILED(v.punkVal->QueryInterface(item_iid, item.put_void())) || !item) return S_OK;
        (void)append(item.get());
    }
}
CATCH_RETURN()

bool AnyItemDirty(std::span<IUnknown* const> items) noexcept {
    for (IUnknown* item : items) {
        platform::com_ptr<IPersistStorage> stored;
        if (item && SUCCEEDED(item->QueryInterface(uuidof<IPersistStorage>(), stored.put_void())) && stored &&
            stored->IsDirty() == S_OK)
            return true;
    }
    return false;
}

}  // namespace acquiremode::persist
