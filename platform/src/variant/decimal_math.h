#pragma once
// DECIMAL arithmetic on a 128-bit working form: 96-bit magnitude, scale 0..28, sign.
#include <string>

#include "platform/variant.h"

namespace platform::variant_detail {

using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr u128 kDecimalMax = (u128(1) << 96) - 1;

struct dec_value {
    u128 magnitude = 0;
    int scale = 0;
    bool negative = false;
};

dec_value from_decimal(const DECIMAL& d) noexcept;
// DISP_E_OVERFLOW when the magnitude needs more than 96 bits or the scale is out of range.
[[nodiscard]] HRESULT to_decimal(const dec_value& v, DECIMAL& out) noexcept;

u128 pow10_u128(int n) noexcept;  // n in 0..38

// Divides by 10^digits, rounding half to even.
u128 round_off_digits(u128 v, int digits) noexcept;

// Nearest integer, halves to even. False when the whole part needs more than 127 bits.
bool round_to_integer(const dec_value& v, i128& out) noexcept;

double to_double(const dec_value& v) noexcept;
std::u16string to_text(const dec_value& v);

// Digits × 10^exponent, rounded to what 96 bits and scale 28 can hold; false on overflow.
bool from_digits(const std::string& digits, std::int64_t exponent, bool negative, dec_value& out) noexcept;

// The decimal of a real printed with `precision` significant digits (more when the
// whole part needs them); false when out of range. NaN is not handled here.
bool from_real(double value, int precision, dec_value& out) noexcept;

}  // namespace platform::variant_detail
