// The Var*From* family: each builds the source value and runs the shared engine.
#include <cstring>
#include <type_traits>

#include "platform/errors.h"
#include "platform/varconv.h"
#include "variant/scalar_conversion.h"

using namespace platform::variant_detail;

namespace {

// Packs one Var*From* argument into a temporary VARIANT tagged vt and hands it to source_of. The
// Var*From* entries therefore reach convert_scalar through the same decoder that the header
// describes for VariantChangeType, instead of filling source_value fields by hand. Every T given
// here is a plain value type or a const DECIMAL pointer. The temporary holds nothing that needs
// releasing, so it is never passed to VariantClear. The returned source_value is copied out by
// value before v goes out of scope.
template <class T>
source_value value_of(VARTYPE vt, T in) noexcept {
    VARIANT v;
    // VariantInit only marks the VARIANT as VT_EMPTY; the value bytes are set by the lines that
    // follow, and the real tag is written last.
    VariantInit(&v);
    // Zeroes the eight bytes of llVal so that an argument narrower than eight bytes leaves defined
    // zeros above it rather than indeterminate bytes. For example, BYTE 200 makes llVal exactly
    // 200, and CHAR -1 leaves only the first byte set.
    v.llVal = 0;
    // In each group, only the Dec entry passes a pointer; every other T is the argument value
    // itself.
    if constexpr (std::is_pointer_v<T>) {
        // decVal spans the whole VARIANT, and its reserved first word shares storage with vt, so
        // this copy overwrites the tag. That is why vt is assigned only after it. A null pointer
        // skips the copy and is marked after source_of returns.
        if (in) v.decVal = *in;  // DECIMAL arrives by pointer
    } else {
        // Copies the argument's bytes to the start of the union, where every union member begins.
        // source_of then reads the member that matches vt and sees the same bits: SHORT -1 lands
        // as bytes FF FF and reads back through iVal as -1, and float 1.5f reads back through
        // fltVal as 1.5. memcpy avoids writing through a member whose type differs from T.
        // sizeof(T) is at most eight for every argument type in the table, because CY, DATE,
        // LONGLONG, ULONGLONG and double are the widest, so the copy stays inside llVal.
        std::memcpy(&v.llVal, &in, sizeof(T));
    }
    // Assigned after the value bytes because of the DECIMAL overlap above; for the other types it
    // replaces the VT_EMPTY left by VariantInit.
    v.vt = vt;
    source_value s = source_of(v);
    if constexpr (std::is_pointer_v<T>) {
        // VT_ILLEGAL is not a real source type. It is a marker: to_value and to_bstr test for it
        // just after checking and resetting the output, and they return E_INVALIDARG without
        // calling convert_scalar. The kind and value fields that source_of produced for the null
        // case are therefore never used.
        if (!in) s.vt = VT_ILLEGAL;  // a null DECIMAL is bad input, reported below
    }
    return s;
}

// Builds a text source directly, with no temporary VARIANT and no BSTR allocation. The view points
// into the caller's buffer, which only has to outlive this call, because convert_scalar finishes
// before the Var*From*Str function returns.
source_value text_value(LPCOLESTR s) noexcept {
    source_value v;
    v.kind = source_value::text;
    // Tagged VT_BSTR so that convert_scalar treats it as string input, although the buffer is a
    // plain OLECHAR string with no length prefix.
    v.vt = VT_BSTR;
    // The length comes from scanning to the first null character, so any text after an embedded
    // null is not seen. A null pointer becomes a zero-length view instead of being rejected here;
    // how empty text converts is decided by convert_scalar.
    v.text_value = s ? std::u16string_view(s) : std::u16string_view();
    return v;
}

// Wraps the caller's IDispatch as an object source tagged VT_DISPATCH. The pointer is stored as it
// is, with no AddRef and no Release, so the caller keeps its reference for the whole call. A null
// pointer is not rejected here but is passed on to convert_scalar.
source_value object_value(IDispatch* p) noexcept {
    source_value v;
    v.kind = source_value::object;
    v.vt = VT_DISPATCH;
    v.object_value = p;
    return v;
}

// Common tail of every Var*From* function except the Bstr group. It validates the output pointer,
// runs convert_scalar into a temporary VARIANT and copies out the single union member that matches
// vt. T is deduced from both member and out, so an entry whose member and output type disagree
// fails to compile instead of copying the wrong width; pairing &VARIANT::iVal with a LONG* is one
// example. lcid and flags default to LOCALE_USER_DEFAULT and 0. Str entries pass both, Disp
// entries pass only lcid, and numeric entries pass neither.
template <class T>
HRESULT to_value(const source_value& src, VARTYPE vt, T VARIANT::*member, T* out, LCID lcid = LOCALE_USER_DEFAULT,
                 ULONG flags = 0) noexcept {
    // Checked before the input, so a null output pointer reports E_POINTER even when the DECIMAL
    // input is also null.
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = T{};
    // The output has already been reset to T{} above, so each failure from here on leaves the
    // caller a zero value rather than stale data; for the Dec group that is an all-zero DECIMAL.
    RETURN_HR_IF(E_INVALIDARG, src.vt == VT_ILLEGAL);
    // Left uninitialized: per its header contract, convert_scalar writes it and leaves it VT_EMPTY
    // on failure, and the early return on failure skips reading it.
    VARIANT result;
    // dwFlags goes into var_flags and not change_flags, because the VAR_* and VARIANT_* bit values
    // overlap with different meanings. change_flags stays 0, so no VariantChangeType-only
    // behaviour is switched on by accident.
    RETURN_IF_FAILED(convert_scalar(src, vt, convert_options{lcid, 0, flags}, result));
    *out = result.*member;
    // The temporary result is not cleared: the members read here are plain values with nothing to
    // release, and the value now lives in *out.
    return S_OK;
}

// Same steps as to_value, but the target is fixed to VT_BSTR and every entry passes its own lcid
// and dwFlags. The BSTR in result.bstrVal is handed to *out without being copied or freed, so the
// caller owns it and must release it with SysFreeString. On any failure *out stays null.
HRESULT to_bstr(const source_value& src, LCID lcid, ULONG flags, BSTR* out) noexcept {
    // A null pbstrOut fails before anything is converted or allocated.
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    // A null DECIMAL from VarBstrFromDec stops here, after *out has already been set to null.
    RETURN_HR_IF(E_INVALIDARG, src.vt == VT_ILLEGAL);
    VARIANT result;
    // Booleans are written as words here, unlike VariantChangeType without VARIANT_ALPHABOOL.
    RETURN_IF_FAILED(convert_scalar(src, VT_BSTR, convert_options{lcid, VARIANT_ALPHABOOL, flags}, result));
    *out = result.bstrVal;
    // result is not passed to VariantClear, because that would free the string that *out now
    // holds.
    return S_OK;
}

}  // namespace

