/*
 * Turns COM VARIANT values into one-line text and JSON, builds VARIANTs from the words a person
 * typed, compares two values, and picks out numbers that can be plotted. Every public entry first
 * strips one level of by-reference through plain. Arrays are walked with array_view and
 * for_each_element, recursing on each element; scalars go through per-type switches. Conversions
 * the switches do not cover fall back on VariantChangeType. value_from_words takes its pattern
 * from the stored value: the type, and for arrays the element type and lower bound.
 */
#include "values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"

namespace acqmode {
namespace {

using platform::unique_variant;

// Returns null for any type outside this list; type_name then prints the number, and
// value_from_words treats the type as not convertible.
const char* base_type_name(VARTYPE base) {
    switch (base) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I2: return "I2";
    case VT_I4: return "I4";
    case VT_R4: return "R4";
    case VT_R8: return "R8";
    case VT_CY: return "CY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "DISPATCH";
    case VT_ERROR: return "ERROR";
    case VT_BOOL: return "BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "UNKNOWN";
    case VT_DECIMAL: return "DECIMAL";
    case VT_I1: return "I1";
    case VT_UI1: return "UI1";
    case VT_UI2: return "UI2";
    case VT_UI4: return "UI4";
    case VT_I8: return "I8";
    case VT_UI8: return "UI8";
    case VT_INT: return "INT";
    case VT_UINT: return "UINT";
    default: return nullptr;
    }
}

// Booleans and dates count as numbers here, so values_match compares them with the tolerance;
// plot_number excludes them on its own.
bool is_number_type(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
    case VT_BOOL:
    case VT_DATE: return true;
    default: return false;
    }
}

// The value a by-reference variant points at, so callers see plain values only.
const VARIANT& plain(const VARIANT& v, unique_variant& holder) {
    // A value that is not a reference is returned as is, and holder stays empty.
    if (!(v.vt & VT_BYREF)) return v;
    // If the copy fails, the by-reference variant itself is returned.
    if (FAILED(VariantCopyInd(&holder, &v))) return v;
    // The result refers into holder, so it is valid only while the caller's holder lives.
    return holder;
}

// A borrowed view of an array variant: sa is not owned, base is the element type without flags,
// and count is the product of all dimension lengths.
struct array_view {
    SAFEARRAY* sa = nullptr;
    VARTYPE base = VT_EMPTY;
    std::vector<std::pair<LONG, ULONG>> bounds;  // first dimension first
    std::size_t count = 0;
};

array_view view_array(const VARIANT& v) {
    array_view a;
    a.sa = v.parray;
    a.base = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    if (!a.sa) return a;
    UINT dims = SafeArrayGetDim(a.sa);
    // Zero dimensions give a count of 0; otherwise count starts at 1 and is multiplied by each
    // length, so 2 by 3 gives 6.
    a.count = dims ? 1 : 0;
    for (UINT d = 1; d <= dims; ++d) {
        // These defaults make a failed bound query count as an empty dimension (upper -1 below
        // lower 0).
        LONG lower = 0, upper = -1;
        (void)SafeArrayGetLBound(a.sa, d, &lower);
        (void)SafeArrayGetUBound(a.sa, d, &upper);
        // Inverted bounds give length 0, which makes the whole count 0.
        ULONG n = upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
        a.bounds.emplace_back(lower, n);
        a.count *= n;
    }
    return a;
}

