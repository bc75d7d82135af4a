#include "platform/strings.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>
#include <type_traits>

#include "platform/format_conversion.h"

namespace platform {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// The simple case mapping comes from the C library's UTF-8 locale tables.
locale_t unicode_locale() noexcept {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return loc;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i + len > s.size()) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        append_utf16(out, cp);
        i += len;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

char16_t to_upper(char16_t c) noexcept {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (c >= 0xD800 && c < 0xE000) return c;
    wint_t u = towupper_l(static_cast<wint_t>(c), unicode_locale());
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t to_lower(char16_t c) noexcept {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    if (c >= 0xD800 && c < 0xE000) return c;
    wint_t u = towlower_l(static_cast<wint_t>(c), unicode_locale());
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

int compare_nocase(std::u16string_view a, std::u16string_view b) noexcept {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = to_upper(a[i]), y = to_upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string upper(std::u16string_view s) {
    std::u16string r(s);
    for (auto& c : r) c = to_upper(c);
    return r;
}

std::size_t wide_length(const char16_t* s) noexcept {
    if (!s) return 0;
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

namespace {

template <class Char>
long long read_digits(const Char*& p) {
    long long n = 0;
    for (; *p >= Char('0') && *p <= Char('9'); ++p)
        n = std::min(n * 10 + (*p - Char('0')), format_conversion::too_large);
    return n;
}

template <class Char>
format_conversion read_conversion(const Char* at) {
    format_conversion written;
    const Char* p = at + 1;
    while (*p == Char('-') || *p == Char('+') || *p == Char(' ') || *p == Char('#') || *p == Char('0'))
        written.flags += static_cast<char>(*p++);
    if (*p == Char('*')) {
        written.width = format_conversion::star;
        ++p;
    } else if (*p >= Char('0') && *p <= Char('9')) {
        written.width = read_digits(p);
    }
    if (*p == Char('.')) {
        ++p;
        if (*p == Char('*')) {
            written.precision = format_conversion::star;
            ++p;
        } else {
            written.precision = read_digits(p);
        }
    }
    if (*p == Char('h')) {
        written.length = format_length::h;
        ++p;
    } else if (*p == Char('l')) {
        ++p;
        written.length = format_length::l;
        if (*p == Char('l')) {
            written.length = format_length::ll;
            ++p;
        }
    } else if (*p == Char('I') && p[1] == Char('6') && p[2] == Char('4')) {
        written.length = format_length::ll;
        p += 3;
    } else if (*p == Char('m') || *p == Char('b')) {
        written.length = format_length::string_object;
        ++p;
    }
    if (!*p) {
        written.ended = true;
    } else {
        const auto unit = static_cast<std::make_unsigned_t<Char>>(*p++);
        written.type = unit < 0x80 ? static_cast<char>(unit) : 0;
    }
    written.size = static_cast<std::size_t>(p - at);
    return written;
}

}  // namespace

format_conversion read_format_conversion(const char16_t* at) { return read_conversion(at); }
format_conversion read_format_conversion(const char* at) { return read_conversion(at); }

namespace {

// One formatter for both widths: the format is walked as code units of Char; numbers
// go through the C library with a rebuilt narrow conversion; strings are copied
// with width and precision applied here so that wide arguments stay exact.
template <class Char>
struct writer;
template <>
struct writer<char16_t> {
    std::u16string out;
    void text(std::u16string_view s) { out += s; }
    void narrow(std::string_view s) { out += utf8_to_utf16(s); }
    void ch(char16_t c) { out += c; }
};
template <>
struct writer<char> {
    std::string out;
    void text(std::u16string_view s) { out += utf16_to_utf8(s); }
    void narrow(std::string_view s) { out += s; }
    void ch(char16_t c) { out += utf16_to_utf8(std::u16string_view(&c, 1)); }
};

template <class Char>
auto vformat_impl(const Char* fmt, va_list ap) {
    writer<Char> w;
    if (!fmt) return w.out;
    for (const Char* p = fmt; *p;) {
        if (*p != Char('%')) {
            w.ch(static_cast<char16_t>(*p++));
            continue;
        }
        const Char* start = p;
        if (p[1] == Char('%')) {
            w.ch(u'%');
            p += 2;
            continue;
        }
        const format_conversion written = read_format_conversion(p);
        p += written.size;
        // A dangling '%' prints as written; so does one with the "m" length, which is not this
        // formatter's, up to the "m" (what follows is read afresh).
        if (written.ended || written.length == format_length::string_object) {
            if (!written.ended) --p;
            for (const Char* q = start; q < p; ++q) w.ch(static_cast<char16_t>(*q));
            if (written.ended) break;
            continue;
        }
        std::string conversion = "%" + written.flags;
        bool left = written.flags.find('-') != std::string::npos;
        int width = -1, precision = -1;
        if (written.width == format_conversion::star) {
            width = va_arg(ap, int);
            if (width < 0) {
                left = true;
                conversion += '-';
                width = -width;
            }
        } else if (written.width >= 0) {
            width = static_cast<int>(std::min<long long>(written.width, INT_MAX));
        }
        if (width >= 0) conversion += std::to_string(width);
        if (written.precision == format_conversion::star) precision = va_arg(ap, int);
        else if (written.precision >= 0) precision = static_cast<int>(std::min<long long>(written.precision, INT_MAX));
        if (precision >= 0) conversion += "." + std::to_string(precision);
        enum {
            none,
            h,
            l,
            ll
        } len = written.length == format_length::h    ? h
                : written.length == format_length::l  ? l
                : written.length == format_length::ll ? ll
                                                      : none;
        const Char conv = static_cast<Char>(written.type);
        auto pad = [&](std::size_t n) {
            for (std::size_t i = n; i < static_cast<std::size_t>(width < 0 ? 0 : width); ++i) w.ch(u' ');
        };
        auto put_number = [&](const char* c, auto value) {
            char buf[512];
            std::string s = conversion + c;
            int n = std::snprintf(buf, sizeof buf, s.c_str(), value);
            if (n < 0) return;
            if (static_cast<std::size_t>(n) < sizeof buf) {
                w.narrow(std::string_view(buf, n));
            } else {
                std::string big(static_cast<std::size_t>(n) + 1, '\0');
                std::snprintf(big.data(), big.size(), s.c_str(), value);
                big.resize(n);
                w.narrow(big);
            }
        };
        switch (static_cast<char>(conv)) {
        case 'd':
        case 'i':
            if (len == ll) put_number("lld", va_arg(ap, long long));
            else if (len == l) put_number("ld", static_cast<long>(va_arg(ap, int)));
            else if (len == h) put_number("d", static_cast<int>(static_cast<short>(va_arg(ap, int))));
            else put_number("d", va_arg(ap, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            char c[4] = {'l', 'l', static_cast<char>(conv), 0};
            if (len == ll) put_number(c, va_arg(ap, unsigned long long));
            else if (len == h)
                put_number(c + 2, static_cast<unsigned>(static_cast<unsigned short>(va_arg(ap, unsigned))));
            else put_number(c + 2, va_arg(ap, unsigned));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            char c[2] = {static_cast<char>(conv), 0};
            put_number(c, va_arg(ap, double));
            break;
        }
        case 'p': put_number("p", va_arg(ap, void*)); break;
        case 'c':
        case 'C': {
            char16_t c = static_cast<char16_t>(va_arg(ap, int));
            if (!left) pad(1);
            w.ch(c);
            if (left) pad(1);
            break;
        }
        case 's':
        case 'S': {
            // Which width the argument has depends on the formatter's own width.
            bool wide_arg;
            if (len == l) wide_arg = true;
            else if (len == h) wide_arg = false;
            else wide_arg = (conv == Char('s')) == std::is_same_v<Char, char16_t>;
            std::u16string ws;
            std::string ns;
            std::size_t n;
            if (wide_arg) {
                const char16_t* s = va_arg(ap, const char16_t*);
                std::u16string_view v = s ? std::u16string_view(s) : std::u16string_view(u"(null)");
                if (precision >= 0 && static_cast<std::size_t>(precision) < v.size()) v = v.substr(0, precision);
                ws = v;
                n = ws.size();
            } else {
                const char* s = va_arg(ap, const char*);
                std::string_view v = s ? std::string_view(s) : std::string_view("(null)");
                if (precision >= 0 && static_cast<std::size_t>(precision) < v.size()) v = v.substr(0, precision);
                ns = v;
                n = ns.size();
            }
            if (!left) pad(n);
            if (wide_arg) w.text(ws);
            else w.narrow(ns);
            if (left) pad(n);
            break;
        }
        default:
            // Unknown conversion: print it as written, consume nothing.
            for (const Char* q = start; q < p; ++q) w.ch(static_cast<char16_t>(*q));
            break;
        }
    }
    return w.out;
}

}  // namespace

std::u16string vformat(const char16_t* fmt, va_list args) { return vformat_impl(fmt, args); }
std::string vformat(const char* fmt, va_list args) { return vformat_impl(fmt, args); }

std::u16string format(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    auto r = vformat_impl(fmt, ap);
    va_end(ap);
    return r;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    auto r = vformat_impl(fmt, ap);
    va_end(ap);
    return r;
}

}  // namespace platform
