#pragma once
// The collection base shared by every collection of the component: an ordered list of
// counted element references with 1-based positions, Count, _NewEnum, Item by VARIANT
// index, and the positional operations the classes build their own members on.
//
//     class CAcquireAllProfiles final
//         : public IVsDispatchCollectionImpl<CAcquireAllProfiles, IAcquireAllProfiles, IAcquireProfile,
//                                            ISupportErrorInfo, IConnectionPointContainer> { ... };
//
// The base lists the collection interface and `Others` with the object kit, so the class
// names its interfaces once; ICollection may be the platform's dual<> wrapper of the
// interface, which brings its IDispatch. The class provides:
//   static constexpr CLSID class_id                     raising object's class for rich errors
//   HRESULT Find(BSTR, IElement**) noexcept             the name lookup behind Item
// and the remaining members of its interfaces (IDispatch included).
//
// Add, Remove and Clear are the interface's own members where the collection interface
// declares them with the element type; otherwise they are operations of the base only.
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "module/errors.h"
#include "persist/collection_storage.h"
#include "persist/property_record.h"
#include "platform/com.h"
#include "profiles/copy_dispinterface.h"
#include "profiles/enumerator.h"

// Members here implement those of whichever interface a class names, so they cannot all say
// `override`, and a class naming two persistence interfaces sees their Load/Save overloads side
// by side on purpose.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif

namespace acquiremode {

template <class Derived, class ICollection, class IElement, class... Others>
class IVsDispatchCollectionImpl : public platform::implements<Derived, ICollection, Others...> {
public:
    using item_list = std::vector<platform::com_ptr<IElement>>;

    HRESULT get_Count(LONG* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = count();
        return S_OK;
    }

    HRESULT get__NewEnum(IUnknown** pVal) noexcept override { return CreateEnumerator(pVal); }

    HRESULT get_Item(VARIANT Index, IElement** pVal) noexcept override {
        return item_by_index(Index, pVal, item_failure::raise);
    }

    // Operations of the base, in the order the classes know them.

    [[nodiscard]] virtual HRESULT ItemAt(LONG position, IElement** element) noexcept {
        RETURN_HR_IF_NULL(E_POINTER, element);
        *element = nullptr;
        RETURN_HR_IF(E_INVALIDARG, !in_range(position));
        items_[index_of(position)].copy_to(element);
        return S_OK;
    }

    [[nodiscard]] virtual HRESULT CreateEnumerator(IUnknown** enumerator) noexcept {
        RETURN_HR_IF_NULL(E_POINTER, enumerator);
        *enumerator = nullptr;
        try {
            auto e = platform::make<CVsCollectionEnum<IElement>>(this->identity(), items_);
            return e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(enumerator));
        }
        CATCH_RETURN()
    }

    [[nodiscard]] virtual HRESULT PutItemAt(LONG position, IElement* element) noexcept {
        RETURN_HR_IF_NULL(E_POINTER, element);
        RETURN_HR_IF(E_INVALIDARG, !in_range(position));
        // The previous element is released only once the list holds the new one.
        platform::com_ptr<IElement> previous =
            std::exchange(items_[index_of(position)], platform::com_ptr<IElement>(element));
        return S_OK;
    }

    [[nodiscard]] virtual HRESULT SetCount(LONG newCount) noexcept {
        try {
            const std::size_t n = newCount < 0 ? 0 : static_cast<std::size_t>(newCount);
            if (n >= items_.size()) {
                items_.resize(n);
                return S_OK;
            }
            release_after_removal(items_.begin() + static_cast<std::ptrdiff_t>(n), items_.end());
            return S_OK;
        }
        CATCH_RETURN()
    }

    [[nodiscard]] virtual HRESULT Add(IElement* element) noexcept { return append(element); }

    [[nodiscard]] virtual HRESULT AppendItem(IElement* element) noexcept { return append(element); }

    [[nodiscard]] virtual HRESULT Remove(IElement* element) noexcept { return remove(element); }

    [[nodiscard]] virtual HRESULT RemoveItem(IElement* element) noexcept { return remove(element); }

    [[nodiscard]] virtual HRESULT InsertItemAt(LONG position, IElement* element) noexcept {
        RETURN_HR_IF(E_INVALIDARG, position < 1 || position > count() + 1);
        try {
            items_.insert(items_.begin() + (position - 1), platform::com_ptr<IElement>(element));
            return S_OK;
        }
        CATCH_RETURN()
    }

    [[nodiscard]] virtual HRESULT RemoveItemAt(LONG position) noexcept {
        RETURN_HR_IF(E_INVALIDARG, !in_range(position));
        take_out(index_of(position));
        return S_OK;
    }

    [[nodiscard]] virtual HRESULT Clear() noexcept {
        item_list leaving;
        leaving.swap(items_);
        return S_OK;  // the elements are released as `leaving` ends, with the list already empty
    }

