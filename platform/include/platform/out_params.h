#pragma once
// Out-parameters filled the one way: check for null, then fill. Each returns E_POINTER for a
// missing slot and S_OK (or E_OUTOFMEMORY) otherwise, so a member can end with `return out_...`.
#include <string_view>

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
