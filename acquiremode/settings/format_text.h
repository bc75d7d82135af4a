#pragma once
// FormatText: the printf-style formatting behind every line of macro text, in a wide form
// (into the component's wide string object, platform::unique_bstr) and an 8-bit twin (into
// std::string).
//
//     platform::unique_bstr line;
//     RETURN_IF_FAILED(FormatText(line, u"\t%ls = %ls\r", path, display));
//     RETURN_IF_FAILED(FormatText(name, u"%ls%d", setting_name, number));
//     RETURN_IF_FAILED(FormatText(line, u"\tDim %ms(", name));
//
// Conversions: %d %i %u %x %X %o %c %p %f %F %e %E %g %G %s %S %% with the flags - + space
// # 0, a width and a precision (digits or '*', read from the next argument). Length
// modifiers h, l, ll and I64 are accepted; only h changes the output (the value is taken as
// 16 bits): the arguments are typed, so a value prints at the size the caller gave it. The
// size modifier m (also written b) before s or S marks one of the component's string objects
// and reads as l. In the wide form %s and %ls take wide text and %S and %hs 8-bit text; in
// the 8-bit form %s and %hs take 8-bit text and %S and %ls wide text (written as UTF-8). A
// null text or string object prints as "(null)".
//
// The whole output is measured before anything is formatted (a floating-point value by
// printing it with "%*.*f" at the conversion's width and its precision + 6), the target is
// sized once for that, and no conversion may write beyond it. A conversion that does not
// fit its argument, a missing or a left-over argument, or an unknown conversion is
// E_INVALIDARG; an output too long for the target type is E_OUTOFMEMORY. The target is
// replaced only on success.
#include <concepts>
#include <span>
#include <string>
#include <type_traits>

#include "platform/com.h"

namespace acquiremode {

// One argument as the formatter sees it.
struct format_argument {
    enum class kind : unsigned char { none, integer, real, wide_text, narrow_text, pointer };
    kind type = kind::none;
    unsigned char size = 0;  // integers: bytes of the caller's type
    bool is_signed = false;  // integers
    union {
        long long integer;
        double real;
        const char16_t* wide;
        const char* narrow;
        const void* pointer;
    };

    format_argument() noexcept : integer(0) {}

    template <class T>
    requires std::integral<T>
    static format_argument of(T value) noexcept {
        format_argument a;
        a.type = kind::integer;
        a.size = sizeof(T);
        a.is_signed = std::is_signed_v<T>;
        a.integer = static_cast<long long>(value);
        return a;
    }
    template <class T>
    requires std::is_enum_v<T>
    static format_argument of(T value) noexcept { return of(static_cast<std::underlying_type_t<T>>(value)); }
    static format_argument of(double value) noexcept {
        format_argument a;
        a.type = kind::real;
        a.real = value;
        return a;
    }
    static format_argument of(float value) noexcept { return of(static_cast<double>(value)); }
    static format_argument of(const char16_t* text) noexcept {
        format_argument a;
        a.type = kind::wide_text;
        a.wide = text;
        return a;
    }
    static format_argument of(const char* text) noexcept {
        format_argument a;
        a.type = kind::narrow_text;
        a.narrow = text;
        return a;
    }
    // The component's string objects: their wide text (null for an empty object).
    static format_argument of(const platform::unique_bstr& text) noexcept {
        return of(static_cast<const char16_t*>(text.get()));
    }
    static format_argument of(const std::u16string& text) noexcept { return of(text.c_str()); }
    static format_argument of(const std::string& text) noexcept { return of(text.c_str()); }
    static format_argument of(const void* p) noexcept {
        format_argument a;
        a.type = kind::pointer;
        a.pointer = p;
        return a;
    }
};

[[nodiscard]] HRESULT FormatTextArgs(platform::unique_bstr& target, const char16_t* format,
                                     std::span<const format_argument> args) noexcept;
[[nodiscard]] HRESULT FormatTextArgs(std::string& target, const char* format,
                                     std::span<const format_argument> args) noexcept;

template <class... Args>
[[nodiscard]] HRESULT FormatText(platform::unique_bstr& target, const char16_t* format, const Args&... args) noexcept {
    const format_argument list[sizeof...(Args) + 1] = {format_argument::of(args)...};
    return FormatTextArgs(target, format, std::span<const format_argument>(list, sizeof...(Args)));
}

template <class... Args>
[[nodiscard]] HRESULT FormatText(std::string& target, const char* format, const Args&... args) noexcept {
    const format_argument list[sizeof...(Args) + 1] = {format_argument::of(args)...};
    return FormatTextArgs(target, format, std::span<const format_argument>(list, sizeof...(Args)));
}

}  // namespace acquiremode
