// VARIANT life cycle: VariantInit, VariantClear, VariantCopy, VariantCopyInd.
#include <cstring>

#include "platform/dispatch.h"
#include "platform/errors.h"
#include "variant/vartype.h"

using namespace platform::variant_detail;

namespace {

// Copies one referenced value of base type `vt` (not VT_VARIANT) into `out`, owning it.
[[nodiscard]] HRESULT copy_referenced(VARTYPE vt, const void* ref, VARIANT* out) noexcept {
    VariantInit(out);
    if (vt & VT_ARRAY) {
        SAFEARRAY* copy = nullptr;
        RETURN_IF_FAILED(SafeArrayCopy(*static_cast<SAFEARRAY* const*>(ref), &copy));
        out->vt = vt;
        out->parray = copy;
        return S_OK;
    }
    switch (vt) {
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(ref);
        BSTR copy = nullptr;
        if (s) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy);
        }
        out->bstrVal = copy;
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* p = *static_cast<IUnknown* const*>(ref);
        if (p) p->AddRef();
        out->punkVal = p;
        break;
    }
    case VT_DECIMAL: std::memcpy(&out->decVal, ref, sizeof(DECIMAL)); break;
    default: std::memcpy(&out->llVal, ref, element_size(vt)); break;
    }
    out->vt = vt;
    return S_OK;
}

// A deep copy of a VARIANT that is not a reference.
[[nodiscard]] HRESULT copy_owned(const VARIANT* src, VARIANT* out) noexcept {
    const VARTYPE vt = src->vt;
    if (vt & VT_BYREF) {
        *out = *src;  // references are copied as references: the referenced data is not ours
        return S_OK;
    }
    if (vt & VT_ARRAY) return copy_referenced(vt, &src->parray, out);
    switch (vt) {
    case VT_BSTR: return copy_referenced(vt, &src->bstrVal, out);
    case VT_UNKNOWN:
    case VT_DISPATCH: return copy_referenced(vt, &src->punkVal, out);
    default: *out = *src; return S_OK;
    }
}

}  // namespace

void VariantInit(VARIANT* pvarg) noexcept {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANT* pvarg) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pvarg);
    const VARTYPE vt = pvarg->vt;
    RETURN_HR_IF(DISP_E_BADVARTYPE, !is_valid_variant_type(vt));
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            // A locked array stays alive and stays in the variant, so nothing is lost.
            RETURN_IF_FAILED(SafeArrayDestroy(pvarg->parray));
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (pvarg->punkVal) pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    pvarg->llVal = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pvargDest);
    RETURN_HR_IF_NULL(E_INVALIDARG, pvargSrc);
    RETURN_HR_IF(DISP_E_BADVARTYPE, !is_valid_variant_type(pvargSrc->vt));
    if (pvargDest == pvargSrc) return S_OK;
    // Copy first, so that a failed copy leaves the destination as it was.
    VARIANT copy;
    RETURN_IF_FAILED(copy_owned(pvargSrc, &copy));
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        (void)VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pvarDest);
    RETURN_HR_IF_NULL(E_INVALIDARG, pvargSrc);
    const VARTYPE vt = pvargSrc->vt;
    RETURN_HR_IF(DISP_E_BADVARTYPE, !is_valid_variant_type(vt));
    if (!(vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
    RETURN_HR_IF(E_INVALIDARG, pvargSrc->byref == nullptr);

    const VARTYPE base = vt & ~VT_BYREF;
    VARIANT copy;
    if (base == VT_VARIANT) {
        const VARIANT* inner = pvargSrc->pvarVal;
        // One level of indirection only: a reference to a reference is malformed.
        RETURN_HR_IF(E_INVALIDARG, (inner->vt & VT_BYREF) != 0);
        RETURN_HR_IF(DISP_E_BADVARTYPE, !is_valid_variant_type(inner->vt));
        RETURN_IF_FAILED(copy_owned(inner, &copy));
    } else {
        RETURN_IF_FAILED(copy_referenced(base, pvargSrc->byref, &copy));
    }
    // The source is a reference and owns nothing, so it may be overwritten in place.
    const HRESULT hr = pvarDest == pvargSrc ? S_OK : VariantClear(pvarDest);
    if (FAILED(hr)) {
        (void)VariantClear(&copy);
        return hr;
    }
    *pvarDest = copy;
    return S_OK;
}
