#pragma once
// An IEnumVARIANT over a list that lives inside its owner: it reads the list afresh at every
// step (no snapshot), so it sees what changes between calls, and it holds a reference to the
// owner, so it may outlive the client's own reference to the collection.
//
// `ToVariant(item, v)` writes one element into a VARIANT that holds nothing.
#include <cstddef>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/implements.h"

namespace platform {

template <class Item, void (*ToVariant)(Item*, VARIANT*) noexcept>
class CLiveEnumVariant final : public implements<CLiveEnumVariant<Item, ToVariant>, IEnumVARIANT> {
public:
    using item_list = std::vector<com_ptr<Item>>;

    // `owner` is the collection's identity; `items` lives inside it.
    CLiveEnumVariant(IUnknown* owner, const item_list& items, std::size_t next = 0) noexcept
        : owner_(owner), items_(items), next_(next) {}

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, rgVar);
        RETURN_HR_IF(E_POINTER, celt != 1 && pCeltFetched == nullptr);
        ULONG fetched = 0;
        while (fetched < celt && next_ < items_.size()) {
            ToVariant(items_[next_].get(), &rgVar[fetched]);
            ++next_;
            ++fetched;
        }
        if (pCeltFetched) *pCeltFetched = fetched;
        return fetched < celt ? S_FALSE : S_OK;
    }

    HRESULT Skip(ULONG celt) noexcept override {
        const std::size_t left = next_ < items_.size() ? items_.size() - next_ : 0;
        if (celt > left) {
            next_ = items_.size();
            return S_FALSE;
        }
        next_ += celt;
        return S_OK;
    }

    HRESULT Reset() noexcept override {
        next_ = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumVARIANT** ppEnum) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, ppEnum);
        *ppEnum = nullptr;
        try {
            *ppEnum = make<CLiveEnumVariant>(owner_.get(), items_, next_).detach();
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    com_ptr<IUnknown> owner_;
    const item_list& items_;
    std::size_t next_;  // 0-based index of the next element to hand out
};

}  // namespace platform