// One line a function, so that the table reads down its columns.
// clang-format off
HRESULT VarUI1FromI2(SHORT sIn, BYTE* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_UI1, &VARIANT::bVal, pOut); }
// Each entry ties together three values that must agree: the source VARTYPE given to value_of must
// match the C type of the argument, the target VARTYPE must match the member read back, and for
// VT_UI1 that member is bVal. A source tag that disagrees with the argument still compiles but
// makes source_of read the wrong bytes. For example, value_of(VT_I4, SHORT(-1)) would be read
// through lVal as 65535 on a little-endian target.
HRESULT VarUI1FromI4(LONG lIn, BYTE* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromI8(LONGLONG i64In, BYTE* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromR4(float fltIn, BYTE* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromR8(double dblIn, BYTE* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_UI1, &VARIANT::bVal, pOut); }
// CY is passed by value and is eight bytes, so value_of fills llVal exactly and no zero padding is
// involved.
HRESULT VarUI1FromCy(CY cyIn, BYTE* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromDate(DATE dateIn, BYTE* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_UI1, &VARIANT::bVal, pOut); }
// VARIANT_BOOL is two bytes: VARIANT_TRUE (-1) is copied as FF FF and reaches source_of as boolVal
// -1, with the rest of llVal zero.
HRESULT VarUI1FromBool(VARIANT_BOOL boolIn, BYTE* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromI1(CHAR cIn, BYTE* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromUI2(USHORT uiIn, BYTE* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromUI4(ULONG ulIn, BYTE* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_UI1, &VARIANT::bVal, pOut); }
HRESULT VarUI1FromUI8(ULONGLONG ui64In, BYTE* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_UI1, &VARIANT::bVal, pOut); }
// The only pointer argument in this group: a null pdecIn returns E_INVALIDARG through the
// VT_ILLEGAL marker, after a non-null pOut has been set to 0.
HRESULT VarUI1FromDec(const DECIMAL* pdecIn, BYTE* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_UI1, &VARIANT::bVal, pOut); }
// Str entries forward both lcid and dwFlags, and strIn is read as a null-terminated view, not
// copied.
HRESULT VarUI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, BYTE* pOut) noexcept { return to_value(text_value(strIn), VT_UI1, &VARIANT::bVal, pOut, lcid, dwFlags); }
// Disp entries forward lcid but leave flags at 0, since their signatures take none.
HRESULT VarUI1FromDisp(IDispatch* pdispIn, LCID lcid, BYTE* pOut) noexcept { return to_value(object_value(pdispIn), VT_UI1, &VARIANT::bVal, pOut, lcid); }
// Target VT_I2 is read back through iVal; this group has no I2 source entry, like every group
// here, which lists only conversions between different types.
HRESULT VarI2FromUI1(BYTE bIn, SHORT* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromI4(LONG lIn, SHORT* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromI8(LONGLONG i64In, SHORT* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromR4(float fltIn, SHORT* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromR8(double dblIn, SHORT* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromCy(CY cyIn, SHORT* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromDate(DATE dateIn, SHORT* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromBool(VARIANT_BOOL boolIn, SHORT* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromI1(CHAR cIn, SHORT* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromUI2(USHORT uiIn, SHORT* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromUI4(ULONG ulIn, SHORT* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromUI8(ULONGLONG ui64In, SHORT* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromDec(const DECIMAL* pdecIn, SHORT* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_I2, &VARIANT::iVal, pOut); }
HRESULT VarI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, SHORT* pOut) noexcept { return to_value(text_value(strIn), VT_I2, &VARIANT::iVal, pOut, lcid, dwFlags); }
HRESULT VarI2FromDisp(IDispatch* pdispIn, LCID lcid, SHORT* pOut) noexcept { return to_value(object_value(pdispIn), VT_I2, &VARIANT::iVal, pOut, lcid); }
// Target VT_I4 is read back through lVal, a LONG, matching the LONG* outputs.
HRESULT VarI4FromUI1(BYTE bIn, LONG* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromI2(SHORT sIn, LONG* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromI8(LONGLONG i64In, LONG* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromR4(float fltIn, LONG* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromR8(double dblIn, LONG* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromCy(CY cyIn, LONG* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromDate(DATE dateIn, LONG* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromBool(VARIANT_BOOL boolIn, LONG* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromI1(CHAR cIn, LONG* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromUI2(USHORT uiIn, LONG* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromUI4(ULONG ulIn, LONG* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromUI8(ULONGLONG ui64In, LONG* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_I4, &VARIANT::lVal, pOut); }
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG* pOut) noexcept { return to_value(text_value(strIn), VT_I4, &VARIANT::lVal, pOut, lcid, dwFlags); }
HRESULT VarI4FromDisp(IDispatch* pdispIn, LCID lcid, LONG* pOut) noexcept { return to_value(object_value(pdispIn), VT_I4, &VARIANT::lVal, pOut, lcid); }
// Target VT_I8 is read back through llVal. Whether a VT_UI8 source such as 2^63, which is above
// the LONGLONG range, fits is judged by convert_scalar, not by the copying done here.
HRESULT VarI8FromUI1(BYTE bIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromI2(SHORT sIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromI4(LONG lIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromR4(float fltIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromR8(double dblIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromCy(CY cyIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromDate(DATE dateIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromBool(VARIANT_BOOL boolIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromI1(CHAR cIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromUI2(USHORT uiIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromUI4(ULONG ulIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromUI8(ULONGLONG ui64In, LONGLONG* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONGLONG* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_I8, &VARIANT::llVal, pOut); }
HRESULT VarI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONGLONG* pOut) noexcept { return to_value(text_value(strIn), VT_I8, &VARIANT::llVal, pOut, lcid, dwFlags); }
HRESULT VarI8FromDisp(IDispatch* pdispIn, LCID lcid, LONGLONG* pOut) noexcept { return to_value(object_value(pdispIn), VT_I8, &VARIANT::llVal, pOut, lcid); }
// Target VT_R4 is read back through fltVal, the four-byte float member.
HRESULT VarR4FromUI1(BYTE bIn, float* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromI2(SHORT sIn, float* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromI4(LONG lIn, float* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromI8(LONGLONG i64In, float* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromR8(double dblIn, float* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromCy(CY cyIn, float* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromDate(DATE dateIn, float* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromBool(VARIANT_BOOL boolIn, float* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromI1(CHAR cIn, float* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromUI2(USHORT uiIn, float* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromUI4(ULONG ulIn, float* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_R4, &VARIANT::fltVal, pOut); }
// A ULONGLONG source is copied as eight raw bytes and tagged VT_UI8, so values above 2^63 are not
// reinterpreted as negative on the way in.
HRESULT VarR4FromUI8(ULONGLONG ui64In, float* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromDec(const DECIMAL* pdecIn, float* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_R4, &VARIANT::fltVal, pOut); }
HRESULT VarR4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, float* pOut) noexcept { return to_value(text_value(strIn), VT_R4, &VARIANT::fltVal, pOut, lcid, dwFlags); }
HRESULT VarR4FromDisp(IDispatch* pdispIn, LCID lcid, float* pOut) noexcept { return to_value(object_value(pdispIn), VT_R4, &VARIANT::fltVal, pOut, lcid); }
// Target VT_R8 is read back through dblVal.
HRESULT VarR8FromUI1(BYTE bIn, double* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromI2(SHORT sIn, double* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromI4(LONG lIn, double* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromI8(LONGLONG i64In, double* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_R8, &VARIANT::dblVal, pOut); }
// The float argument is copied as four bytes and tagged VT_R4, so 1.5f reaches source_of unchanged
// as fltVal 1.5.
HRESULT VarR8FromR4(float fltIn, double* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromCy(CY cyIn, double* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromDate(DATE dateIn, double* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromBool(VARIANT_BOOL boolIn, double* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromI1(CHAR cIn, double* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromUI2(USHORT uiIn, double* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromUI4(ULONG ulIn, double* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromUI8(ULONGLONG ui64In, double* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromDec(const DECIMAL* pdecIn, double* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_R8, &VARIANT::dblVal, pOut); }
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, double* pOut) noexcept { return to_value(text_value(strIn), VT_R8, &VARIANT::dblVal, pOut, lcid, dwFlags); }
HRESULT VarR8FromDisp(IDispatch* pdispIn, LCID lcid, double* pOut) noexcept { return to_value(object_value(pdispIn), VT_R8, &VARIANT::dblVal, pOut, lcid); }
// Target VT_CY: the whole eight-byte CY struct is copied out of cyVal.
HRESULT VarCyFromUI1(BYTE bIn, CY* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromI2(SHORT sIn, CY* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromI4(LONG lIn, CY* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromI8(LONGLONG i64In, CY* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromR4(float fltIn, CY* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromR8(double dblIn, CY* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromDate(DATE dateIn, CY* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromBool(VARIANT_BOOL boolIn, CY* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromI1(CHAR cIn, CY* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromUI2(USHORT uiIn, CY* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromUI4(ULONG ulIn, CY* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromUI8(ULONGLONG ui64In, CY* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_CY, &VARIANT::cyVal, pOut); }
HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CY* pOut) noexcept { return to_value(text_value(strIn), VT_CY, &VARIANT::cyVal, pOut, lcid, dwFlags); }
HRESULT VarCyFromDisp(IDispatch* pdispIn, LCID lcid, CY* pOut) noexcept { return to_value(object_value(pdispIn), VT_CY, &VARIANT::cyVal, pOut, lcid); }
// Target VT_DATE is read back through the date member, a double; the DATE inputs in other groups
// are copied the same way as eight bytes.
HRESULT VarDateFromUI1(BYTE bIn, DATE* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromI2(SHORT sIn, DATE* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromI4(LONG lIn, DATE* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromI8(LONGLONG i64In, DATE* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromR4(float fltIn, DATE* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromR8(double dblIn, DATE* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromCy(CY cyIn, DATE* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromBool(VARIANT_BOOL boolIn, DATE* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromI1(CHAR cIn, DATE* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromUI2(USHORT uiIn, DATE* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromUI4(ULONG ulIn, DATE* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromUI8(ULONGLONG ui64In, DATE* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromDec(const DECIMAL* pdecIn, DATE* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_DATE, &VARIANT::date, pOut); }
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pOut) noexcept { return to_value(text_value(strIn), VT_DATE, &VARIANT::date, pOut, lcid, dwFlags); }
HRESULT VarDateFromDisp(IDispatch* pdispIn, LCID lcid, DATE* pOut) noexcept { return to_value(object_value(pdispIn), VT_DATE, &VARIANT::date, pOut, lcid); }
// Target VT_BOOL is read back through boolVal, a two-byte VARIANT_BOOL.
HRESULT VarBoolFromUI1(BYTE bIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromI2(SHORT sIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromI4(LONG lIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromI8(LONGLONG i64In, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromR4(float fltIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromR8(double dblIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromCy(CY cyIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromDate(DATE dateIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromI1(CHAR cIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromUI2(USHORT uiIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromUI4(ULONG ulIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromUI8(ULONGLONG ui64In, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromDec(const DECIMAL* pdecIn, VARIANT_BOOL* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_BOOL, &VARIANT::boolVal, pOut); }
HRESULT VarBoolFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, VARIANT_BOOL* pOut) noexcept { return to_value(text_value(strIn), VT_BOOL, &VARIANT::boolVal, pOut, lcid, dwFlags); }
HRESULT VarBoolFromDisp(IDispatch* pdispIn, LCID lcid, VARIANT_BOOL* pOut) noexcept { return to_value(object_value(pdispIn), VT_BOOL, &VARIANT::boolVal, pOut, lcid); }
// Target VT_I1 is read back through cVal, a one-byte CHAR; only the first byte of the result's
// union is copied.
HRESULT VarI1FromUI1(BYTE bIn, CHAR* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromI2(SHORT sIn, CHAR* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromI4(LONG lIn, CHAR* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromI8(LONGLONG i64In, CHAR* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromR4(float fltIn, CHAR* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromR8(double dblIn, CHAR* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromCy(CY cyIn, CHAR* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromDate(DATE dateIn, CHAR* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromBool(VARIANT_BOOL boolIn, CHAR* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromUI2(USHORT uiIn, CHAR* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromUI4(ULONG ulIn, CHAR* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromUI8(ULONGLONG ui64In, CHAR* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromDec(const DECIMAL* pdecIn, CHAR* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_I1, &VARIANT::cVal, pOut); }
HRESULT VarI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CHAR* pOut) noexcept { return to_value(text_value(strIn), VT_I1, &VARIANT::cVal, pOut, lcid, dwFlags); }
HRESULT VarI1FromDisp(IDispatch* pdispIn, LCID lcid, CHAR* pOut) noexcept { return to_value(object_value(pdispIn), VT_I1, &VARIANT::cVal, pOut, lcid); }
// Target VT_UI2 is read back through uiVal.
HRESULT VarUI2FromUI1(BYTE bIn, USHORT* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromI2(SHORT sIn, USHORT* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromI4(LONG lIn, USHORT* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromI8(LONGLONG i64In, USHORT* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromR4(float fltIn, USHORT* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromR8(double dblIn, USHORT* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromCy(CY cyIn, USHORT* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromDate(DATE dateIn, USHORT* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromBool(VARIANT_BOOL boolIn, USHORT* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromI1(CHAR cIn, USHORT* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromUI4(ULONG ulIn, USHORT* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromUI8(ULONGLONG ui64In, USHORT* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromDec(const DECIMAL* pdecIn, USHORT* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_UI2, &VARIANT::uiVal, pOut); }
HRESULT VarUI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, USHORT* pOut) noexcept { return to_value(text_value(strIn), VT_UI2, &VARIANT::uiVal, pOut, lcid, dwFlags); }
HRESULT VarUI2FromDisp(IDispatch* pdispIn, LCID lcid, USHORT* pOut) noexcept { return to_value(object_value(pdispIn), VT_UI2, &VARIANT::uiVal, pOut, lcid); }
// Target VT_UI4 is read back through ulVal, matching the ULONG* outputs.
HRESULT VarUI4FromUI1(BYTE bIn, ULONG* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromI2(SHORT sIn, ULONG* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromI4(LONG lIn, ULONG* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromI8(LONGLONG i64In, ULONG* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromR4(float fltIn, ULONG* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromR8(double dblIn, ULONG* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromCy(CY cyIn, ULONG* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromDate(DATE dateIn, ULONG* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromBool(VARIANT_BOOL boolIn, ULONG* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromI1(CHAR cIn, ULONG* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromUI2(USHORT uiIn, ULONG* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromUI8(ULONGLONG ui64In, ULONG* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromDec(const DECIMAL* pdecIn, ULONG* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_UI4, &VARIANT::ulVal, pOut); }
HRESULT VarUI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG* pOut) noexcept { return to_value(text_value(strIn), VT_UI4, &VARIANT::ulVal, pOut, lcid, dwFlags); }
HRESULT VarUI4FromDisp(IDispatch* pdispIn, LCID lcid, ULONG* pOut) noexcept { return to_value(object_value(pdispIn), VT_UI4, &VARIANT::ulVal, pOut, lcid); }
// Target VT_UI8 is read back through ullVal.
HRESULT VarUI8FromUI1(BYTE bIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromI2(SHORT sIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromI4(LONG lIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromI8(LONGLONG i64In, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromR4(float fltIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromR8(double dblIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromCy(CY cyIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromDate(DATE dateIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromBool(VARIANT_BOOL boolIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromI1(CHAR cIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromUI2(USHORT uiIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromUI4(ULONG ulIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromDec(const DECIMAL* pdecIn, ULONGLONG* pOut) noexcept { return to_value(value_of(VT_DECIMAL, pdecIn), VT_UI8, &VARIANT::ullVal, pOut); }
HRESULT VarUI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONGLONG* pOut) noexcept { return to_value(text_value(strIn), VT_UI8, &VARIANT::ullVal, pOut, lcid, dwFlags); }
HRESULT VarUI8FromDisp(IDispatch* pdispIn, LCID lcid, ULONGLONG* pOut) noexcept { return to_value(object_value(pdispIn), VT_UI8, &VARIANT::ullVal, pOut, lcid); }
// Target VT_DECIMAL is read back by copying the whole decVal, which covers all sixteen bytes of
// the VARIANT. This group has no Dec source entry.
HRESULT VarDecFromUI1(BYTE bIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_UI1, bIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromI2(SHORT sIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_I2, sIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromI4(LONG lIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_I4, lIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromI8(LONGLONG i64In, DECIMAL* pOut) noexcept { return to_value(value_of(VT_I8, i64In), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromR4(float fltIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_R4, fltIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromR8(double dblIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_R8, dblIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromCy(CY cyIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_CY, cyIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromDate(DATE dateIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_DATE, dateIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromBool(VARIANT_BOOL boolIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_BOOL, boolIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromI1(CHAR cIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_I1, cIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromUI2(USHORT uiIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_UI2, uiIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromUI4(ULONG ulIn, DECIMAL* pOut) noexcept { return to_value(value_of(VT_UI4, ulIn), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromUI8(ULONGLONG ui64In, DECIMAL* pOut) noexcept { return to_value(value_of(VT_UI8, ui64In), VT_DECIMAL, &VARIANT::decVal, pOut); }
HRESULT VarDecFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DECIMAL* pOut) noexcept { return to_value(text_value(strIn), VT_DECIMAL, &VARIANT::decVal, pOut, lcid, dwFlags); }
HRESULT VarDecFromDisp(IDispatch* pdispIn, LCID lcid, DECIMAL* pOut) noexcept { return to_value(object_value(pdispIn), VT_DECIMAL, &VARIANT::decVal, pOut, lcid); }
// This group goes through to_bstr instead of to_value, so every entry takes lcid and dwFlags and
// hands back a newly allocated BSTR that the caller must free. It has no Str source entry.
HRESULT VarBstrFromUI1(BYTE bIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_UI1, bIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI2(SHORT sIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_I2, sIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI4(LONG lIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_I4, lIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI8(LONGLONG i64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_I8, i64In), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromR4(float fltIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_R4, fltIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromR8(double dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_R8, dblIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_CY, cyIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_DATE, dateIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_BOOL, boolIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI1(CHAR cIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_I1, cIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI2(USHORT uiIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_UI2, uiIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI4(ULONG ulIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_UI4, ulIn), lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI8(ULONGLONG ui64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_UI8, ui64In), lcid, dwFlags, pbstrOut); }
// A null pdecIn returns E_INVALIDARG with *pbstrOut already set to null, so the caller has nothing
// to free.
HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(value_of(VT_DECIMAL, pdecIn), lcid, dwFlags, pbstrOut); }
// Unlike the other Disp entries, this one forwards dwFlags as well, because to_bstr takes flags
// from every caller.
HRESULT VarBstrFromDisp(IDispatch* pdispIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept { return to_bstr(object_value(pdispIn), lcid, dwFlags, pbstrOut); }
// clang-format on
