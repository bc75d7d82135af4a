// The exact one-line text of a value: the reference tables' form, read and written.
#include "platform/exact_value_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/strings.h"

namespace platform {

namespace {

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

bool parse_signed(std::string_view s, long long& out) {
    if (s.empty() || s.size() > 24) return false;
    std::string t(s);
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

bool parse_unsigned(std::string_view s, unsigned long long& out, int base = 10) {
    if (s.empty() || s.size() > 24 || s[0] == '-') return false;
    std::string t(s);
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(t.c_str(), &end, base);
    return errno == 0 && end && *end == 0;
}

// The hex bits before "(readable)".
bool parse_bits(std::string_view s, unsigned long long& bits) {
    const auto paren = s.find('(');
    if (paren != std::string_view::npos) s = s.substr(0, paren);
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    return parse_unsigned(s.substr(2), bits, 16);
}

std::string quote(std::u16string_view s) {
    std::string r = "\"";
    for (char16_t c : s) {
        if (c == u'"') r += "\\\"";
        else if (c == u'\\') r += "\\\\";
        else if (c >= 0x20 && c < 0x7F) r.push_back(static_cast<char>(c));
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            r += buf;
        }
    }
    return r + "\"";
}

bool unquote(std::string_view s, std::u16string& out) {
    out.clear();
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    s = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '\\') {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
            out.push_back(static_cast<char16_t>(c));
            continue;
        }
        if (++i >= s.size()) return false;
        if (s[i] == '"' || s[i] == '\\') {
            out.push_back(static_cast<char16_t>(s[i]));
        } else if (s[i] == 'u') {
            unsigned long long v = 0;
            if (i + 4 >= s.size() || !parse_unsigned(s.substr(i + 1, 4), v, 16)) return false;
            out.push_back(static_cast<char16_t>(v));
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool parse_decimal_text(std::string_view s, DECIMAL& d) {
    unsigned long long scale = 0, sign = 0, hi = 0, lo = 0;
    int seen = 0;
    while (!s.empty()) {
        const auto comma = s.find(',');
        const std::string_view part = s.substr(0, comma);
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
        unsigned long long* slot = key == "scale"  ? &scale
                                   : key == "sign" ? &sign
                                   : key == "hi"   ? &hi
                                   : key == "lo"   ? &lo
                                                   : nullptr;
        if (!slot || !parse_unsigned(value, *slot)) return false;
        ++seen;
    }
    if (seen != 4 || scale > 28 || (sign != 0 && sign != DECIMAL_NEG) || hi > 0xFFFFFFFFull) return false;
    std::memset(&d, 0, sizeof d);
    d.s.scale = static_cast<BYTE>(scale);
    d.s.sign = static_cast<BYTE>(sign);
    d.Hi32 = static_cast<ULONG>(hi);
    d.Lo64 = lo;
    return true;
}

bool is_real_type(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE; }

}  // namespace

HRESULT parse_exact_value_text(VARTYPE vt, std::string_view text, VARIANT* out) {
    RETURN_HR_IF_NULL(E_POINTER, out);
    VariantInit(out);
    VARIANT v;
    VariantInit(&v);
    v.llVal = 0;
    long long s = 0;
    unsigned long long u = 0;
    auto in_range = [&](long long lo, long long hi) { return parse_signed(text, s) && s >= lo && s <= hi; };
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: RETURN_HR_IF(E_INVALIDARG, !text.empty()); break;
    case VT_I1:
        RETURN_HR_IF(E_INVALIDARG, !in_range(INT8_MIN, INT8_MAX));
        v.cVal = static_cast<CHAR>(s);
        break;
    case VT_UI1:
        RETURN_HR_IF(E_INVALIDARG, !in_range(0, UINT8_MAX));
        v.bVal = static_cast<BYTE>(s);
        break;
    case VT_I2:
        RETURN_HR_IF(E_INVALIDARG, !in_range(INT16_MIN, INT16_MAX));
        v.iVal = static_cast<SHORT>(s);
        break;
    case VT_BOOL:
        RETURN_HR_IF(E_INVALIDARG, !in_range(INT16_MIN, INT16_MAX));
        v.boolVal = static_cast<SHORT>(s);
        break;
    case VT_UI2:
        RETURN_HR_IF(E_INVALIDARG, !in_range(0, UINT16_MAX));
        v.uiVal = static_cast<USHORT>(s);
        break;
    case VT_I4:
    case VT_INT:
        RETURN_HR_IF(E_INVALIDARG, !in_range(INT32_MIN, INT32_MAX));
        v.lVal = static_cast<LONG>(s);
        break;
    case VT_UI4:
    case VT_UINT:
        RETURN_HR_IF(E_INVALIDARG, !in_range(0, UINT32_MAX));
        v.ulVal = static_cast<ULONG>(s);
        break;
    case VT_I8:
    case VT_CY:
        RETURN_HR_IF(E_INVALIDARG, !parse_signed(text, s));
        v.llVal = s;
        break;
    case VT_UI8:
        RETURN_HR_IF(E_INVALIDARG, !parse_unsigned(text, u));
        v.ullVal = u;
        break;
    case VT_ERROR:
        RETURN_HR_IF(E_INVALIDARG, !(text.size() > 2 && text[0] == '0' && text[1] == 'x') ||
                                       !parse_unsigned(text.substr(2), u, 16) || u > 0xFFFFFFFFull);
        v.scode = static_cast<SCODE>(static_cast<std::uint32_t>(u));
        break;
    case VT_R4: {
        RETURN_HR_IF(E_INVALIDARG, !parse_bits(text, u) || u > 0xFFFFFFFFull);
        const auto bits = static_cast<std::uint32_t>(u);
        std::memcpy(&v.fltVal, &bits, 4);
        break;
    }
    case VT_R8:
    case VT_DATE:
        RETURN_HR_IF(E_INVALIDARG, !parse_bits(text, u));
        std::memcpy(&v.dblVal, &u, 8);
        break;
    case VT_DECIMAL: {
        DECIMAL d;
        RETURN_HR_IF(E_INVALIDARG, !parse_decimal_text(text, d));
        v.decVal = d;
        break;
    }
    case VT_BSTR: {
        std::u16string chars;
        RETURN_HR_IF(E_INVALIDARG, !unquote(text, chars));
        v.bstrVal = SysAllocStringLen(chars.data(), static_cast<UINT>(chars.size()));
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, v.bstrVal);
        break;
    }
    default: return E_INVALIDARG;
    }
    v.vt = vt;
    *out = v;
    return S_OK;
}

