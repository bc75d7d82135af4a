#include "variant/decimal_math.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::variant_detail {

dec_value from_decimal(const DECIMAL& d) noexcept {
    dec_value v;
    v.magnitude = (u128(d.Hi32) << 64) | u128(d.Lo64);
    v.scale = d.s.scale;
    v.negative = (d.s.sign & DECIMAL_NEG) != 0;
    return v;
}

HRESULT to_decimal(const dec_value& v, DECIMAL& out) noexcept {
    if (v.magnitude > kDecimalMax || v.scale < 0 || v.scale > 28) return DISP_E_OVERFLOW;
    std::memset(&out, 0, sizeof out);
    out.s.scale = static_cast<BYTE>(v.scale);
    out.s.sign = v.negative && v.magnitude != 0 ? DECIMAL_NEG : 0;
    out.Hi32 = static_cast<ULONG>(v.magnitude >> 64);
    out.Lo64 = static_cast<ULONGLONG>(v.magnitude);
    return S_OK;
}

u128 pow10_u128(int n) noexcept {
    u128 r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

u128 round_off_digits(u128 v, int digits) noexcept {
    if (digits <= 0) return v;
    if (digits > 38) return 0;
    const u128 p = pow10_u128(digits);
    u128 q = v / p;
    const u128 r = v % p;
    const u128 half = p / 2;
    if (r > half || (r == half && (q & 1))) ++q;
    return q;
}

bool round_to_integer(const dec_value& v, i128& out) noexcept {
    const u128 q = round_off_digits(v.magnitude, v.scale);
    if (q >> 127) return false;
    out = v.negative ? -i128(q) : i128(q);
    return true;
}

double to_double(const dec_value& v) noexcept {
    double m;
    if ((v.magnitude >> 53) == 0) {
        m = double(static_cast<std::uint64_t>(v.magnitude));
    } else {
        m = static_cast<double>(static_cast<long double>(v.magnitude));
    }
    double r = v.scale <= 22 ? m / std::pow(10.0, v.scale)
                             : static_cast<double>(static_cast<long double>(v.magnitude) / std::pow(10.0L, v.scale));
    return v.negative ? -r : r;
}

std::u16string to_text(const dec_value& v) {
    std::string digits;
    u128 m = v.magnitude;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    int scale = v.scale;
    // Trailing zeros of the fraction are not printed.
    while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        --scale;
    }
    if (scale > 0 && digits == "0") scale = 0;
    if (scale > 0) {
        if (int(digits.size()) <= scale) digits.insert(0, std::size_t(scale - int(digits.size()) + 1), '0');
        digits.insert(digits.size() - std::size_t(scale), 1, '.');
    }
    std::u16string r;
    if (v.negative && v.magnitude != 0) r.push_back(u'-');
    for (char c : digits) r.push_back(static_cast<char16_t>(c));
    return r;
}

bool from_digits(const std::string& digits, std::int64_t exponent, bool negative, dec_value& out) noexcept {
    out = dec_value{};
    out.negative = negative;
    if (digits.empty()) return true;
    const std::int64_t whole_digits = std::int64_t(digits.size()) + exponent;
    if (whole_digits > 29) return false;
    // Keep at most 29 significant digits and at most 28 after the point.
    std::int64_t keep = std::int64_t(digits.size());
    std::int64_t scale = -exponent;
    if (scale > 28) {
        keep -= scale - 28;
        scale = 28;
    }
    if (keep > 29) {
        scale -= keep - 29;
        keep = 29;
    }
    if (keep < 0) return true;  // rounds to zero
    u128 m = 0;
    for (std::int64_t i = 0; i < keep; ++i) m = m * 10 + u128(digits[std::size_t(i)] - '0');
    // Round on the first dropped digit, halves to even.
    if (keep < std::int64_t(digits.size())) {
        const char first = digits[std::size_t(keep)];
        bool rest_nonzero = false;
        for (std::size_t i = std::size_t(keep) + 1; i < digits.size(); ++i)
            if (digits[i] != '0') rest_nonzero = true;
        if (first > '5' || (first == '5' && (rest_nonzero || (m & 1)))) ++m;
    }
    for (; scale < 0; ++scale) m *= 10;
    while (m > kDecimalMax && scale > 0) {
        m = round_off_digits(m, 1);
        --scale;
    }
    if (m > kDecimalMax) return false;
    out.magnitude = m;
    out.scale = int(scale);
    return true;
}

bool from_real(double value, int precision, dec_value& out) noexcept {
    out = dec_value{};
    if (!std::isfinite(value)) return false;
    if (value == 0) return true;
    const double a = std::fabs(value);
    if (a >= 7.9228162514264338e28) return false;
    // Whole parts longer than the precision are kept whole.
    const int whole = a >= 1 ? int(std::floor(std::log10(a))) + 1 : 0;
    const int digits = whole > precision ? whole : precision;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, a);
    std::string mantissa;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mantissa.push_back(*p);
    const long e = *p == 'e' ? std::strtol(p + 1, nullptr, 10) : 0;
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    return from_digits(mantissa, e - std::int64_t(mantissa.size()) + 1, value < 0, out);
}

}  // namespace platform::variant_detail
