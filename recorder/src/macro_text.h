#pragma once
// Reading the macro text the recorder receives: blanks, numbers, quoted texts, and paths such
// as "Lasers(2).Power" or "Channel('Red')" split into named steps with their arguments.
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace vsrec::macro {

bool is_blank(char16_t c) noexcept;
bool is_name_char(char16_t c) noexcept;
std::u16string_view trim(std::u16string_view s) noexcept;

// The first `stop` in `s` from `from` on that stands outside quotes (" or ') and outside the
// parentheses opened after `from`; npos when there is none. Every scan of the text goes
// through here, so a comma, parenthesis or "=" inside a quoted text is never taken for syntax.
std::size_t find_unquoted(std::u16string_view s, char16_t stop, std::size_t from = 0) noexcept;

// Reads a whole text as a number: an optional sign, digits with an optional fraction and
// exponent. Integers that fit become VT_I4, everything else VT_R8.
bool read_number(std::u16string_view s, VARIANT& out);

// A quoted text with " or ' as quote; a doubled quote stands for one, as recording writes a
// double quote inside a quoted text. Macros recorded before that wrote such a quote alone, so
// a single quote met inside the text that is not the last character is taken as part of it.
bool read_quoted(std::u16string_view s, std::u16string& out);

struct step {
    std::u16string name;
    bool has_args = false;
    std::vector<platform::unique_variant> args;  // in call order
};

struct path {
    std::vector<step> steps;
};

// Names separated by dots, each with an optional parenthesised list of numbers and quoted texts.
bool parse_path(std::u16string_view s, path& out);

}  // namespace vsrec::macro