std::string exact_value_text(const VARIANT& v) {
    char buf[96];
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return {};
    case VT_I1: return std::to_string(int(static_cast<std::int8_t>(v.cVal)));
    case VT_UI1: return std::to_string(v.bVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_BOOL: return std::to_string(v.boolVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4:
    case VT_INT: return std::to_string(v.lVal);
    case VT_UI4:
    case VT_UINT: return std::to_string(v.ulVal);
    case VT_I8:
    case VT_CY: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    case VT_ERROR: return hex32(static_cast<std::uint32_t>(v.scode));
    case VT_R4: {
        std::uint32_t bits;
        std::memcpy(&bits, &v.fltVal, 4);
        std::snprintf(buf, sizeof buf, "0x%08" PRIx32 "(%.9g)", bits, double(v.fltVal));
        return buf;
    }
    case VT_R8:
    case VT_DATE: {
        std::uint64_t bits;
        std::memcpy(&bits, &v.dblVal, 8);
        std::snprintf(buf, sizeof buf, "0x%016" PRIx64 "(%.17g)", bits, v.dblVal);
        return buf;
    }
    case VT_DECIMAL:
        std::snprintf(buf, sizeof buf, "scale=%u,sign=%u,hi=%" PRIu32 ",lo=%" PRIu64, unsigned(v.decVal.s.scale),
                      unsigned(v.decVal.s.sign), std::uint32_t(v.decVal.Hi32), std::uint64_t(v.decVal.Lo64));
        return buf;
    case VT_BSTR: return quote(bstr_view(v.bstrVal));
    default: std::snprintf(buf, sizeof buf, "<vt %u>", unsigned(v.vt)); return buf;
    }
}

bool same_exact_value_text(VARTYPE vt, std::string_view a, std::string_view b) {
    if (is_real_type(vt)) {
        unsigned long long x = 0, y = 0;
        return parse_bits(a, x) && parse_bits(b, y) && x == y;
    }
    return a == b;
}

}  // namespace platform
