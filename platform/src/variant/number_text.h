#pragma once
// Numbers as text in the user-default (en-US) conventions: parsing the forms the value
// conversion accepts, and printing reals as the platform prints them.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"

namespace platform::variant_detail {

// A parsed number: digits × 10^exponent, or a whole number written in hex (&H) or octal (&O).
struct parsed_number {
    bool negative = false;
    bool negative_zero = false;  // a zero written with a minus sign ("-0"): a real keeps the sign
    bool radix = false;          // &H or &O form: the value is radix_value
    std::uint64_t radix_value = 0;
    std::string digits;  // decimal digits without leading zeros; empty for zero
    std::int64_t exponent = 0;
};

// DISP_E_TYPEMISMATCH when the text is not a number, DISP_E_OVERFLOW when a hex or
// octal number does not fit in 64 bits. Accepts surrounding white space, a currency
// sign, a leading or trailing sign or parentheses, thousands separators, a decimal
// point and an exponent. A leading plus and a leading minus may both appear, once each, in
// either order ("+-1" is -1).
[[nodiscard]] HRESULT parse_number(std::u16string_view text, parsed_number& out);

// Shortest form with at most `precision` significant digits (7 for R4, 15 for R8):
// fixed notation unless the decimal exponent is below -4 or at least `precision`.
std::u16string format_real(double value, int precision);

// Whether c counts as white space around numbers and dates.
constexpr bool is_space(char16_t c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x00A0 ||
           c == 0x3000;
}

}  // namespace platform::variant_detail
