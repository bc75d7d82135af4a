// FormatText: the format read into pieces (each conversion by the platform's one reader of
// the grammar) and checked against its arguments, measured, then written.
#include "settings/format_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/format_conversion.h"
#include "platform/strings.h"

namespace acquiremode {
namespace {

using kind = format_argument::kind;

// One conversion of the format, with its width and precision already read.
struct conversion {
    std::string flags;         // any of "-+ #0"
    long long width = -1;      // -1: none
    long long precision = -1;  // -1: none
    enum class length { none, h, l, ll } len = length::none;
    char type = 0;           // d i u x X o c p f F e E g G s S
    bool wide_text = false;  // s/S: the argument is wide text
    const format_argument* arg = nullptr;
};

// A run of the format copied as it stands, or a conversion.
struct piece {
    std::size_t literal_begin = 0, literal_size = 0;
    bool is_conversion = false;
    conversion conv;

    static piece literal(std::size_t begin, std::size_t size) {
        piece p;
        p.literal_begin = begin;
        p.literal_size = size;
        return p;
    }
};

template <class Char>
struct form;
template <>
struct form<char16_t> {
    using string = std::u16string;
    // The longest text a BSTR holds.
    static constexpr std::size_t limit = 0x3FFFFFFF;
    static constexpr std::size_t wide_text_factor = 1;  // wide text is copied unit for unit
};
template <>
struct form<char> {
    using string = std::string;
    static constexpr std::size_t limit = 0x7FFFFFFF;
    static constexpr std::size_t wide_text_factor = 3;  // a UTF-16 unit is at most 3 bytes of UTF-8
};

bool one_of(const char* set, char c) noexcept { return c != 0 && std::strchr(set, c) != nullptr; }
bool is_integer_conversion(char c) noexcept { return one_of("diuxXo", c); }
bool is_real_conversion(char c) noexcept { return one_of("fFeEgG", c); }

// Reads the format into pieces and checks every conversion against its argument.
template <class Char>
HRESULT parse(const Char* format, std::span<const format_argument> args, std::vector<piece>& pieces) {
    std::size_t next_arg = 0;
    auto take = [&](const format_argument*& out) {
        if (next_arg >= args.size()) return false;
        out = &args[next_arg++];
        return true;
    };
    // A width or precision given as '*': the next argument, an integer.
    auto star = [&](long long& out) {
        const format_argument* a = nullptr;
        if (!take(a) || a->type != kind::integer) return false;
        out = a->is_signed ? a->integer : static_cast<long long>(static_cast<unsigned long long>(a->integer));
        return true;
    };

    std::size_t i = 0;
    auto at = [&](std::size_t k) { return format[k]; };
    while (at(i)) {
        if (at(i) != Char('%') || at(i + 1) == Char('%')) {
            const std::size_t begin = i;
            // "%%" is one literal percent sign: the first is kept, the second skipped.
            if (at(i) == Char('%')) {
                pieces.push_back(piece::literal(begin, 1));
                i += 2;
                continue;
            }
            while (at(i) && at(i) != Char('%')) ++i;
            pieces.push_back(piece::literal(begin, i - begin));
            continue;
        }
        const platform::format_conversion written = platform::read_format_conversion(format + i);
        i += written.size;
        piece p;
        p.is_conversion = true;
        conversion& c = p.conv;
        c.flags = written.flags;
        constexpr auto limit = static_cast<long long>(form<Char>::limit);
        if (written.width == platform::format_conversion::star) {
            if (!star(c.width)) return E_INVALIDARG;
            if (c.width < 0) {
                c.flags += '-';
                c.width = -c.width;
            }
        } else {
            c.width = written.width;
            if (c.width > limit) return E_OUTOFMEMORY;
        }
        if (written.precision == platform::format_conversion::star) {
            if (!star(c.precision)) return E_INVALIDARG;
            if (c.precision < 0) c.precision = -1;  // a negative precision counts as none
        } else {
            c.precision = written.precision;
            if (c.precision > limit) return E_OUTOFMEMORY;
        }
        const bool string_object = written.length == platform::format_length::string_object;
        switch (written.length) {
        case platform::format_length::h: c.len = conversion::length::h; break;
        case platform::format_length::l: c.len = conversion::length::l; break;
        case platform::format_length::ll: c.len = conversion::length::ll; break;
        default: c.len = conversion::length::none; break;
        }
        c.type = written.type;
        if (!one_of("diuxXocpfFeEgGsS", c.type)) return E_INVALIDARG;
        if (string_object && c.type != 's' && c.type != 'S') return E_INVALIDARG;
        if (!take(c.arg)) return E_INVALIDARG;

        const kind k = c.arg->type;
        if (is_integer_conversion(c.type) || c.type == 'c') {
            if (k != kind::integer) return E_INVALIDARG;
        } else if (is_real_conversion(c.type)) {
            if (k != kind::real) return E_INVALIDARG;
        } else if (c.type == 'p') {
            if (k != kind::pointer && k != kind::wide_text && k != kind::narrow_text) return E_INVALIDARG;
        } else {
            if (c.len == conversion::length::ll) return E_INVALIDARG;
            // The width of the text: the modifier's, else the form's own reading of s and S.
            if (string_object || c.len == conversion::length::l) c.wide_text = true;
            else if (c.len == conversion::length::h) c.wide_text = false;
            else c.wide_text = (c.type == 's') == std::is_same_v<Char, char16_t>;
            if (k != (c.wide_text ? kind::wide_text : kind::narrow_text)) return E_INVALIDARG;
        }
        pieces.push_back(std::move(p));
    }
    return next_arg == args.size() ? S_OK : E_INVALIDARG;
}

// The most code units the conversion can write, or E_OUTOFMEMORY beyond the form's limit.
template <class Char>
HRESULT measure(const conversion& c, std::size_t& out) {
    const std::size_t width = c.width < 0 ? 0 : static_cast<std::size_t>(c.width);
    const std::size_t precision = c.precision < 0 ? 0 : static_cast<std::size_t>(c.precision);
    if (is_integer_conversion(c.type)) {
        // 64 bits in octal are 22 digits; a sign or a prefix two more.
        out = width + precision + 24;
    } else if (c.type == 'c' || c.type == 'p') {
        out = width + 24;
    } else if (is_real_conversion(c.type)) {
        // %e and %g are never longer than %f with six more digits; the flags add a sign or a
        // point at the most.
        const long long digits = (c.precision < 0 ? 6 : c.precision) + 6;
        if (digits > std::numeric_limits<int>::max()) return E_OUTOFMEMORY;
        Char pattern[] = {Char('%'), Char('*'), Char('.'), Char('*'), Char('f'), Char(0)};
        out = platform::format(pattern, static_cast<int>(width), static_cast<int>(digits), c.arg->real).size() + 2;
    } else {
        std::size_t length;
        if (c.wide_text) length = c.arg->wide ? platform::wide_length(c.arg->wide) : 6;
        else length = c.arg->narrow ? std::strlen(c.arg->narrow) : 6;
        if (c.precision >= 0) length = std::min(length, precision);
        // UTF-8 text read into a wide form never takes more units than it has bytes.
        out = width + length * (c.wide_text ? form<Char>::wide_text_factor : 1);
    }
    return out > form<Char>::limit ? E_OUTOFMEMORY : S_OK;
}

// The conversion rebuilt for the platform's formatter with an explicit width and precision
// and the length that matches the value passed.
template <class Char>
std::basic_string<Char> platform_spec(const conversion& c, const char* length) {
    std::string s = "%" + c.flags;
    if (c.width >= 0) s += std::to_string(c.width);
    if (c.precision >= 0)
        s.append(1, '.').append(std::to_string(c.precision));  // not "." + ...: a false GCC 12 -Wrestrict
    s += length;
    s += c.type;
    return std::basic_string<Char>(s.begin(), s.end());
}

template <class Char>
std::basic_string<Char> convert(const conversion& c) {
    const format_argument& a = *c.arg;
    const bool as_short = c.len == conversion::length::h;
    if (c.type == 'd' || c.type == 'i') {
        const long long v = as_short ? static_cast<short>(a.integer) : a.integer;
        return platform::format(platform_spec<Char>(c, "ll").c_str(), v);
    }
    if (is_integer_conversion(c.type)) {
        // An unsigned reading of the value at the size it was given (or 16 bits for h).
        const unsigned bytes = as_short ? 2 : a.size;
        unsigned long long v = static_cast<unsigned long long>(a.integer);
        if (bytes < 8) v &= (1ull << (8 * bytes)) - 1;
        return platform::format(platform_spec<Char>(c, "ll").c_str(), v);
    }
    if (c.type == 'c') return platform::format(platform_spec<Char>(c, "").c_str(), static_cast<int>(a.integer));
    if (c.type == 'p') return platform::format(platform_spec<Char>(c, "").c_str(), a.pointer);
    if (is_real_conversion(c.type)) return platform::format(platform_spec<Char>(c, "").c_str(), a.real);
    if (c.wide_text) return platform::format(platform_spec<Char>(c, "l").c_str(), a.wide);
    return platform::format(platform_spec<Char>(c, "h").c_str(), a.narrow);
}

template <class Char>
HRESULT format_into(typename form<Char>::string& target, const Char* format,
                    std::span<const format_argument> args) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, format);
    try {
        std::vector<piece> pieces;
        RETURN_IF_FAILED(parse(format, args, pieces));

        std::size_t total = 0;
        for (const piece& p : pieces) {
            std::size_t n = p.literal_size;
            if (p.is_conversion) RETURN_IF_FAILED(measure<Char>(p.conv, n));
            total += n;
            RETURN_HR_IF(E_OUTOFMEMORY, total > form<Char>::limit);
        }

        typename form<Char>::string out;
        out.reserve(total);
        for (const piece& p : pieces) {
            if (!p.is_conversion) {
                out.append(format + p.literal_begin, p.literal_size);
                continue;
            }
            const auto text = convert<Char>(p.conv);
            // The measure is an upper bound; text beyond it would mean the measure is wrong.
            RETURN_HR_IF(E_UNEXPECTED, out.size() + text.size() > total);
            out += text;
        }
        target.swap(out);
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace

HRESULT FormatTextArgs(platform::unique_bstr& target, const char16_t* format,
                       std::span<const format_argument> args) noexcept {
    std::u16string text;
    RETURN_IF_FAILED(format_into<char16_t>(text, format, args));
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, b);
    target.reset(b);
    return S_OK;
}

HRESULT FormatTextArgs(std::string& target, const char* format, std::span<const format_argument> args) noexcept {
    return format_into<char>(target, format, args);
}

}  // namespace acquiremode
