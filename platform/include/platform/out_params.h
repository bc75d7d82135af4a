#pragma once
// Out-parameters filled the one way: check for null, then fill. Each returns E_POINTER for a
// missing slot and S_OK (or E_OUTOFMEMORY) otherwise, so a member can end with `return out_...`.
// Beside them, the other half of a string property: the copy its put keeps.
#include <string_view>
#include <utility>

#include "platform/bstr.h"
#include "platform/com_ptr.h"
#include "platform/errors.h"

namespace platform {

template <class T, class V>
[[nodiscard]] HRESULT out_value(T* out, V value) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = static_cast<T>(value);
    return S_OK;
}

inline VARIANT_BOOL to_variant_bool(bool b) noexcept { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// A new BSTR holding `text`.
[[nodiscard]] inline HRESULT out_bstr(BSTR* out, std::u16string_view text) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A new copy of `text`, a null text handing out null (where a null text should read as the
// empty one, out_bstr(out, bstr_view(text)) says so).
[[nodiscard]] inline HRESULT out_bstr_copy(BSTR* out, BSTR text) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Replaces what `field` holds by a copy of `text`, a null text staying null. E_OUTOFMEMORY
// leaves the field as it was.
[[nodiscard]] inline HRESULT store_bstr_copy(unique_bstr& field, BSTR text) noexcept {
    unique_bstr copy;
    if (text) {
        copy.reset(SysAllocStringLen(text, SysStringLen(text)));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy.get());
    }
    field = std::move(copy);
    return S_OK;
}

// A new reference to `object` (null hands out null).
template <class I, class U>
[[nodiscard]] HRESULT out_object(I** out, U* object) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = object;
    if (object) object->AddRef();
    return S_OK;
}
template <class I, class U>
[[nodiscard]] HRESULT out_object(I** out, const com_ptr<U>& object) noexcept {
    return out_object(out, object.get());
}

}  // namespace platform
