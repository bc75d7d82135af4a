#pragma once
// One conversion of a printf-style format as written: %[flags][width][.precision][length]type.
// The platform's formatter (platform::format) and every formatter over the same grammar read
// conversions with this one reader and differ only in what they do with them.
#include <cstddef>
#include <string>

namespace platform {

enum class format_length : unsigned char {
    none,
    h,
    l,
    ll,             // "ll" or "I64"
    string_object,  // "m" or "b" (before s or S: a string object); the platform's formatter knows none
};

struct format_conversion {
    // A width or precision written as '*': the caller takes it from the next argument.
    static constexpr long long star = -2;
    // Digits beyond this read as this: more than any text can hold.
    static constexpr long long too_large = 0x80000000LL;

    std::string flags;         // any of "-+ #0", in the order written
    long long width = -1;      // -1 none, star, or the digits written
    long long precision = -1;  // -1 none, star, or the digits written ("." alone is 0)
    format_length length = format_length::none;
    char type = 0;         // the conversion letter; 0 for a code unit beyond ASCII
    bool ended = false;    // the format ended before the conversion letter
    std::size_t size = 0;  // code units read from the '%' on, the letter included
};

// Reads the conversion that starts at `at`, which points at its '%'.
format_conversion read_format_conversion(const char16_t* at);
format_conversion read_format_conversion(const char* at);

}  // namespace platform
