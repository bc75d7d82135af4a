#include "propbag/xml_text.h"

#include <charconv>
#include <cstring>

#include "platform/strings.h"

namespace platform::propbag_detail {
namespace {

bool needs_escape(char16_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF; }

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one well-formed UTF-8 sequence at s[i]; false for anything else (overlong forms,
// encoded surrogates, values past U+10FFFF, cut sequences).
bool next_utf8(std::string_view s, std::size_t& i, char32_t* cp) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t v;
    if (b0 < 0x80) {
        *cp = b0;
        ++i;
        return true;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, v = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, v = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, v = b0 & 0x07;
    } else {
        return false;
    }
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        v = (v << 6) | (b & 0x3F);
    }
    if ((extra == 2 && v < 0x800) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return false;
    *cp = v;
    i += extra + 1;
    return true;
}

template <class T>
std::string to_text(T v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

template <class Bits>
std::string hex_bits(Bits bits) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, bits, 16);
    return std::string(buf, r.ptr);
}

template <class F, class Bits>
bool parse_floating(std::string_view s, std::string_view nan_bits, F* v) noexcept {
    if (!nan_bits.empty()) {
        Bits bits = 0;
        auto r = std::from_chars(nan_bits.data(), nan_bits.data() + nan_bits.size(), bits, 16);
        if (r.ec != std::errc() || r.ptr != nan_bits.data() + nan_bits.size()) return false;
        std::memcpy(v, &bits, sizeof bits);
        return true;
    }
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

constexpr struct {
    VARTYPE vt;
    const char* name;
} type_names[] = {
    {VT_EMPTY, "EMPTY"},     {VT_NULL, "NULL"},       {VT_I1, "I1"},
    {VT_I2, "I2"},           {VT_I4, "I4"},           {VT_I8, "I8"},
    {VT_UI1, "UI1"},         {VT_UI2, "UI2"},         {VT_UI4, "UI4"},
    {VT_UI8, "UI8"},         {VT_INT, "INT"},         {VT_UINT, "UINT"},
    {VT_R4, "R4"},           {VT_R8, "R8"},           {VT_CY, "CY"},
    {VT_DATE, "DATE"},       {VT_BSTR, "BSTR"},       {VT_BOOL, "BOOL"},
    {VT_ERROR, "ERROR"},     {VT_DECIMAL, "DECIMAL"}, {VT_DISPATCH, "DISPATCH"},
    {VT_UNKNOWN, "UNKNOWN"}, {VT_VARIANT, "VARIANT"},
};

// Splits "-123.45" into sign, integer digits and fraction digits; false unless the text is
// exactly that shape (no exponent, no '+', at least one digit before any point).
bool split_decimal(std::string_view s, bool* negative, std::string_view* whole, std::string_view* fraction) noexcept {
    *negative = !s.empty() && s.front() == '-';
    if (*negative) s.remove_prefix(1);
    const auto dot = s.find('.');
    *whole = s.substr(0, dot);
    *fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    if (whole->empty() || (dot != std::string_view::npos && fraction->empty())) return false;
    for (char c : *whole)
        if (c < '0' || c > '9') return false;
    for (char c : *fraction)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string escape_text(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (needs_escape(c) || (c >= 0xD800 && c <= 0xDFFF)) {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

bool unescape_text(std::string_view text, std::u16string* out) {
    out->clear();
    out->reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size()) return false;
            const char e = text[i + 1];
            if (e == '\\') {
                *out += u'\\';
            } else if (e == 't') {
                *out += u'\t';
            } else if (e == 'n') {
                *out += u'\n';
            } else if (e == 'r') {
                *out += u'\r';
            } else if (e == 'u') {
                if (text.size() - i < 6) return false;
                int v = 0;
                for (int k = 2; k < 6; ++k) {
                    const int d = hex_value(text[i + k]);
                    if (d < 0) return false;
                    v = v * 16 + d;
                }
                *out += static_cast<char16_t>(v);
                i += 6;
                continue;
            } else {
                return false;
            }
            i += 2;
            continue;
        }
        char32_t cp;
        if (!next_utf8(text, i, &cp)) return false;
        if (cp >= 0x10000) {
            *out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

const char* vartype_name(VARTYPE vt) noexcept {
    for (const auto& t : type_names)
        if (t.vt == vt) return t.name;
    return nullptr;
}

bool vartype_from_name(std::string_view name, VARTYPE* vt) noexcept {
    for (const auto& t : type_names)
        if (name == t.name) {
            *vt = t.vt;
            return true;
        }
    return false;
}

std::string format_signed(long long v) { return to_text(v); }
std::string format_unsigned(unsigned long long v) { return to_text(v); }

bool parse_signed(std::string_view s, long long min, long long max, long long* v) noexcept {
    long long r = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), r);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() || r < min || r > max) return false;
    *v = r;
    return true;
}

bool parse_unsigned(std::string_view s, unsigned long long max, unsigned long long* v) noexcept {
    unsigned long long r = 0;
    // from_chars takes no sign for unsigned types, so "-1" is refused rather than wrapped.
    auto res = std::from_chars(s.data(), s.data() + s.size(), r);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() || r > max) return false;
    *v = r;
    return true;
}

std::string format_double(double v, std::string* nan_bits) {
    nan_bits->clear();
    if (v != v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        *nan_bits = hex_bits(bits);
        return "nan";
    }
    return to_text(v);
}

std::string format_float(float v, std::string* nan_bits) {
    nan_bits->clear();
    if (v != v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        *nan_bits = hex_bits(bits);
        return "nan";
    }
    return to_text(v);
}

bool parse_double(std::string_view s, std::string_view nan_bits, double* v) noexcept {
    return parse_floating<double, std::uint64_t>(s, nan_bits, v);
}
bool parse_float(std::string_view s, std::string_view nan_bits, float* v) noexcept {
    return parse_floating<float, std::uint32_t>(s, nan_bits, v);
}

std::string format_currency(LONGLONG scaled) {
    const bool negative = scaled < 0;
    // Through unsigned arithmetic so that the smallest value has a magnitude.
    const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(scaled) : scaled;
    std::string text(negative ? "-" : "");
    text.append(to_text(magnitude / 10000));  // not "-" + ...: a false GCC 12 -Wrestrict at -O3
    unsigned fraction = static_cast<unsigned>(magnitude % 10000);
    if (fraction) {
        char places[5] = {char('0' + fraction / 1000), char('0' + fraction / 100 % 10), char('0' + fraction / 10 % 10),
                          char('0' + fraction % 10), 0};
        std::string_view p(places, 4);
        while (p.back() == '0') p.remove_suffix(1);
        text += '.';
        text += p;
    }
    return text;
}

bool parse_currency(std::string_view s, LONGLONG* scaled) noexcept {
    bool negative;
    std::string_view whole, fraction;
    if (!split_decimal(s, &negative, &whole, &fraction) || fraction.size() > 4 || whole.size() > 20) return false;
    __int128 v = 0;
    for (char c : whole) v = v * 10 + (c - '0');
    for (std::size_t k = 0; k < 4; ++k) v = v * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    if (negative) v = -v;
    if (v < INT64_MIN || v > INT64_MAX) return false;
    *scaled = static_cast<LONGLONG>(v);
    return true;
}

std::string format_decimal(const DECIMAL& d) {
    unsigned __int128 mantissa = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
        mantissa /= 10;
    } while (mantissa);
    const std::size_t scale = d.s.scale;
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    if (scale) digits.insert(digits.size() - scale, 1, '.');
    return (d.s.sign & DECIMAL_NEG ? "-" : "") + digits;
}

bool parse_decimal(std::string_view s, DECIMAL* d) noexcept {
    bool negative;
    std::string_view whole, fraction;
    if (!split_decimal(s, &negative, &whole, &fraction) || fraction.size() > 28) return false;
    constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    unsigned __int128 mantissa = 0;
    for (std::string_view part : {whole, fraction})
        for (char c : part) {
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            if (mantissa >= limit) return false;  // checked per digit, so the product never wraps
        }
    DECIMAL r{};
    r.s.scale = static_cast<BYTE>(fraction.size());
    r.s.sign = negative ? DECIMAL_NEG : 0;
    r.Hi32 = static_cast<ULONG>(mantissa >> 64);
    r.Lo64 = static_cast<ULONGLONG>(mantissa);
    *d = r;
    return true;
}

}  // namespace platform::propbag_detail
