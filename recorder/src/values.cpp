// Value helpers of the host objects.
#include "values.h"

#include "platform/owners.h"

namespace vsrec {

HRESULT to_long(const VARIANT& v, LONG& out) noexcept {
    platform::unique_variant r;
    RETURN_IF_FAILED(VariantChangeType(&r, &v, 0, VT_I4));
    out = r.lVal;
    return S_OK;
}

HRESULT to_double(const VARIANT& v, double& out) noexcept {
    platform::unique_variant r;
    RETURN_IF_FAILED(VariantChangeType(&r, &v, 0, VT_R8));
    out = r.dblVal;
    return S_OK;
}

std::u16string number_text(double v) {
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_R8;
    in.dblVal = v;
    platform::unique_variant text;
    platform::throw_if_failed(VariantChangeType(&text, &in, 0, VT_BSTR));
    return std::u16string(platform::bstr_view(text.bstrVal));
}

HRESULT read_long_array(const VARIANT& value, std::vector<LONG>& out) {
    out.clear();
    const VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    SAFEARRAY* psa = nullptr;
    if ((v->vt & VT_ARRAY) && (v->vt & VT_BYREF)) psa = v->pparray ? *v->pparray : nullptr;
    else if (v->vt & VT_ARRAY) psa = v->parray;
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, !psa || SafeArrayGetDim(psa) != 1);
    VARTYPE vt = VT_EMPTY;
    RETURN_IF_FAILED(SafeArrayGetVartype(psa, &vt));
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, vt == VT_DECIMAL || vt == VT_RECORD);
    LONG lo = 0, hi = -1;
    RETURN_IF_FAILED(SafeArrayGetLBound(psa, 1, &lo));
    RETURN_IF_FAILED(SafeArrayGetUBound(psa, 1, &hi));
    for (LONG i = lo; i <= hi; ++i) {
        platform::unique_variant element;
        if (vt == VT_VARIANT) {
            RETURN_IF_FAILED(SafeArrayGetElement(psa, &i, &element));
        } else {
            RETURN_IF_FAILED(SafeArrayGetElement(psa, &i, &element.llVal));
            element.vt = vt;
        }
        LONG n = 0;
        RETURN_IF_FAILED(to_long(element, n));
        out.push_back(n);
    }
    return S_OK;
}

HRESULT make_long_array(const std::vector<LONG>& values, VARIANT* out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    VariantInit(out);
    platform::unique_safearray psa(SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size())));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, psa.get());
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        LONG v = values[static_cast<std::size_t>(i)];
        RETURN_IF_FAILED(SafeArrayPutElement(psa.get(), &i, &v));
    }
    out->vt = VT_ARRAY | VT_I4;
    out->parray = psa.release();
    return S_OK;
}

}  // namespace vsrec