// Calls fn with each element of the array as a VARIANT, in storage order.
template <class Fn>
void for_each_element(const array_view& a, Fn&& fn) {
    if (!a.sa || a.count == 0) return;
    void* data = nullptr;
    // The data stays locked until SafeArrayUnaccessData at the end, so fn runs while the array is
    // locked.
    if (FAILED(SafeArrayAccessData(a.sa, &data))) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    UINT size = SafeArrayGetElemsize(a.sa);
    for (std::size_t i = 0; i < a.count; ++i) {
        const unsigned char* p = bytes + i * size;
        // VARIANT arrays hand out their stored elements directly.
        if (a.base == VT_VARIANT) {
            fn(*reinterpret_cast<const VARIANT*>(p));
            continue;
        }
        VARIANT e;
        VariantInit(&e);
        e.vt = a.base;
        // Other element types are copied into the value union, up to 8 bytes, with vt set to the
        // element type; a BSTR element copies only the pointer, so e borrows the array's string.
        std::memcpy(&e.llVal, p, std::min<std::size_t>(size, sizeof e.llVal));
        // A DECIMAL is 16 bytes and overlaps vt, so it is copied over the whole VARIANT and vt is
        // set again afterwards.
        if (a.base == VT_DECIMAL) {
            std::memcpy(&e.decVal, p, sizeof(DECIMAL));
            e.vt = VT_DECIMAL;
        }
        // A callback that keeps an element must copy it, as values_match does.
        fn(static_cast<const VARIANT&>(e));  // a view: nothing to clear
    }
    (void)SafeArrayUnaccessData(a.sa);
}

bool to_double(const VARIANT& v, double& out) {
    unique_variant r;
    // Uses the platform's conversion with default flags; the result holder clears itself.
    if (FAILED(VariantChangeType(&r, &v, 0, VT_R8))) return false;
    out = r.dblVal;
    return true;
}

std::string platform_text(const VARIANT& v) {
    unique_variant r;
    // "?" marks a value the platform cannot turn into text.
    if (FAILED(VariantChangeType(&r, &v, 0, VT_BSTR))) return "?";
    return utf8(r.bstrVal);
}

