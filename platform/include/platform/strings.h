#pragma once
// Text helpers: UTF-8/UTF-16 conversion, case-insensitive comparison of wide strings,
// and printf-style formatting over char16_t and char.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// Ill-formed input (lone surrogates, bad UTF-8 sequences) becomes U+FFFD; nothing throws but bad_alloc.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Simple Unicode case mapping per UTF-16 code unit.
char16_t to_upper(char16_t c) noexcept;
char16_t to_lower(char16_t c) noexcept;
// <0, 0, >0 as a compares to b, comparing upper-cased code units.
int compare_nocase(std::u16string_view a, std::u16string_view b) noexcept;
inline bool equals_nocase(std::u16string_view a, std::u16string_view b) noexcept {
    return a.size() == b.size() && compare_nocase(a, b) == 0;
}
std::u16string upper(std::u16string_view s);

// Length of a NUL-terminated wide string (0 for null).
std::size_t wide_length(const char16_t* s) noexcept;

// printf-style formatting. Conversions: %d %i %u %x %X %o %f %e %g %c %p %% with flags,
// width, precision and '*'; length modifiers h, l, ll, I64. In the wide form %s and %ls
// take a char16_t string and %S and %hs a char string; in the 8-bit form %s and %hs take
// a char string and %S and %ls a char16_t string. A null string prints as "(null)".
std::u16string format(const char16_t* fmt, ...);
std::u16string vformat(const char16_t* fmt, va_list args);
std::string format(const char* fmt, ...);
std::string vformat(const char* fmt, va_list args);

}  // namespace platform