    [[nodiscard]] virtual HRESULT IndexOf(IElement* element, LONG* position) noexcept {
        const std::size_t i = find_pointer(element);
        RETURN_HR_IF(E_FAIL, i == items_.size());
        if (position) *position = static_cast<LONG>(i + 1);
        return S_OK;
    }

protected:
    IVsDispatchCollectionImpl() = default;
    ~IVsDispatchCollectionImpl() override = default;

    // How Item reports a failure: a rich "No such item present", or plain codes
    // (the coercion's own code, E_POINTER, E_INVALIDARG) without an error object.
    enum class item_failure { raise, plain };

    // Item by VARIANT index: a string is first looked up with the class's Find; otherwise,
    // or when Find fails, the index is coerced to a 32-bit integer and taken as a 1-based
    // position. So a string naming an element wins over its numeric reading.
    [[nodiscard]] HRESULT item_by_index(const VARIANT& index, IElement** element, item_failure failure) noexcept {
        if (element) *element = nullptr;
        BSTR name = nullptr;
        if (string_index(index, name)) {
            if (SUCCEEDED(static_cast<Derived*>(this)->Find(name, element))) return S_OK;
            // Find's own error object must not outlive the lookup when the position answers.
            (void)SetErrorInfo(0, nullptr);
            if (element) *element = nullptr;
        }

        VARIANT position;
        position.vt = VT_EMPTY;
        HRESULT hr = VariantChangeType(&position, &index, 0, VT_I4);
        if (FAILED(hr) || !element || !in_range(position.lVal)) {
            if (failure == item_failure::raise) return raise_error(E_FAIL, msg_no_such_item, Derived::class_id);
            if (FAILED(hr)) return hr;
            return element ? E_INVALIDARG : E_POINTER;
        }
        items_[index_of(position.lVal)].copy_to(element);
        return S_OK;
    }

    LONG count() const noexcept { return static_cast<LONG>(items_.size()); }
    item_list& items() noexcept { return items_; }
    const item_list& items() const noexcept { return items_; }

private:
    // The string an index holds, a null string included (Find tells it from an empty one);
    // false when the index holds no string.
    static bool string_index(const VARIANT& v, BSTR& text) noexcept {
        if (v.vt == VT_BSTR) text = v.bstrVal;
        else if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal) text = *v.pbstrVal;
        else return false;
        return true;
    }

    bool in_range(LONG position) const noexcept { return position >= 1 && position <= count(); }
    static std::size_t index_of(LONG position) noexcept { return static_cast<std::size_t>(position - 1); }

    std::size_t find_pointer(IElement* element) const noexcept {
        std::size_t i = 0;
        while (i < items_.size() && items_[i].get() != element) ++i;
        return i;
    }

    [[nodiscard]] HRESULT append(IElement* element) noexcept {
        try {
            items_.emplace_back(element);
            return S_OK;
        }
        CATCH_RETURN()
    }

    [[nodiscard]] HRESULT remove(IElement* element) noexcept {
        const std::size_t i = find_pointer(element);
        RETURN_HR_IF(E_FAIL, i == items_.size());
        take_out(i);
        return S_OK;
    }

    // Takes [first, last) out of the list and only then releases the elements, so that an
    // element's final release that calls back into the collection sees a consistent list.
    void release_after_removal(typename item_list::iterator first, typename item_list::iterator last) {
        item_list leaving(std::make_move_iterator(first), std::make_move_iterator(last));
        items_.erase(first, last);
    }

    void take_out(std::size_t i) noexcept {
        platform::com_ptr<IElement> leaving = std::move(items_[i]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    item_list items_;
};

// The persistable form: adds the changed flag, set when the collection is made or
// changed through Add or Remove and cleared by loads and clearing saves, and the stored
// forms (persist/collection_storage.h):
//   - stream (IPersistStreamInit): the class's property record alone, never the items;
//   - storage (IPersistStorage): "Contents" with that record, "Objects" with one storage per item;
//   - property bag (for a class that lists IPersistPropertyBag and forwards its Load and Save
//     to LoadFromPropertyBag and SaveToPropertyBag): the properties, then each item as an object.
// The class may provide
//   static constexpr persist::property_map persisted_properties    (none when absent)
//   static constexpr bool appends_loaded_items                     (items loaded, then appended)
// and replaces the stream form's Load and Save, or IsDirty, where its own rules differ.
// Loading re-creates each item by class and appends it through the class's own Add.
template <class T, class ICollection, class IElement, class... Others>
class IVsDispatchPersistCollectionImpl
    : public IVsDispatchCollectionImpl<T, ICollection, IElement, IPersistStreamInit, IPersistStorage, Others...> {
    using base = IVsDispatchCollectionImpl<T, ICollection, IElement, IPersistStreamInit, IPersistStorage, Others...>;

public:
    [[nodiscard]] HRESULT Add(IElement* element) noexcept override {
        m_bChanged = 1;
        return base::AppendItem(element);
    }

    // The flag is set before the search, so also when the element is absent.
    [[nodiscard]] HRESULT Remove(IElement* element) noexcept override {
        m_bChanged = 1;
        return base::RemoveItem(element);
    }

    bool is_changed() const noexcept { return m_bChanged != 0; }
    void set_changed(bool changed) noexcept { m_bChanged = changed ? 1 : 0; }

    // IPersist, on every persistence interface of the class.
    HRESULT GetClassID(CLSID* pClassID) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pClassID);
        *pClassID = T::class_id;
        return S_OK;
    }

    // Changed when the flag is set or some item's storage form says exactly S_OK.
    HRESULT IsDirty() noexcept override try {
        if (m_bChanged) return S_OK;
        return persist::AnyItemDirty(item_pointers()) ? S_OK : S_FALSE;
    }
    CATCH_RETURN()

    // IPersistStreamInit: the property record; a successful read, and a successful clearing
    // save, clear the flag.
    HRESULT Load(IStream* pStm) noexcept override {
        const HRESULT hr = persist::ReadPropertyRecord(pStm, this->identity(), properties());
        if (SUCCEEDED(hr)) m_bChanged = 0;
        return hr;
    }
    HRESULT Save(IStream* pStm, BOOL fClearDirty) noexcept override {
        const HRESULT hr = persist::WritePropertyRecord(pStm, this->identity(), properties());
        if (SUCCEEDED(hr) && fClearDirty) m_bChanged = 0;
        return hr;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
    HRESULT InitNew() noexcept override { return S_OK; }

    // IPersistStorage. The storage handed in is never kept.
    HRESULT InitNew(IStorage*) noexcept override { return InitNew(); }

    // Appends the stored items after those held. The flag is cleared only when every stored
    // item came back (S_OK).
    HRESULT Load(IStorage* pStg) noexcept override {
        const HRESULT hr = persist::LoadCollectionFromStorage(this->identity(), pStg, uuidof<IElement>(), appender(),
                                                              load_then_append());
        if (hr == S_OK) m_bChanged = 0;
        return hr;
    }

    // A store that is not complete leaves the collection changed.
    HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) noexcept override try {
        const HRESULT hr = persist::SaveCollectionToStorage(this->identity(), item_pointers(), pStgSave, fSameAsLoad);
        if (FAILED(hr)) m_bChanged = 1;
        else if (fSameAsLoad) m_bChanged = 0;
        return hr;
    }
    CATCH_RETURN()

    HRESULT SaveCompleted(IStorage*) noexcept override { return S_OK; }
    HRESULT HandsOffStorage() noexcept override { return S_OK; }