std::string quoted(std::u16string_view s) {
    std::string out = "\"";
    // Escaping works on UTF-8 bytes: a quote or backslash gets a backslash, and bytes below 0x20
    // become \xNN, so a tab becomes \x09. Bytes of multibyte characters are 0x80 or above and pass
    // through unchanged.
    for (char c : utf8(s)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string currency_text(LONGLONG scaled) {
    bool negative = scaled < 0;
    // Subtracting from 0ull gives the magnitude even for the most negative 64-bit value, which has
    // no positive signed counterpart.
    unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(scaled) : static_cast<unsigned long long>(scaled);
    // Currency is scaled by 10000: 123450 gives 12 and a fraction of 3450, printed as 12.345 once
    // trailing zeros are cut; 120000 prints as just 12.
    std::string text = fmt::format("{}{}", negative ? "-" : "", magnitude / 10000);
    if (unsigned long long fraction = magnitude % 10000) {
        std::string digits = fmt::format("{:04}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

std::string scalar_text(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return "(empty)";
    case VT_NULL: return "null";
    case VT_BSTR: return v.bstrVal ? quoted(platform::bstr_view(v.bstrVal)) : "null";
    // Any nonzero boolean counts as True.
    case VT_BOOL: return v.boolVal ? "True" : "False";
    case VT_R4: return fmt::format("{}", v.fltVal);
    case VT_R8: return fmt::format("{}", v.dblVal);
    case VT_CY: return currency_text(v.cyVal.int64);
    // The code is shown as its unsigned 32-bit hex form.
    case VT_ERROR: return fmt::format("error 0x{:08X}", static_cast<std::uint32_t>(v.scode));
    case VT_DISPATCH:
    case VT_UNKNOWN: return v.punkVal ? "(object)" : "(no object)";
    case VT_I1: return fmt::format("{}", static_cast<int>(v.cVal));
    case VT_UI1: return fmt::format("{}", static_cast<unsigned>(v.bVal));
    case VT_I2: return fmt::format("{}", v.iVal);
    case VT_UI2: return fmt::format("{}", v.uiVal);
    case VT_I4: return fmt::format("{}", v.lVal);
    case VT_UI4: return fmt::format("{}", v.ulVal);
    case VT_INT: return fmt::format("{}", v.intVal);
    case VT_UINT: return fmt::format("{}", v.uintVal);
    case VT_I8: return fmt::format("{}", v.llVal);
    case VT_UI8: return fmt::format("{}", v.ullVal);
    default: return platform_text(v);  // DATE, DECIMAL
    }
}

nlohmann::ordered_json scalar_json(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return nullptr;
    case VT_BSTR: return v.bstrVal ? nlohmann::ordered_json(utf8(v.bstrVal)) : nlohmann::ordered_json(nullptr);
    case VT_BOOL: return v.boolVal != 0;
    case VT_R4: return static_cast<double>(v.fltVal);
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;  // days since 30 December 1899, the type's own unit
    // Currency becomes a double, so 123450 gives 12.345; very large amounts may round.
    case VT_CY: return static_cast<double>(v.cyVal.int64) / 10000.0;
    // A negative code becomes its unsigned 32-bit value, so the JSON number is never negative.
    case VT_ERROR: return static_cast<std::int64_t>(static_cast<std::uint32_t>(v.scode));
    case VT_I1: return static_cast<int>(v.cVal);
    case VT_UI1: return static_cast<unsigned>(v.bVal);
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal;
    case VT_DECIMAL: {
        double d = 0;
        // A DECIMAL that does not convert to a double becomes null.
        return to_double(v, d) ? nlohmann::ordered_json(d) : nlohmann::ordered_json(nullptr);
    }
    default: return nullptr;  // objects have no JSON form
    }
}

}  // namespace

std::string type_name(VARTYPE vt) {
    std::string prefix;
    // The flags come first, BYREF before ARRAY, so VT_ARRAY|VT_I4 gives "ARRAY|I4"; an unnamed
    // base type prints as its number.
    if (vt & VT_BYREF) prefix += "BYREF|";
    if (vt & VT_ARRAY) prefix += "ARRAY|";
    const char* base = base_type_name(static_cast<VARTYPE>(vt & VT_TYPEMASK));
    return prefix + (base ? std::string(base) : fmt::format("{}", vt & VT_TYPEMASK));
}

std::string value_text(const VARIANT& value) {
    unique_variant holder;
    const VARIANT& v = plain(value, holder);
    if (!(v.vt & VT_ARRAY)) return scalar_text(v);
    array_view a = view_array(v);
    // An array variant without a SAFEARRAY prints as null.
    if (!a.sa) return "null";
    std::string out = "[";
    bool first = true;
    for_each_element(a, [&](const VARIANT& e) {
        out += first ? "" : ", ";
        first = false;
        // The recursion prints VARIANT elements that are themselves arrays as nested brackets.
        out += value_text(e);
    });
    out += "]";
    // Bounds are shown for anything other than one dimension starting at 0: a vector with lower
    // bound 1 and 3 items adds "bounds (1 to 3)".
    bool plain_shape = a.bounds.size() == 1 && a.bounds[0].first == 0;
    if (!plain_shape) {
        std::string shape;
        for (auto [lower, count] : a.bounds)
            shape += fmt::format("{}({} to {})", shape.empty() ? "" : ", ", lower,
                                 static_cast<long long>(lower) + count - 1);
        out += " bounds " + shape;
    }
    return out;
}

nlohmann::ordered_json value_json(const VARIANT& value) {
    unique_variant holder;
    const VARIANT& v = plain(value, holder);
    if (!(v.vt & VT_ARRAY)) return scalar_json(v);
    array_view a = view_array(v);
    if (!a.sa) return nullptr;
    nlohmann::ordered_json bounds = nlohmann::ordered_json::array(), items = nlohmann::ordered_json::array();
    // Each dimension becomes [lower, count], first dimension first, while items stay flat in
    // storage order.
    for (auto [lower, count] : a.bounds) bounds.push_back({lower, count});
    for_each_element(a, [&](const VARIANT& e) { items.push_back(value_json(e)); });
    return {{"bounds", bounds}, {"items", items}};
}

namespace {

// Whether `number`, converted from the text `word`, is the whole number the text writes: false
// only for a whole-number text of more digits than the floating-point type holds exactly
// ("18446744073709551615" as an R8 would be 18446744073709551616).
bool holds_whole_number(const std::string& word, double number) {
    std::string_view digits = word;
    const bool negative = !digits.empty() && digits.front() == '-';
    // The sign is dropped from the digits but kept in negative.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;  // not a whole-number text: the usual rounding of a decimal fraction applies
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // The held value printed with no fraction: "9007199254740993" is held as 9007199254740992, so
    // the comparison fails.
    const std::string held = fmt::format("{:.0f}", std::fabs(number));
    // The sign must agree as well, except for zero, so both "-0" and "0" pass.
    return held == digits && (negative == std::signbit(number) || held == "0");
}

}  // namespace

void value_from_words(const std::vector<std::string>& words, const VARIANT& like_value, VARIANT* out,
                      std::string_view what, bool exact) {
    unique_variant holder;
    const VARIANT& like = plain(like_value, holder);
    // Converts one word to type `to` in dest. must makes any failure fatal, and exact makes every
    // conversion must. A word that is not converted is stored as a BSTR.
    auto convert = [what, exact](const std::string& word, VARTYPE to, VARIANT* dest, bool must) {
        must = must || exact;
        unique_variant text;
        text.vt = VT_BSTR;
        text.bstrVal = bstr(word).release();
        // Empty, null, text, variant and object types, and any type base_type_name does not name,
        // are never converted, so the word stays text.
        bool convertible = to != VT_EMPTY && to != VT_NULL && to != VT_BSTR && to != VT_VARIANT && to != VT_DISPATCH &&
                           to != VT_UNKNOWN && base_type_name(to) != nullptr;
        if (convertible && SUCCEEDED(VariantChangeType(dest, &text, 0, to))) {
            // Only real-number results are checked further; every other converted type returns at
            // once.
            if (dest->vt != VT_R8 && dest->vt != VT_R4) return;
            const double held = dest->vt == VT_R8 ? dest->dblVal : dest->fltVal;
            // Under exact, an infinite or NaN result is refused.
            if (exact && !std::isfinite(held))
                throw failure(fmt::format("{}: '{}' is not a finite number", what, word));
            // Fractions, and whole numbers the real holds exactly, are kept as converted.
            if (holds_whole_number(word, held)) return;
            if (must)
                throw failure(fmt::format("{}: '{}' cannot be held exactly by a value of type {} (it would be {:.0f})",
                                          what, word, type_name(to), held));
            // Where a text may go, the whole number goes as typed (a 64-bit set point's put takes it).
            VariantClear(dest);
        } else if (must && convertible) {
            // Reached only when a convertible type fails to convert and the conversion is
            // required; without must, the word falls through to text.
            throw failure(fmt::format("{}: '{}' is not a value of type {}", what, word, type_name(to)));
        }
        // Reached for types that are not converted, for optional conversions that failed, and for
        // whole numbers too long for the real: the word goes in as a BSTR.
        platform::throw_if_failed(VariantCopy(dest, &text));
    };
    VariantInit(out);
    // One word with a non-array pattern gives a single value of the pattern's type, converted
    // leniently unless exact.
    if (words.size() == 1 && !(like.vt & VT_ARRAY)) {
        convert(words[0], like.vt, out, false);
        return;
    }
    // A single value is not silently turned into an array of the words.
    if (like.vt != VT_EMPTY && !(like.vt & VT_ARRAY))
        throw failure(fmt::format("{}: holds one value of type {}, not {}", what, type_name(like.vt), words.size()));
    // An array: the stored array's element type and lower bound when it has one dimension.
    VARTYPE base = VT_VARIANT;
    // Without an array pattern, for example an empty value, the new array holds VARIANTs from
    // index 0; an array pattern supplies its element type and, when it has one dimension, its
    // lower bound.
    LONG lower = 0;
    if (like.vt & VT_ARRAY) {
        array_view a = view_array(like);
        base = a.base;
        if (a.bounds.size() == 1) lower = a.bounds[0].first;
    }
    // A one-dimensional array with exactly one element per word.
    SAFEARRAY* sa = SafeArrayCreateVector(base, lower, static_cast<ULONG>(words.size()));
    if (!sa) throw failure(fmt::format("{}: cannot make an array of {}", what, type_name(base)));
    out->vt = static_cast<VARTYPE>(VT_ARRAY | base);
    // out holds the array before its elements are filled, so a failure partway through leaves a
    // partly filled array in out.
    out->parray = sa;
    for (std::size_t i = 0; i < words.size(); ++i) {
        LONG index = lower + static_cast<LONG>(i);
        unique_variant element;
        // Every element must convert; in a VARIANT array the target is VT_EMPTY, which is never
        // converted, so each word goes in as text.
        convert(words[i], base == VT_VARIANT ? static_cast<VARTYPE>(VT_EMPTY) : base, &element, true);
        HRESULT hr = S_OK;
        // SafeArrayPutElement takes a VARIANT pointer for VARIANT arrays, the BSTR itself for BSTR
        // arrays, and otherwise a pointer to the start of the value union, which serves every
        // scalar type.
        if (base == VT_VARIANT) hr = SafeArrayPutElement(sa, &index, &element);
        else if (base == VT_BSTR) hr = SafeArrayPutElement(sa, &index, element.bstrVal);
        else hr = SafeArrayPutElement(sa, &index, &element.llVal);
        if (FAILED(hr))
            throw failure(fmt::format("{}: cannot store '{}' in an array: {}", what, words[i], code_text(hr)));
    }
}

void print_json(const nlohmann::ordered_json& document) {
    // Indented by two spaces; invalid UTF-8 in strings is replaced rather than raising an
    // exception.
    std::printf("%s\n", document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

bool values_match(const VARIANT& stored_value, const VARIANT& current_value, double tolerance) {
    unique_variant h1, h2;
    const VARIANT& a = plain(stored_value, h1);
    const VARIANT& b = plain(current_value, h2);
    // An array matches only another array.
    if ((a.vt & VT_ARRAY) || (b.vt & VT_ARRAY)) {
        if (!(a.vt & VT_ARRAY) || !(b.vt & VT_ARRAY)) return false;
        array_view x = view_array(a), y = view_array(b);
        // Two arrays without data match each other; an array without data never matches one with
        // data.
        if (!x.sa || !y.sa) return !x.sa && !y.sa;
        if (x.bounds.size() != y.bounds.size()) return false;
        // The dimension lengths must agree, but lower bounds may differ, so 0..2 matches 1..3.
        for (std::size_t d = 0; d < x.bounds.size(); ++d)
            if (x.bounds[d].second != y.bounds[d].second) return false;
        // The elements of x are copied out so that the walk over y can pair them with y's elements
        // by index.
        std::vector<unique_variant> copies(x.count);
        std::size_t i = 0;
        for_each_element(x, [&](const VARIANT& e) { (void)VariantCopy(&copies[i++], &e); });
        bool same = true;
        i = 0;
        for_each_element(y, [&](const VARIANT& e) { same = same && values_match(copies[i++], e, tolerance); });
        return same;
    }
    bool a_empty = a.vt == VT_EMPTY || a.vt == VT_NULL, b_empty = b.vt == VT_EMPTY || b.vt == VT_NULL;
    // Empty and null match each other and nothing else.
    if (a_empty || b_empty) return a_empty && b_empty;
    // When either side is a number and both convert to doubles, the relative tolerance decides:
    // 100 against 100.5 with 0.01 differ by 0.5, which is within 0.01 × 100.5 = 1.005, so they
    // match. If either side fails to convert, the checks below run instead.
    if (is_number_type(a.vt) || is_number_type(b.vt)) {
        double x = 0, y = 0;
        if (to_double(a, x) && to_double(b, y)) {
            if (x == y) return true;
            return std::fabs(x - y) <= tolerance * std::max(std::fabs(x), std::fabs(y));
        }
    }
    if (a.vt == VT_BSTR && b.vt == VT_BSTR) return platform::bstr_view(a.bstrVal) == platform::bstr_view(b.bstrVal);
    // Objects match only when they are the same interface pointer.
    if ((a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN) && a.vt == b.vt) return a.punkVal == b.punkVal;
    // All remaining pairs, including mixed types, are compared by their platform text.
    return platform_text(a) == platform_text(b);
}

std::optional<double> plot_number(const VARIANT& value) {
    unique_variant holder;
    const VARIANT& v = plain(value, holder);
    // Booleans and dates count as numbers for matching but not for plotting; text and arrays
    // already fail is_number_type.
    if (!is_number_type(v.vt) || v.vt == VT_BOOL || v.vt == VT_DATE) return std::nullopt;
    double out = 0;
    if (!to_double(v, out)) return std::nullopt;
    return out;
}

}  // namespace acqmode
