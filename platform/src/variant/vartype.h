#pragma once
// What each VARTYPE means to the value code: which codes a VARIANT may carry and how
// big an element of each kind is in an array.
#include "platform/variant.h"
#include "platform/vartype_size.h"

namespace platform::variant_detail {

// A base type (no flags) that may stand alone in a VARIANT.
constexpr bool is_scalar_type(VARTYPE vt) noexcept {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

// A base type an array element or a reference may have (adds VT_VARIANT).
constexpr bool is_element_type(VARTYPE vt) noexcept {
    return vt == VT_VARIANT || (is_scalar_type(vt) && vt != VT_EMPTY && vt != VT_NULL);
}

// Whether `vt` (with its flags) is a VARIANT type this platform can hold, clear and copy.
constexpr bool is_valid_variant_type(VARTYPE vt) noexcept {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE flags = vt & ~VT_TYPEMASK;
    if (flags & (VT_VECTOR | VT_RESERVED)) return false;
    if (flags == 0) return is_scalar_type(base);
    if (flags == VT_BYREF) return is_element_type(base);
    // Arrays and references to arrays.
    return is_element_type(base);
}

// Bytes one element of the given base type occupies in an array; 0 when not an element type.
constexpr ULONG element_size(VARTYPE vt) noexcept { return vt == VT_HRESULT ? 0 : vartype_size(vt); }

}  // namespace platform::variant_detail