protected:
    IVsDispatchPersistCollectionImpl() = default;
    ~IVsDispatchPersistCollectionImpl() override = default;

    static constexpr persist::property_map properties() noexcept {
        if constexpr (requires { T::persisted_properties; }) return T::persisted_properties;
        else return persist::no_properties;
    }

    static constexpr bool load_then_append() noexcept {
        if constexpr (requires { T::appends_loaded_items; }) return T::appends_loaded_items;
        else return false;
    }

    // The property-bag form, for classes that offer it.
    [[nodiscard]] HRESULT SaveToPropertyBag(IPropertyBag* bag, BOOL fClearDirty) noexcept try {
        const HRESULT written = persist::SavePropertiesToBag(bag, this->identity(), properties());
        RETURN_IF_FAILED(written);
        const HRESULT hr = persist::SaveItemsToBag(item_pointers(), bag, written);
        // A bag that lost an item leaves the collection changed, as the storage form does.
        if (SUCCEEDED(hr) && fClearDirty) m_bChanged = 0;
        return hr;
    }
    CATCH_RETURN()

    // Items appended through Add set the flag again.
    [[nodiscard]] HRESULT LoadFromPropertyBag(IPropertyBag* bag, IErrorLog* log) noexcept {
        const HRESULT hr = persist::LoadPropertiesFromBag(bag, log, this->identity(), properties());
        RETURN_IF_FAILED(hr);
        m_bChanged = 0;
        const HRESULT items = persist::LoadItemsFromBag(bag, log, uuidof<IElement>(), appender());
        return FAILED(items) ? items : hr;
    }

    // A collection never saved or loaded counts as changed.
    LONG m_bChanged = 1;

private:
    std::vector<IUnknown*> item_pointers() const {
        std::vector<IUnknown*> out;
        out.reserve(this->items().size());
        for (const auto& item : this->items()) out.push_back(item.get());
        return out;
    }

    persist::append_item appender() noexcept {
        return [this](IUnknown* item) { return static_cast<T*>(this)->Add(static_cast<IElement*>(item)); };
    }
};

}  // namespace acquiremode

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
