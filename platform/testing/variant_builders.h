#pragma once
// VARIANT builders for tests: each returns an owned value (moved out, cleared at the end of
// the statement or of the variable that keeps it).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace vstest {

using platform::unique_variant;

// Any base type with the given bits in the value union (the bytes beyond the type's own stay
// as given: tests use this to show that only the type's own bytes count).
inline unique_variant typed(VARTYPE vt, std::int64_t bits) {
    unique_variant v;
    v.vt = vt;
    v.llVal = bits;
    return v;
}
inline unique_variant empty() { return unique_variant(); }
inline unique_variant null() { return typed(VT_NULL, 0); }
inline unique_variant i2(SHORT x) {
    unique_variant v;
    v.vt = VT_I2;
    v.iVal = x;
    return v;
}
inline unique_variant i4(LONG x) {
    unique_variant v;
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
inline unique_variant r8(double x) {
    unique_variant v;
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
inline unique_variant r8_bits(std::uint64_t bits) {
    unique_variant v;
    v.vt = VT_R8;
    std::memcpy(&v.dblVal, &bits, sizeof bits);
    return v;
}
inline unique_variant boolean(bool b) {
    unique_variant v;
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// A VT_BSTR holding a copy of `text` (embedded zeros kept).
inline unique_variant bstr(std::u16string_view text) {
    unique_variant v;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) throw std::bad_alloc();
    v.vt = VT_BSTR;
    return v;
}
// A VT_BSTR holding a null string (which reads as the empty text).
inline unique_variant null_bstr() { return typed(VT_BSTR, 0); }
// A VT_DISPATCH holding a new reference to `object` (null allowed).
inline unique_variant dispatch(IDispatch* object) {
    unique_variant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    if (object) object->AddRef();
    return v;
}
// A VT_UNKNOWN holding a new reference to `object` (null allowed).
inline unique_variant unknown(IUnknown* object) {
    unique_variant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    if (object) object->AddRef();
    return v;
}

// Any type whose value `fill` writes into a zeroed union, for the members typed() does not name
// (fltVal, date, decVal...). The type is set after the fill: a DECIMAL covers it.
template <class F>
unique_variant filled(VARTYPE vt, F fill) {
    unique_variant v;
    v.llVal = 0;
    fill(static_cast<VARIANT&>(v));
    v.vt = vt;
    return v;
}
// A VT_ARRAY | base holding a new array of the given bounds, its elements zeroed until `fill`
// writes them.
inline unique_variant array(VARTYPE base, std::vector<SAFEARRAYBOUND> bounds,
                            const std::function<void(SAFEARRAY*)>& fill = {}) {
    unique_variant v;
    v.parray = SafeArrayCreate(base, static_cast<UINT>(bounds.size()), bounds.data());
    if (!v.parray) throw std::bad_alloc();
    v.vt = VT_ARRAY | base;
    if (fill) fill(v.parray);
    return v;
}
// Writes `values` over the first elements of `array`, in storage order.
template <class T>
void put_all(SAFEARRAY* array, std::vector<T> values) {
    std::copy(values.begin(), values.end(), static_cast<T*>(array->pvData));
}

}  // namespace vstest
