#pragma once
// A layer over a collection base that answers "does the list hold this object?" with one hash
// lookup instead of a scan, so that filling a collection whose Add refuses an object already
// present stays linear in the number of elements.
//
//     class CFoo : public IVsIdentityIndexedCollection<IVsDispatchPersistCollectionImpl<CFoo, ...>, IElement>
//
// Appending and clearing keep the index in step; every other change of the list (removals,
// positional puts and inserts, SetCount) only marks it stale, and the next question rebuilds it
// from the list. Removals scan the list anyway, so a rebuild after one does not change their order
// of cost. A list whose length no longer matches the index (changed by code that bypassed these
// operations) is indexed afresh as well.
#include <cstddef>
#include <unordered_map>

#include "platform/com.h"

namespace acquiremode {

template <class Base, class IElement>
class IVsIdentityIndexedCollection : public Base {
public:
    [[nodiscard]] HRESULT Add(IElement* element) noexcept override {
        RETURN_IF_FAILED(Base::Add(element));
        remember(element);
        return S_OK;
    }
    [[nodiscard]] HRESULT AppendItem(IElement* element) noexcept override {
        RETURN_IF_FAILED(Base::AppendItem(element));
        remember(element);
        return S_OK;
    }
    [[nodiscard]] HRESULT Remove(IElement* element) noexcept override {
        stale_ = true;
        return Base::Remove(element);
    }
    [[nodiscard]] HRESULT RemoveItem(IElement* element) noexcept override {
        stale_ = true;
        return Base::RemoveItem(element);
    }
    [[nodiscard]] HRESULT RemoveItemAt(LONG position) noexcept override {
        stale_ = true;
        return Base::RemoveItemAt(position);
    }
    [[nodiscard]] HRESULT InsertItemAt(LONG position, IElement* element) noexcept override {
        stale_ = true;
        return Base::InsertItemAt(position, element);
    }
    [[nodiscard]] HRESULT PutItemAt(LONG position, IElement* element) noexcept override {
        stale_ = true;
        return Base::PutItemAt(position, element);
    }
    [[nodiscard]] HRESULT SetCount(LONG newCount) noexcept override {
        stale_ = true;
        return Base::SetCount(newCount);
    }
    [[nodiscard]] HRESULT Clear() noexcept override {
        counts_.clear();
        indexed_ = 0;
        stale_ = false;
        return Base::Clear();
    }

protected:
    IVsIdentityIndexedCollection() = default;
    ~IVsIdentityIndexedCollection() override = default;

    // Whether the list holds `element` (the same pointer) at least once.
    bool holds(IElement* element) noexcept {
        if ((stale_ || indexed_ != this->items().size()) && !rebuild()) {
            for (const auto& item : this->items())
                if (item.get() == element) return true;
            return false;
        }
        return counts_.find(element) != counts_.end();
    }

private:
    void remember(IElement* element) noexcept {
        if (stale_) return;
        try {
            ++counts_[element];
            ++indexed_;
        } catch (...) {
            stale_ = true;
        }
    }

    // False when there is no memory for the index; the caller then scans the list.
    bool rebuild() noexcept {
        try {
            counts_.clear();
            indexed_ = 0;
            for (const auto& item : this->items()) {
                ++counts_[item.get()];
                ++indexed_;
            }
            stale_ = false;
            return true;
        } catch (...) {
            stale_ = true;
            return false;
        }
    }

    std::unordered_map<IElement*, std::size_t> counts_;  // how often each pointer stands in the list
    std::size_t indexed_ = 0;                            // entries the index has seen
    bool stale_ = false;
};

}  // namespace acquiremode
