#include "variant/number_text.h"

#include <cmath>
#include <cstdio>

namespace platform::variant_detail {

namespace {

constexpr bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

int radix_digit(char16_t c, int radix) noexcept {
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    return d < radix ? d : -1;
}

}  // namespace

HRESULT parse_number(std::u16string_view s, parsed_number& out) {
    out = parsed_number{};
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool sign_seen = false, plus_seen = false, paren = false, currency = false;

    // Leading white space, currency sign, sign and opening parenthesis, in any order.
    for (;; ++i) {
        if (i >= n) return DISP_E_TYPEMISMATCH;
        const char16_t c = s[i];
        if (is_space(c)) continue;
        if (c == u'$' && !currency) {
            currency = true;
            continue;
        }
        // A plus and a minus may each lead once, in either order ("+-1" is -1; "--1" is not a number).
        if (c == u'+' && !plus_seen && !paren) {
            sign_seen = plus_seen = true;
            continue;
        }
        if (c == u'-' && !out.negative && !paren) {
            sign_seen = true;
            out.negative = true;
            continue;
        }
        if (c == u'(' && !sign_seen && !paren) {
            paren = true;
            out.negative = true;
            continue;
        }
        break;
    }

    if (s[i] == u'&' && i + 1 < n) {
        const char16_t k = s[i + 1];
        const int radix = (k == u'h' || k == u'H') ? 16 : (k == u'o' || k == u'O') ? 8 : 0;
        if (radix == 0) return DISP_E_TYPEMISMATCH;
        i += 2;
        const std::size_t start = i;
        bool overflow = false;
        for (; i < n; ++i) {
            const int d = radix_digit(s[i], radix);
            if (d < 0) break;
            if (out.radix_value > (UINT64_MAX - std::uint64_t(d)) / std::uint64_t(radix)) overflow = true;
            out.radix_value = out.radix_value * std::uint64_t(radix) + std::uint64_t(d);
        }
        if (i == start) return DISP_E_TYPEMISMATCH;
        out.radix = true;
        // A bad tail is a mismatch even when the digits overflowed.
        for (std::size_t j = i; j < n; ++j)
            if (!is_space(s[j])) return DISP_E_TYPEMISMATCH;
        return overflow ? DISP_E_OVERFLOW : S_OK;
    }

    // Digits with thousands separators, an optional fraction and exponent.
    bool any_digit = false;
    std::int64_t fraction_digits = 0;
    auto take_digit = [&](char16_t c, bool fraction) {
        any_digit = true;
        if (fraction) ++fraction_digits;
        if (c == u'0' && out.digits.empty()) return;
        out.digits.push_back(static_cast<char>(c));
    };
    for (; i < n; ++i) {
        if (is_digit(s[i])) take_digit(s[i], false);
        else if (s[i] == u',' && any_digit) continue;
        else break;
    }
    if (i < n && s[i] == u'.') {
        ++i;
        for (; i < n; ++i) {
            if (is_digit(s[i])) take_digit(s[i], true);
            else if (s[i] == u',' && any_digit) continue;
            else break;
        }
    }
    if (!any_digit) return DISP_E_TYPEMISMATCH;
    std::int64_t exp10 = 0;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) exp_negative = s[i++] == u'-';
        if (i >= n || !is_digit(s[i])) return DISP_E_TYPEMISMATCH;
        for (; i < n && is_digit(s[i]); ++i)
            if (exp10 < 100000000) exp10 = exp10 * 10 + (s[i] - u'0');
        if (exp_negative) exp10 = -exp10;
    }

    // Trailing sign, closing parenthesis, white space.
    bool closed = false;
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (is_space(c)) continue;
        if ((c == u'+' || c == u'-') && !sign_seen && !paren) {
            sign_seen = true;
            out.negative = c == u'-';
            continue;
        }
        if (c == u')' && paren && !closed) {
            closed = true;
            continue;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (paren && !closed) return DISP_E_TYPEMISMATCH;

    // Zeros are kept as written after the first significant digit, so 1.50 has scale 2.
    if (out.digits.empty()) {
        out.negative_zero = out.negative && !out.radix;
        out.negative = false;
        out.exponent = 0;
    } else {
        out.exponent = exp10 - fraction_digits;
    }
    return S_OK;
}

std::u16string format_real(double value, int precision) {
    if (value == 0) return u"0";  // no negative zero
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", precision, value);
    std::u16string r;
    for (const char* p = buf; *p; ++p) r.push_back(static_cast<char16_t>(*p));
    return r;
}

}  // namespace platform::variant_detail
