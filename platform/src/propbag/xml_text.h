#pragma once
// The text forms of the stored property bag: escaped strings, numbers that read back
// exactly, and the type names.
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace platform::propbag_detail {

// UTF-8 for the XML document. Backslash, tab, line feed and carriage return become \\ \t
// \n \r; other control characters, lone surrogates and U+FFFE/U+FFFF, which XML cannot
// hold or which would not survive an editor, become \uXXXX (one UTF-16 code unit).
std::string escape_text(std::u16string_view s);
// The inverse; false for malformed UTF-8 or an unknown escape.
[[nodiscard]] bool unescape_text(std::string_view text, std::u16string* out);

// "I4", "BSTR", ... for the types a bag stores (VT_VARIANT only as an array element);
// nullptr for any other type.
const char* vartype_name(VARTYPE vt) noexcept;
[[nodiscard]] bool vartype_from_name(std::string_view name, VARTYPE* vt) noexcept;

std::string format_signed(long long v);
std::string format_unsigned(unsigned long long v);
[[nodiscard]] bool parse_signed(std::string_view s, long long min, long long max, long long* v) noexcept;
[[nodiscard]] bool parse_unsigned(std::string_view s, unsigned long long max, unsigned long long* v) noexcept;

// Shortest text that reads back to the same value ("0.1", "-0", "inf"); a NaN is "nan"
// and keeps its payload in the bits returned through nan_bits (empty otherwise).
std::string format_double(double v, std::string* nan_bits);
std::string format_float(float v, std::string* nan_bits);
// nan_bits, when not empty, gives the value and the text is only for people.
[[nodiscard]] bool parse_double(std::string_view s, std::string_view nan_bits, double* v) noexcept;
[[nodiscard]] bool parse_float(std::string_view s, std::string_view nan_bits, float* v) noexcept;

// Currency as an exact decimal with up to four places ("-12.5").
std::string format_currency(LONGLONG scaled);
[[nodiscard]] bool parse_currency(std::string_view s, LONGLONG* scaled) noexcept;

// DECIMAL as an exact decimal showing every place of its scale ("1.2300", "-0.0").
std::string format_decimal(const DECIMAL& d);
[[nodiscard]] bool parse_decimal(std::string_view s, DECIMAL* d) noexcept;

}  // namespace platform::propbag_detail
