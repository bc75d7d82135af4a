#pragma once
// The enumerator behind a collection's _NewEnum: it reads the collection's live item
// list (no snapshot) and holds a reference to the collection, so it may outlive the
// client's own reference.
#include <cstddef>
#include <vector>

#include "platform/com.h"
#include "profiles/copy_dispinterface.h"

namespace acquiremode {

template <class IElement>
class CVsCollectionEnum final : public platform::implements<CVsCollectionEnum<IElement>, IEnumVARIANT> {
public:
    using item_list = std::vector<platform::com_ptr<IElement>>;

    // `owner` is the collection's identity; `items` lives inside it.
    CVsCollectionEnum(IUnknown* owner, const item_list& items, std::size_t next = 0) noexcept
        : owner_(owner), items_(items), next_(next) {}

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, rgVar);
        RETURN_HR_IF(E_POINTER, celt != 1 && !pCeltFetched);
        ULONG fetched = 0;
        // The list is read afresh for every element: it may change between calls.
        while (fetched < celt && next_ < items_.size()) {
            CopyDispInterfaceToVariant(items_[next_].get(), &rgVar[fetched]);
            ++next_;
            ++fetched;
        }
        if (pCeltFetched) *pCeltFetched = fetched;
        return fetched < celt ? S_FALSE : S_OK;
    }

    HRESULT Skip(ULONG celt) noexcept override {
        for (ULONG i = 0; i < celt; ++i) {
            if (next_ >= items_.size()) {
                next_ = items_.size();
                return S_FALSE;
            }
            ++next_;
        }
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
            auto clone = platform::make<CVsCollectionEnum>(owner_.get(), items_, next_);
            *ppEnum = clone.detach();
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    platform::com_ptr<IUnknown> owner_;
    const item_list& items_;
    std::size_t next_;  // 0-based index of the next element to hand out
};

}  // namespace acquiremode
