#include "settings/variant_equals.h"

#include <cstdint>
#include <cstring>

#include "platform/vartype_size.h"

namespace acquiremode {
namespace {

// Bytes of one value of a type compared by its bytes; 0 for the types that are not (strings and
// variants have their own rules; DECIMAL, VT_I8 and VT_UI8 never compare equal). Object
// references are whole pointers: they compare by identity.
std::size_t fixed_size(VARTYPE base) noexcept {
    switch (base) {
    case VT_BSTR:
    case VT_VARIANT:
    case VT_DECIMAL:
    case VT_I8:
    case VT_UI8: return 0;
    default: return platform::vartype_size(base);
    }
}

bool strings_equal(BSTR a, BSTR b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    // Up to the terminating zero, as the texts read; case matters.
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == 0) return true;
    }
}

// The raw bytes of a scalar held in the variant's value union.
const void* scalar_data(const VARIANT* v) noexcept { return &v->llVal; }

}  // namespace

bool VariantEquals(const VARIANT* a, const VARIANT* b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->vt & VT_BYREF) return false;
    if (a->vt != b->vt) return false;

    const VARTYPE base = static_cast<VARTYPE>(a->vt & ~VT_ARRAY);
    const bool array = (a->vt & VT_ARRAY) != 0;
    std::uint64_t count = 1;
    if (array) {
        const SAFEARRAY* x = a->parray;
        const SAFEARRAY* y = b->parray;
        if (x == y) return true;
        if (!x || !y) return false;
        if (x->cDims != y->cDims) return false;
        for (USHORT d = 0; d < x->cDims; ++d) {
            // Lower bounds do not take part: only the shape counts.
            if (x->rgsabound[d].cElements != y->rgsabound[d].cElements) return false;
            count *= x->rgsabound[d].cElements;
        }
        if (count == 0) return true;
        if (!x->pvData || !y->pvData) return false;
    }
    if (base > VT_UINT) return false;

    switch (base) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR: {
        if (!array) return strings_equal(a->bstrVal, b->bstrVal);
        if (a->parray->cbElements != sizeof(BSTR) || b->parray->cbElements != sizeof(BSTR)) return false;
        const BSTR* x = static_cast<const BSTR*>(a->parray->pvData);
        const BSTR* y = static_cast<const BSTR*>(b->parray->pvData);
        for (std::uint64_t i = 0; i < count; ++i)
            if (!strings_equal(x[i], y[i])) return false;
        return true;
    }
    case VT_VARIANT: {
        // A plain VT_VARIANT is not a value of its own; only arrays of variants compare.
        if (!array) return false;
        if (a->parray->cbElements != sizeof(VARIANT) || b->parray->cbElements != sizeof(VARIANT)) return false;
        const VARIANT* x = static_cast<const VARIANT*>(a->parray->pvData);
        const VARIANT* y = static_cast<const VARIANT*>(b->parray->pvData);
        for (std::uint64_t i = 0; i < count; ++i)
            if (!VariantEquals(&x[i], &y[i])) return false;
        return true;
    }
    default: break;
    }

    const std::size_t size = fixed_size(base);
    if (size == 0) return false;  // VT_DECIMAL, 15, VT_I8, VT_UI8
    if (!array) return std::memcmp(scalar_data(a), scalar_data(b), size) == 0;
    if (a->parray->cbElements != size || b->parray->cbElements != size) return false;
    return std::memcmp(a->parray->pvData, b->parray->pvData, static_cast<std::size_t>(count) * size) == 0;
}

}  // namespace acquiremode
