// The reader of macro text: the one quote-aware scanner and what is built on it.
#include "macro_text.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace vsrec::macro {

bool is_blank(char16_t c) noexcept {
    // Only ASCII whitespace counts as a blank.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}
bool is_name_char(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

namespace {
bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }
}  // namespace

std::u16string_view trim(std::u16string_view s) noexcept {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A quote of either kind hides everything up to the same character again. A doubled quote closes
// the quote and reopens it, so it stays hidden. stop is found only at depth 0, and it is tested
// before the parentheses. Searching for ')' in 1, g(2)) therefore skips the inner close at depth 1
// and returns the outer one.
std::size_t find_unquoted(std::u16string_view s, char16_t stop, std::size_t from) noexcept {
    char16_t quote = 0;
    int depth = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == stop && depth == 0) {
            return i;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        }
    }
    return std::u16string_view::npos;
}

// The whole text must be consumed: an optional sign, digits, an optional fraction and an optional
// exponent. 42 gives VT_I4 and 3000000000 gives VT_R8. 1e3 gives VT_R8 1000, because any exponent
// makes the number non-integral. .5 is accepted, while . alone and 1e are rejected.
bool read_number(std::u16string_view s, VARIANT& out) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
    std::size_t digits = 0;
    bool integral = true;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == u'.') {
        integral = false;
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        integral = false;
        ++i;
        if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != s.size()) return false;
    // Narrowing each unit to char is exact here, because only ASCII digits, signs, the point and e
    // remain.
    const std::string ascii(s.begin(), s.end());
    const double d = std::strtod(ascii.c_str(), nullptr);
    // An overflowing value such as 1e400 becomes infinite and is rejected.
    if (!std::isfinite(d)) return false;
    if (integral && d >= -2147483648.0 && d <= 2147483647.0) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(d);
    } else {
        out.vt = VT_R8;
        out.dblVal = d;
    }
    return true;
}

bool read_quoted(std::u16string_view s, std::u16string& out) {
    if (s.size() < 2 || (s.front() != u'"' && s.front() != u'\'') || s.back() != s.front()) return false;
    const char16_t q = s.front();
    out.clear();
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        out += s[i];
        // A doubled quote inside stands for one. In 'it''s', the first quote is kept and the
        // second is skipped, giving it's. The i + 2 bound keeps the closing quote from counting as
        // the second of a pair.
        if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return true;
}

namespace {

// Splits the arguments of a step: numbers and quoted texts separated by commas.
bool read_args(std::u16string_view s, std::vector<platform::unique_variant>& out) {
    s = trim(s);
    if (s.empty()) return true;
    std::size_t start = 0;
    // An empty item fails read_number, so 1,,2 and a trailing comma as in 1, are both rejected.
    while (start <= s.size()) {
        std::size_t comma = find_unquoted(s, u',', start);
        if (comma == std::u16string_view::npos) comma = s.size();
        std::u16string_view item = trim(s.substr(start, comma - start));
        platform::unique_variant v;
        std::u16string text;
        if (read_quoted(item, text)) {
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            // The exception reaches the try of on_path, whose CATCH_RETURN turns it into an
            // HRESULT.
            if (!v.bstrVal) throw std::bad_alloc();
        } else if (!read_number(item, v)) {
            return false;
        }
        out.push_back(std::move(v));
        if (comma >= s.size()) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

// A path is names of letters, digits and _ joined by dots, and each name may take parenthesized
// arguments. Camera.Gain gives two steps, and Lasers(2).Power gives Lasers with argument 2. Blanks
// are allowed only at the ends, so Camera .Gain fails. Steps are appended to out without clearing
// it.
bool parse_path(std::u16string_view s, path& out) {
    s = trim(s);
    std::size_t i = 0;
    while (true) {
        std::size_t begin = i;
        while (i < s.size() && is_name_char(s[i])) ++i;
        if (i == begin) return false;
        step st;
        st.name = std::u16string(s.substr(begin, i - begin));
        if (i < s.size() && s[i] == u'(') {
            const std::size_t close = find_unquoted(s, u')', i + 1);
            if (close == std::u16string_view::npos) return false;
            // () with nothing inside still sets has_args, which enables the item fallbacks in
            // macro_path.
            st.has_args = true;
            out.steps.push_back(std::move(st));
            // The step is pushed first, so its arguments are read straight into their place.
            if (!read_args(s.substr(i + 1, close - i - 1), out.steps.back().args)) return false;
            i = close + 1;
        } else {
            out.steps.push_back(std::move(st));
        }
        if (i == s.size()) return true;
        if (s[i] != u'.') return false;
        ++i;
    }
}

}  // namespace vsrec::macro
