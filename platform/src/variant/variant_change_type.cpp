// VariantChangeType(Ex): dereferences the source, converts scalars through the
// engine and arrays element by element, and writes the destination only on success.
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "variant/scalar_conversion.h"
#include "variant/vartype.h"

using namespace platform::variant_detail;

namespace {

// Whether `vt` may be asked for as the result of a conversion.
bool is_valid_target(VARTYPE vt) noexcept {
    if (vt & VT_ARRAY) return (vt & ~(VT_ARRAY | VT_TYPEMASK)) == 0 && is_element_type(vt & VT_TYPEMASK);
    return is_scalar_type(vt);
}

// Each element of `src` converted to `element_vt` in a new array of the same shape.
[[nodiscard]] HRESULT convert_array(SAFEARRAY* src, VARTYPE element_vt, const convert_options& options,
                                    SAFEARRAY** out) noexcept {
    *out = nullptr;
    RETURN_HR_IF_NULL(DISP_E_TYPEMISMATCH, src);
    VARTYPE from_vt = VT_EMPTY;
    RETURN_IF_FAILED(SafeArrayGetVartype(src, &from_vt));
    if (from_vt == element_vt) return SafeArrayCopy(src, out);
    const UINT dims = SafeArrayGetDim(src);
    std::vector<SAFEARRAYBOUND> bounds(dims);
    std::size_t count = 1;
    for (UINT d = 0; d < dims; ++d) {
        bounds[d] = src->rgsabound[dims - 1 - d];
        count *= bounds[d].cElements;
    }
    RETURN_HR_IF(E_INVALIDARG, count != 0 && !src->pvData);
    SAFEARRAY* result = SafeArrayCreate(element_vt, dims, bounds.data());
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, result);
    const ULONG from_size = src->cbElements, to_size = result->cbElements;
    HRESULT hr = S_OK;
    for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const char* from = static_cast<const char*>(src->pvData) + i * from_size;
        char* to = static_cast<char*>(result->pvData) + i * to_size;
        VARIANT element;
        VariantInit(&element);
        if (from_vt == VT_VARIANT) {
            hr = VariantCopyInd(&element, reinterpret_cast<const VARIANT*>(from));
        } else {
            // A reference to the stored element reads it without copying.
            VARIANT ref;
            VariantInit(&ref);
            ref.vt = VT_BYREF | from_vt;
            ref.byref = const_cast<char*>(from);
            hr = VariantCopyInd(&element, &ref);
        }
        if (FAILED(hr)) break;
        if (element_vt == VT_VARIANT) {
            *reinterpret_cast<VARIANT*>(to) = element;
            continue;
        }
        VARIANT converted;
        hr = (element.vt & VT_ARRAY) ? DISP_E_TYPEMISMATCH
                                     : convert_scalar(source_of(element), element_vt, options, converted);
        (void)VariantClear(&element);
        if (FAILED(hr)) break;
        if (element_vt == VT_DECIMAL) std::memcpy(to, &converted.decVal, sizeof(DECIMAL));
        else std::memcpy(to, &converted.llVal, to_size);
    }
    if (FAILED(hr)) {
        (void)SafeArrayDestroy(result);
        return hr;
    }
    *out = result;
    return S_OK;
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pvargDest);
    RETURN_HR_IF_NULL(E_INVALIDARG, pvarSrc);
    RETURN_HR_IF(DISP_E_BADVARTYPE, !is_valid_variant_type(pvarSrc->vt) || !is_valid_target(vt));
    try {
        // A reference is read through an owned copy of its value; anything else is read
        // where it is. The result is built apart, so the destination may be the source.
        VARIANT owned;
        VariantInit(&owned);
        if (pvarSrc->vt & VT_BYREF) RETURN_IF_FAILED(VariantCopyInd(&owned, pvarSrc));
        const VARIANT& source = (pvarSrc->vt & VT_BYREF) ? owned : *pvarSrc;
        const convert_options options{lcid, wFlags, 0};
        VARIANT result;
        VariantInit(&result);
        HRESULT hr;
        if (source.vt == vt) {
            hr = VariantCopy(&result, &source);
        } else if (vt & VT_ARRAY) {
            SAFEARRAY* converted = nullptr;
            hr = (source.vt & VT_ARRAY) ? convert_array(source.parray, vt & VT_TYPEMASK, options, &converted)
                                        : DISP_E_TYPEMISMATCH;
            if (SUCCEEDED(hr)) {
                result.vt = vt;
                result.parray = converted;
            }
        } else if (source.vt & VT_ARRAY) {
            hr = DISP_E_TYPEMISMATCH;
        } else {
            hr = convert_scalar(source_of(source), vt, options, result);
        }
        (void)VariantClear(&owned);
        RETURN_IF_FAILED(hr);
        hr = VariantClear(pvargDest);
        if (FAILED(hr)) {
            (void)VariantClear(&result);
            return hr;
        }
        *pvargDest = result;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) noexcept {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
