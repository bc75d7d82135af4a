#include "variant/scalar_conversion.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "platform/varconv.h"
#include "variant/date_text.h"
#include "variant/number_text.h"

namespace platform::variant_detail {

namespace {

// How many times a default member may hand back another object before we give up.
constexpr int kMaxValueHops = 8;

struct int_type {
    int width;  // bytes
    bool is_signed;
    i128 min;
    i128 max;
};

bool integer_target(VARTYPE vt, int_type& t) noexcept {
    switch (vt) {
    case VT_I1: t = {1, true, INT8_MIN, INT8_MAX}; return true;
    case VT_UI1: t = {1, false, 0, UINT8_MAX}; return true;
    case VT_I2: t = {2, true, INT16_MIN, INT16_MAX}; return true;
    case VT_UI2: t = {2, false, 0, UINT16_MAX}; return true;
    case VT_I4:
    case VT_INT: t = {4, true, INT32_MIN, INT32_MAX}; return true;
    case VT_UI4:
    case VT_UINT: t = {4, false, 0, UINT32_MAX}; return true;
    case VT_I8: t = {8, true, INT64_MIN, INT64_MAX}; return true;
    case VT_UI8: t = {8, false, 0, UINT64_MAX}; return true;
    default: return false;
    }
}

int integer_width(VARTYPE vt) noexcept {
    int_type t{};
    if (vt == VT_BOOL) return 2;
    return integer_target(vt, t) ? t.width : 0;
}

// Stores the low bits of v as the target integer (the range was checked, or the
// conversion reinterprets a same-size integer).
void store_integer(VARTYPE vt, i128 v, VARIANT& out) noexcept {
    out.llVal = 0;
    switch (vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(static_cast<std::int8_t>(v)); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(v); break;
    case VT_I2: out.iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(v); break;
    case VT_I4:
    case VT_INT: out.lVal = static_cast<LONG>(v); break;
    case VT_UI4:
    case VT_UINT: out.ulVal = static_cast<ULONG>(v); break;
    case VT_I8: out.llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: out.ullVal = static_cast<ULONGLONG>(v); break;
    default: break;
    }
    out.vt = vt;
}

[[nodiscard]] HRESULT checked_integer(VARTYPE vt, i128 v, VARIANT& out) noexcept {
    int_type t{};
    integer_target(vt, t);
    RETURN_HR_IF(DISP_E_OVERFLOW, v < t.min || v > t.max);
    store_integer(vt, v, out);
    return S_OK;
}

// Nearest integer of a real, halves to even, with the platform's answers for NaN.
[[nodiscard]] HRESULT real_to_integer(VARTYPE vt, double r, VARIANT& out) noexcept {
    int_type t{};
    integer_target(vt, t);
    if (std::isnan(r)) {
        // What the platform's converters produce for NaN: all bits set below 32 bits,
        // the largest signed value from 32 bits up.
        i128 v;
        if (t.width == 8) v = INT64_MAX;
        else if (t.width == 4) v = t.is_signed ? i128(INT32_MAX) : i128(UINT32_MAX);
        else v = t.is_signed ? -1 : t.max;
        store_integer(vt, v, out);
        return S_OK;
    }
    const double rounded = std::nearbyint(r);  // the default rounding mode: halves to even
    // Bounds as exact doubles: max + 1 and -min are powers of two.
    const double hi_plus_one = std::ldexp(1.0, t.width * 8 - (t.is_signed ? 1 : 0));
    const double lo = t.is_signed ? -hi_plus_one : 0.0;
    RETURN_HR_IF(DISP_E_OVERFLOW, !(rounded >= lo) || !(rounded < hi_plus_one));
    store_integer(vt, t.is_signed ? i128(static_cast<LONGLONG>(rounded)) : i128(static_cast<ULONGLONG>(rounded)), out);
    return S_OK;
}

// x × factor rounded half to even, exactly; false when it does not fit in 64 bits.
bool scale_real_exact(double x, std::int64_t factor, i128& out) noexcept {
    if (!std::isfinite(x)) return false;
    if (x == 0) {
        out = 0;
        return true;
    }
    int e = 0;
    const double m = std::frexp(std::fabs(x), &e);           // |x| = m × 2^e, m in [0.5, 1)
    const u128 mant = static_cast<u128>(std::ldexp(m, 53));  // exact 53-bit integer
    e -= 53;
    u128 product = mant * u128(factor);
    u128 result;
    if (e >= 0) {
        if (e > 40) return false;
        result = product << e;
        if ((result >> e) != product) return false;
    } else {
        const int shift = -e;
        if (shift >= 127) {
            result = 0;
        } else {
            result = product >> shift;
            const u128 rem = product - (result << shift);
            const u128 half = u128(1) << (shift - 1);
            if (rem > half || (rem == half && (result & 1))) ++result;
        }
    }
    if (result > u128(INT64_MAX) + (x < 0 ? 1 : 0)) return false;
    out = x < 0 ? -i128(result) : i128(result);
    return true;
}

[[nodiscard]] HRESULT store_currency(i128 scaled, VARIANT& out) noexcept {
    RETURN_HR_IF(DISP_E_OVERFLOW, scaled < INT64_MIN || scaled > INT64_MAX);
    out.cyVal.int64 = static_cast<LONGLONG>(scaled);
    out.vt = VT_CY;
    return S_OK;
}

[[nodiscard]] HRESULT store_decimal(const dec_value& v, VARIANT& out) noexcept {
    DECIMAL d;
    RETURN_IF_FAILED(to_decimal(v, d));
    out.decVal = d;
    out.vt = VT_DECIMAL;
    return S_OK;
}

[[nodiscard]] HRESULT store_text(std::u16string_view s, VARIANT& out) noexcept {
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, b);
    out.bstrVal = b;
    out.vt = VT_BSTR;
    return S_OK;
}

[[nodiscard]] HRESULT store_date(double d, VARIANT& out) noexcept {
    RETURN_HR_IF(DISP_E_OVERFLOW, !date_in_range(d));
    out.date = d;
    out.vt = VT_DATE;
    return S_OK;
}

// Beyond single precision's range is an overflow, infinities included (NaN passes as NaN).
[[nodiscard]] HRESULT store_r4(double d, VARIANT& out) noexcept {
    RETURN_HR_IF(DISP_E_OVERFLOW, d > FLT_MAX || d < -FLT_MAX);
    out.fltVal = static_cast<float>(d);
    out.vt = VT_R4;
    return S_OK;
}

void store_bool(bool b, VARIANT& out) noexcept {
    out.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    out.vt = VT_BOOL;
}

double integer_to_double(i128 v) noexcept {
    return v < 0 ? static_cast<double>(static_cast<LONGLONG>(v)) : static_cast<double>(static_cast<ULONGLONG>(v));
}

// Decimal digits of an integer straight into a BSTR.
[[nodiscard]] HRESULT store_integer_text(i128 v, VARIANT& out) noexcept {
    char16_t buf[48];
    char16_t* end = buf + 48;
    char16_t* p = end;
    u128 m = v < 0 ? u128(-v) : u128(v);
    do {
        *--p = static_cast<char16_t>(u'0' + int(m % 10));
        m /= 10;
    } while (m != 0);
    if (v < 0) *--p = u'-';
    return store_text(std::u16string_view(p, std::size_t(end - p)), out);
}

// ---- text sources ----

// Number text to a double the way the platform computes it: the digits are gathered
// into a double one by one and then scaled by a power of ten.
[[nodiscard]] HRESULT parsed_to_double(const parsed_number& p, double& out) noexcept {
    if (p.radix) {
        RETURN_HR_IF(DISP_E_OVERFLOW, p.radix_value > std::uint64_t(INT32_MAX));
        out = p.negative ? -double(p.radix_value) : double(p.radix_value);
        return S_OK;
    }
    double acc = 0;
    for (char c : p.digits) acc = acc * 10.0 + double(c - '0');
    std::int64_t e = p.exponent;
    RETURN_HR_IF(DISP_E_OVERFLOW, !p.digits.empty() && std::int64_t(p.digits.size()) + e > 309);
    if (e > 0) {
        acc *= std::pow(10.0, double(e));
    } else if (e < 0) {
        // Split very small scales so the divisor itself stays finite.
        while (e < -300 && acc != 0) {
            acc /= 1e300;
            e += 300;
        }
        acc /= std::pow(10.0, double(-e));
    }
    // The platform reports the largest double itself as an overflow too.
    RETURN_HR_IF(DISP_E_OVERFLOW, !std::isfinite(acc) || acc >= DBL_MAX);
    out = p.negative || p.negative_zero ? -acc : acc;
    return S_OK;
}

// Exact nearest integer (halves to even) of digits × 10^exponent; false when huge.
bool parsed_to_integer(const parsed_number& p, i128& out) noexcept {
    out = 0;
    if (p.digits.empty()) return true;
    const std::int64_t whole_digits = std::int64_t(p.digits.size()) + p.exponent;
    if (whole_digits > 38) return false;
    u128 v = 0;
    const std::int64_t take =
        whole_digits < 0 ? 0 : std::min<std::int64_t>(whole_digits, std::int64_t(p.digits.size()));
    for (std::int64_t i = 0; i < take; ++i) v = v * 10 + u128(p.digits[std::size_t(i)] - '0');
    for (std::int64_t i = take; i < whole_digits; ++i) v *= 10;
    // Rounding on the dropped fraction digits.
    if (take < std::int64_t(p.digits.size())) {
        const std::size_t first = std::size_t(take);
        const bool leading_zeros = whole_digits < 0;  // fraction starts with zeros: below one half
        if (!leading_zeros) {
            const char d = p.digits[first];
            bool rest = false;
            for (std::size_t i = first + 1; i < p.digits.size(); ++i)
                if (p.digits[i] != '0') rest = true;
            if (d > '5' || (d == '5' && (rest || (v & 1)))) ++v;
        }
    }
    if (v >> 126) return false;
    out = p.negative ? -i128(v) : i128(v);
    return true;
}

bool is_bool_word(std::u16string_view s, bool& value) noexcept {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    if (s.size() >= 2 && s.front() == u'#' && s.back() == u'#') s = s.substr(1, s.size() - 2);
    if (equals_nocase(s, u"true")) {
        value = true;
        return true;
    }
    if (equals_nocase(s, u"false")) {
        value = false;
        return true;
    }
    return false;
}

[[nodiscard]] HRESULT convert_text(std::u16string_view s, VARTYPE vt, VARIANT& out) {
    if (vt == VT_DATE) {
        double d = 0;
        RETURN_IF_FAILED(parse_date(s, d));
        return store_date(d, out);
    }
    if (vt == VT_BOOL) {
        bool b = false;
        if (is_bool_word(s, b)) {
            store_bool(b, out);
            return S_OK;
        }
    }
    parsed_number p;
    RETURN_IF_FAILED(parse_number(s, p));
    int_type t{};
    if (integer_target(vt, t)) {
        if (p.radix) {
            // Hex and octal fill the target's bits: &HFFFF is -1 as a 16-bit integer.
            const u128 v = p.radix_value;
            RETURN_HR_IF(DISP_E_OVERFLOW, t.width < 8 && v >> (t.width * 8));
            i128 value = i128(v);
            if (t.is_signed && t.width < 8 && (v >> (t.width * 8 - 1))) value -= i128(1) << (t.width * 8);
            if (t.is_signed && t.width == 8) value = static_cast<LONGLONG>(p.radix_value);
            if (p.negative) value = -value;
            return checked_integer(vt, value, out);
        }
        i128 v = 0;
        RETURN_HR_IF(DISP_E_OVERFLOW, !parsed_to_integer(p, v));
        return checked_integer(vt, v, out);
    }
    switch (vt) {
    case VT_R8: {
        double d = 0;
        RETURN_IF_FAILED(parsed_to_double(p, d));
        out.dblVal = d;
        out.vt = VT_R8;
        return S_OK;
    }
    case VT_R4: {
        double d = 0;
        RETURN_IF_FAILED(parsed_to_double(p, d));
        return store_r4(d, out);
    }
    case VT_BOOL: {
        double d = 0;
        RETURN_IF_FAILED(parsed_to_double(p, d));
        store_bool(d != 0, out);
        return S_OK;
    }
    case VT_CY: {
        // The platform reads currency through a double and refuses hex and octal.
        RETURN_HR_IF(DISP_E_OVERFLOW, p.radix);
        double d = 0;
        RETURN_IF_FAILED(parsed_to_double(p, d));
        i128 scaled = 0;
        RETURN_HR_IF(DISP_E_OVERFLOW, !scale_real_exact(d, 10000, scaled));
        return store_currency(scaled, out);
    }
    case VT_DECIMAL: {
        dec_value v;
        if (p.radix) {
            v.magnitude = p.radix_value;
            v.negative = p.negative;
        } else {
            RETURN_HR_IF(DISP_E_OVERFLOW, !from_digits(p.digits, p.exponent, p.negative, v));
        }
        return store_decimal(v, out);
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

// ---- the value of a number source as the target wants it ----

double real_of(const source_value& s) noexcept {
    switch (s.kind) {
    case source_value::integer: return integer_to_double(s.integer_value);
    case source_value::real: return s.real_value;
    case source_value::currency: return double(s.currency_value) / 10000.0;
    case source_value::decimal: return to_double(s.decimal_value);
    default: return 0;
    }
}

[[nodiscard]] HRESULT convert_number(const source_value& s, VARTYPE vt, const convert_options& options, VARIANT& out) {
    int_type t{};
    if (integer_target(vt, t)) {
        switch (s.kind) {
        case source_value::integer: {
            const int src_width = integer_width(s.vt);
            if (src_width == t.width) {
                store_integer(vt, s.integer_value, out);  // same size: the bits are reinterpreted
                return S_OK;
            }
            if (s.vt == VT_BOOL && !t.is_signed) {
                // A boolean fills an unsigned target's bits: true is all ones at any width.
                store_integer(vt, s.integer_value, out);
                return S_OK;
            }
            if (s.vt == VT_I8 && vt == VT_UI2) {
                // The platform checks the low 32 bits as a signed number here.
                const i128 v = s.integer_value;
                RETURN_HR_IF(DISP_E_OVERFLOW, v < 0 || v > i128(UINT32_MAX));
                RETURN_HR_IF(DISP_E_OVERFLOW, static_cast<LONG>(static_cast<ULONG>(v)) > 65535);
                store_integer(vt, v, out);
                return S_OK;
            }
            return checked_integer(vt, s.integer_value, out);
        }
        case source_value::real: return real_to_integer(vt, s.real_value, out);
        case source_value::currency: {
            const dec_value d{u128(s.currency_value < 0 ? -i128(s.currency_value) : i128(s.currency_value)), 4,
                              s.currency_value < 0};
            i128 v = 0;
            round_to_integer(d, v);
            return checked_integer(vt, v, out);
        }
        case source_value::decimal: {
            i128 v = 0;
            RETURN_HR_IF(DISP_E_OVERFLOW, !round_to_integer(s.decimal_value, v));
            return checked_integer(vt, v, out);
        }
        default: return DISP_E_TYPEMISMATCH;
        }
    }
    switch (vt) {
    case VT_R8:
        out.dblVal = real_of(s);
        out.vt = VT_R8;
        return S_OK;
    case VT_R4:
        if (s.kind == source_value::integer) {
            const i128 v = s.integer_value;
            out.fltVal =
                v < 0 ? static_cast<float>(static_cast<LONGLONG>(v)) : static_cast<float>(static_cast<ULONGLONG>(v));
            out.vt = VT_R4;
            return S_OK;
        }
        return store_r4(real_of(s), out);
    case VT_DATE:
        if (s.vt == VT_R4 || s.kind == source_value::currency) {
            // The platform takes any single-precision or currency value as a date unchecked.
            out.date = real_of(s);
            out.vt = VT_DATE;
            return S_OK;
        }
        return store_date(real_of(s), out);
    case VT_BOOL: {
        bool nonzero = false;
        switch (s.kind) {
        case source_value::integer: nonzero = s.integer_value != 0; break;
        case source_value::real: nonzero = s.real_value != 0 || std::isnan(s.real_value); break;
        case source_value::currency: nonzero = s.currency_value != 0; break;
        case source_value::decimal: nonzero = s.decimal_value.magnitude != 0; break;
        default: break;
        }
        store_bool(nonzero, out);
        return S_OK;
    }
    case VT_CY:
        switch (s.kind) {
        case source_value::integer: return store_currency(s.integer_value * 10000, out);
        case source_value::real: {
            i128 scaled = 0;
            RETURN_HR_IF(DISP_E_OVERFLOW, !scale_real_exact(s.real_value, 10000, scaled));
            return store_currency(scaled, out);
        }
        case source_value::currency: return store_currency(s.currency_value, out);
        case source_value::decimal: {
            const dec_value& d = s.decimal_value;
            u128 m = d.scale <= 4 ? d.magnitude * pow10_u128(4 - d.scale) : round_off_digits(d.magnitude, d.scale - 4);
            RETURN_HR_IF(DISP_E_OVERFLOW, m > u128(INT64_MAX) + (d.negative ? 1 : 0));
            return store_currency(d.negative ? -i128(m) : i128(m), out);
        }
        default: return DISP_E_TYPEMISMATCH;
        }
    case VT_DECIMAL: {
        dec_value d;
        switch (s.kind) {
        case source_value::integer:
            d.negative = s.integer_value < 0;
            d.magnitude = u128(d.negative ? -s.integer_value : s.integer_value);
            break;
        case source_value::real:
            // The platform reports NaN here as a bad type rather than an overflow.
            RETURN_HR_IF(DISP_E_BADVARTYPE, std::isnan(s.real_value));
            RETURN_HR_IF(DISP_E_OVERFLOW, !from_real(s.real_value, s.vt == VT_R4 ? 7 : 15, d));
            break;
        case source_value::currency:
            d.negative = s.currency_value < 0;
            d.magnitude = u128(d.negative ? -i128(s.currency_value) : i128(s.currency_value));
            d.scale = 4;
            break;
        case source_value::decimal: d = s.decimal_value; break;
        default: return DISP_E_TYPEMISMATCH;
        }
        return store_decimal(d, out);
    }
    case VT_BSTR: {
        switch (s.kind) {
        case source_value::integer:
            if (s.vt == VT_BOOL && (options.change_flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)))
                return store_text(s.integer_value ? u"True" : u"False", out);
            return store_integer_text(s.integer_value, out);
        case source_value::real:
            if (s.vt == VT_DATE) {
                std::u16string text;
                RETURN_IF_FAILED(format_date(s.real_value, options.var_flags, text));
                return store_text(text, out);
            }
            return store_text(format_real(s.real_value, s.vt == VT_R4 ? 7 : 15), out);
        case source_value::currency: {
            const dec_value d{u128(s.currency_value < 0 ? -i128(s.currency_value) : i128(s.currency_value)), 4,
                              s.currency_value < 0};
            return store_text(to_text(d), out);
        }
        case source_value::decimal: return store_text(to_text(s.decimal_value), out);
        default: return DISP_E_TYPEMISMATCH;
        }
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

// The value behind an object: its default member, read as a property.
[[nodiscard]] HRESULT default_value(IUnknown* object, LCID lcid, VARIANT& value) noexcept {
    RETURN_HR_IF_NULL(DISP_E_TYPEMISMATCH, object);
    IDispatch* dispatch = nullptr;
    RETURN_HR_IF(DISP_E_TYPEMISMATCH,
                 FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(&value);
    const HRESULT hr =
        dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    dispatch->Release();
    if (FAILED(hr)) {
        (void)VariantClear(&value);
        return hr;
    }
    return S_OK;
}

[[nodiscard]] HRESULT convert_object(IUnknown* object, VARTYPE vt, VARIANT& out) noexcept {
    if (!object) {
        out.punkVal = nullptr;
        out.vt = vt;
        return S_OK;
    }
    void* p = nullptr;
    RETURN_IF_FAILED(object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p));
    out.punkVal = static_cast<IUnknown*>(p);
    out.vt = vt;
    return S_OK;
}

[[nodiscard]] HRESULT convert_once(const source_value& s, VARTYPE vt, const convert_options& options, VARIANT& out) {
    // Objects convert to objects by asking for the interface; an empty value is no object.
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (s.kind == source_value::empty) {
            out.punkVal = nullptr;
            out.vt = vt;
            return S_OK;
        }
        RETURN_HR_IF(DISP_E_TYPEMISMATCH, s.kind != source_value::object);
        return convert_object(s.object_value, vt, out);
    }
    switch (s.kind) {
    case source_value::null:
        RETURN_HR_IF(DISP_E_TYPEMISMATCH, vt != VT_NULL);
        out.vt = VT_NULL;
        return S_OK;
    case source_value::error:
        RETURN_HR_IF(DISP_E_TYPEMISMATCH, vt != VT_ERROR);
        out.scode = s.error_value;
        out.vt = VT_ERROR;
        return S_OK;
    default: break;
    }
    if (vt == VT_EMPTY || vt == VT_NULL) {
        out.vt = vt;
        return S_OK;
    }
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, vt == VT_ERROR);
    if (s.vt == vt && s.kind != source_value::text) {
        // Same type: the value as it is (a VT_BOOL of 1 stays 1).
        switch (s.kind) {
        case source_value::integer:
            if (vt == VT_BOOL) out.boolVal = static_cast<VARIANT_BOOL>(s.integer_value);
            else store_integer(vt, s.integer_value, out);
            out.vt = vt;
            return S_OK;
        case source_value::real:
            if (vt == VT_R4) out.fltVal = static_cast<float>(s.real_value);
            else out.dblVal = s.real_value;
            out.vt = vt;
            return S_OK;
        default: break;
        }
    }
    switch (s.kind) {
    case source_value::empty: {
        source_value zero;
        zero.kind = source_value::integer;
        zero.vt = VT_I2;
        if (vt == VT_BSTR) return store_text(u"", out);
        return convert_number(zero, vt, options, out);
    }
    case source_value::text:
        if (vt == VT_BSTR) return store_text(s.text_value, out);
        return convert_text(s.text_value, vt, out);
    case source_value::integer:
    case source_value::real:
    case source_value::currency:
    case source_value::decimal: return convert_number(s, vt, options, out);
    default: return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

source_value source_of(const VARIANT& v) noexcept {
    source_value s;
    s.vt = v.vt;
    switch (v.vt) {
    case VT_EMPTY: s.kind = source_value::empty; break;
    case VT_NULL: s.kind = source_value::null; break;
    case VT_I1:
        s.kind = source_value::integer;
        s.integer_value = static_cast<std::int8_t>(v.cVal);
        break;
    case VT_UI1:
        s.kind = source_value::integer;
        s.integer_value = v.bVal;
        break;
    case VT_I2:
        s.kind = source_value::integer;
        s.integer_value = v.iVal;
        break;
    case VT_BOOL:
        s.kind = source_value::integer;
        s.integer_value = v.boolVal;
        break;
    case VT_UI2:
        s.kind = source_value::integer;
        s.integer_value = v.uiVal;
        break;
    case VT_I4:
    case VT_INT:
        s.kind = source_value::integer;
        s.integer_value = v.lVal;
        break;
    case VT_UI4:
    case VT_UINT:
        s.kind = source_value::integer;
        s.integer_value = v.ulVal;
        break;
    case VT_I8:
        s.kind = source_value::integer;
        s.integer_value = v.llVal;
        break;
    case VT_UI8:
        s.kind = source_value::integer;
        s.integer_value = v.ullVal;
        break;
    case VT_R4:
        s.kind = source_value::real;
        s.real_value = v.fltVal;
        break;
    case VT_R8:
    case VT_DATE:
        s.kind = source_value::real;
        s.real_value = v.dblVal;
        break;
    case VT_CY:
        s.kind = source_value::currency;
        s.currency_value = v.cyVal.int64;
        break;
    case VT_DECIMAL:
        s.kind = source_value::decimal;
        s.decimal_value = from_decimal(v.decVal);
        s.malformed = v.decVal.s.scale > 28 || (v.decVal.s.sign & ~DECIMAL_NEG) != 0;
        break;
    case VT_BSTR:
        s.kind = source_value::text;
        s.text_value = bstr_view(v.bstrVal);
        break;
    case VT_ERROR:
        s.kind = source_value::error;
        s.error_value = v.scode;
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        s.kind = source_value::object;
        s.object_value = v.punkVal;
        break;
    default:
        s.kind = source_value::null;
        s.vt = VT_ILLEGAL;
        break;
    }
    return s;
}

HRESULT convert_scalar(const source_value& src, VARTYPE vt, const convert_options& options, VARIANT& out) noexcept {
    VariantInit(&out);
    out.llVal = 0;
    try {
        if (src.vt == VT_ILLEGAL) return DISP_E_BADVARTYPE;
        if (src.malformed) return E_INVALIDARG;
        if (src.kind != source_value::object || vt == VT_DISPATCH || vt == VT_UNKNOWN) {
            const HRESULT hr = convert_once(src, vt, options, out);
            if (FAILED(hr)) VariantInit(&out);
            return hr;
        }
        RETURN_HR_IF(DISP_E_TYPEMISMATCH, (options.change_flags & VARIANT_NOVALUEPROP) != 0);
        // Follow default members (a value may itself be an object) without recursion.
        VARIANT value;
        RETURN_IF_FAILED(default_value(src.object_value, options.lcid, value));
        for (int hop = 0;; ++hop) {
            VARIANT plain;
            VariantInit(&plain);
            HRESULT hr = VariantCopyInd(&plain, &value);
            (void)VariantClear(&value);
            if (FAILED(hr)) return hr;
            if ((plain.vt & VT_ARRAY) || !(plain.vt == VT_DISPATCH || plain.vt == VT_UNKNOWN)) {
                hr = (plain.vt & VT_ARRAY) ? DISP_E_TYPEMISMATCH : convert_once(source_of(plain), vt, options, out);
                (void)VariantClear(&plain);
                if (FAILED(hr)) VariantInit(&out);
                return hr;
            }
            if (hop + 1 >= kMaxValueHops) {
                (void)VariantClear(&plain);
                return DISP_E_TYPEMISMATCH;
            }
            hr = default_value(plain.punkVal, options.lcid, value);
            (void)VariantClear(&plain);
            if (FAILED(hr)) return hr;
        }
    } catch (...) {
        (void)VariantClear(&out);
        return hresult_from_caught_exception();
    }
}

}  // namespace platform::variant_detail
