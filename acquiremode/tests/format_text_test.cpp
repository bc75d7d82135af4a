// FormatText, wide and 8-bit: exact output for every kind of conversion (string objects
// through the m and b modifiers, typed integers at their own size, widths and precisions
// from arguments, the longest floating-point forms that the measure must hold), and the
// refusals: a conversion that does not fit its argument, missing or left-over arguments,
// unknown conversions and outputs too long for the target, with the target left as it was.
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "settings/format_text.h"

namespace {

using acquiremode::FormatText;
using platform::unique_bstr;

// One table row: run calls FormatText on the target it is handed and returns its HRESULT, and
// expected is the whole text the target must hold afterwards.
struct WideCase {
    const char* name;
    std::function<HRESULT(unique_bstr&)> run;
    HRESULT expected_hr;
    std::u16string expected;
};

// Copies each byte into one char16_t, which is only right for ASCII; the digits, signs, points and
// letters that c_format prints for these numbers are all ASCII.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// What the C library prints for a double, as the reference for the long forms.
std::string c_format(const char* format, double x) {
    // 2048 bytes is more than the longest %f of a double needs: -1.7976931348623157e308 prints 309
    // integer digits, plus the sign, the point and six decimals, which is 317 characters.
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format, x);
    return buffer;
}

TEST(FormatText, WideConversionsGiveTheExactText) {
    // object holds "Gain3"; null_object holds no string at all, and %ms prints that as "(null)",
    // just as %ls prints a null pointer.
    const unique_bstr object(std::u16string_view(u"Gain3"));
    const unique_bstr null_object;
    const double inf = std::numeric_limits<double>::infinity();
    // Worked values: %hd of 70000 keeps 16 bits, so 70000 - 65536 = 4464. short(-1) under %u is
    // read at its own 16-bit size and gives 65535. A negative width from an argument (-4)
    // left-justifies, and a negative precision (-1) means none, so "xyz" is printed whole.
    const WideCase cases[] = {
        {"macro line", [](auto& t) { return FormatText(t, u"\t%ls = %ls\r", u"Camera.Gain", u"5"); }, S_OK,
         u"\tCamera.Gain = 5\r"},
        {"string object with m and b",
         [&](auto& t) { return FormatText(t, u"\tDim %ms(|%bs|%mS", object, object, object); }, S_OK,
         u"\tDim Gain3(|Gain3|Gain3"},
        {"null object and null text",
         [&](auto& t) { return FormatText(t, u"%ms|%ls%d", null_object, static_cast<const char16_t*>(nullptr), 3); },
         S_OK, u"(null)|(null)3"},
        {"8-bit text in the wide form", [](auto& t) { return FormatText(t, u"%S|%hs", "abc", "de"); }, S_OK, u"abc|de"},
        {"width, flags, precision",
         [](auto& t) { return FormatText(t, u"[%5d|%-5d|%05d|%+d|%.3d|% d]", 42, 42, 42, 42, 7, 9); }, S_OK,
         u"[   42|42   |00042|+42|007| 9]"},
        {"width and precision from arguments",
         [](auto& t) { return FormatText(t, u"[%*d|%*d|%.*ls|%.*ls]", 4, 7, -4, 7, 2, u"abcdef", -1, u"xyz"); }, S_OK,
         u"[   7|7   |ab|xyz]"},
        {"integers at their own size",
         [](auto& t) { return FormatText(t, u"%x|%x|%u|%d", LONG(-1), -1LL, short(-1), LLONG_MIN); }, S_OK,
         u"ffffffff|ffffffffffffffff|65535|-9223372036854775808"},
        {"h takes 16 bits", [](auto& t) { return FormatText(t, u"%hd|%hu|%ld|%I64d", 70000, -1, 5, 6LL); }, S_OK,
         u"4464|65535|5|6"},
        {"octal and hex with prefix", [](auto& t) { return FormatText(t, u"%#o|%#X|%o", 8, 255, ULLONG_MAX); }, S_OK,
         u"010|0XFF|1777777777777777777777"},
        {"character and percent", [](auto& t) { return FormatText(t, u"%c%c 100%%", u'\u00e9', u'x'); }, S_OK,
         u"\u00e9x 100%"},
        {"reals", [](auto& t) { return FormatText(t, u"%.3f|%e|%g|%G", 3.14159, 12345.678, 0.0001, 1e-10); }, S_OK,
         u"3.142|1.234568e+04|0.0001|1E-10"},
        {"infinity with a sign", [&](auto& t) { return FormatText(t, u"%+f|%+e|%+g", inf, inf, -inf); }, S_OK,
         u"+inf|+inf|-inf"},
        {"the longest fixed form", [](auto& t) { return FormatText(t, u"%f", -1.7976931348623157e308); }, S_OK,
         widen(c_format("%f", -1.7976931348623157e308))},
        {"the longest exponent form", [](auto& t) { return FormatText(t, u"%#.0e|%.17e", 5e-324, -1e-308); }, S_OK,
         widen(c_format("%#.0e", 5e-324) + "|" + c_format("%.17e", -1e-308))},
        {"no conversion at all", [](auto& t) { return FormatText(t, u"plain text"); }, S_OK, u"plain text"},
        {"empty format", [](auto& t) { return FormatText(t, u""); }, S_OK, u""},
    };
    // Every case starts from "before", so a successful call is seen to replace the earlier text
    // rather than add to it.
    for (const WideCase& c : cases) {
        unique_bstr text(std::u16string_view(u"before"));
        EXPECT_EQ(c.run(text), c.expected_hr) << c.name;
        EXPECT_EQ(text.view(), c.expected) << c.name;
        // Even the empty format must leave an allocated empty string, not a null one.
        EXPECT_TRUE(text) << c.name << ": an empty result is an empty string, not a null one";
    }
}

// The expected text field is not used here; every refusal is checked against the untouched
// "before". INT_MIN as a width has no positive int counterpart, and it is refused as out of
// memory, like the huge widths and precisions.
TEST(FormatText, RefusalsLeaveTheTargetAsItWas) {
    const WideCase cases[] = {
        {"number for text", [](auto& t) { return FormatText(t, u"%ls", 5); }, E_INVALIDARG, u""},
        {"text for number", [](auto& t) { return FormatText(t, u"%d", u"5"); }, E_INVALIDARG, u""},
        {"8-bit text for wide text", [](auto& t) { return FormatText(t, u"%ms", "abc"); }, E_INVALIDARG, u""},
        {"integer for real", [](auto& t) { return FormatText(t, u"%f", 5); }, E_INVALIDARG, u""},
        {"real for integer", [](auto& t) { return FormatText(t, u"%d", 5.0); }, E_INVALIDARG, u""},
        {"missing argument", [](auto& t) { return FormatText(t, u"%d and %d", 1); }, E_INVALIDARG, u""},
        {"left-over argument", [](auto& t) { return FormatText(t, u"%d", 1, 2); }, E_INVALIDARG, u""},
        {"real as width", [](auto& t) { return FormatText(t, u"%*d", 2.0, 1); }, E_INVALIDARG, u""},
        {"unknown conversion", [](auto& t) { return FormatText(t, u"%q", 1); }, E_INVALIDARG, u""},
        {"m before a number", [](auto& t) { return FormatText(t, u"%md", 1); }, E_INVALIDARG, u""},
        {"ll before text", [](auto& t) { return FormatText(t, u"%lls", u"x"); }, E_INVALIDARG, u""},
        {"dangling percent", [](auto& t) { return FormatText(t, u"50%"); }, E_INVALIDARG, u""},
        {"null format", [](auto& t) { return FormatText(t, static_cast<const char16_t*>(nullptr)); }, E_POINTER, u""},
        {"width beyond any string", [](auto& t) { return FormatText(t, u"%2000000000d", 1); }, E_OUTOFMEMORY, u""},
        {"lowest width from an argument", [](auto& t) { return FormatText(t, u"%*d", INT_MIN, 1); }, E_OUTOFMEMORY,
         u""},
        {"precision beyond any string", [](auto& t) { return FormatText(t, u"%.*f", INT_MAX, 1.0); }, E_OUTOFMEMORY,
         u""},
        {"widths adding up beyond any string", [](auto& t) { return FormatText(t, u"%600000000d%600000000d", 1, 2); },
         E_OUTOFMEMORY, u""},
    };
    // Only the HRESULT differs between these cases; the target text must still be "before".
    for (const WideCase& c : cases) {
        unique_bstr text(std::u16string_view(u"before"));
        EXPECT_EQ(c.run(text), c.expected_hr) << c.name;
        EXPECT_EQ(text.view(), u"before") << c.name;
    }
}

// In the 8-bit form, wide text and string objects come out as UTF-8, while 8-bit text and literal
// bytes in the format are copied unchanged.
TEST(FormatText, EightBitTwin) {
    struct Case {
        const char* name;
        std::function<HRESULT(std::string&)> run;
        HRESULT expected_hr;
        std::string expected;
    };
    // "Grüße" is 5 characters but 7 UTF-8 bytes. Under %-9bs it gets 4 spaces of padding, so the
    // width counts characters: 5 + 4 = 9, not 7 + 4.
    const unique_bstr object(std::u16string_view(u"Gr\u00fc\u00dfe"));
    const Case cases[] = {
        {"stream name", [](auto& t) { return FormatText(t, "Object%d", 7); }, S_OK, "Object7"},
        {"wide text as UTF-8", [](auto& t) { return FormatText(t, "%ls|%S", u"\u00e9t\u00e9", u"\u20ac"); }, S_OK,
         "\xc3\xa9t\xc3\xa9|\xe2\x82\xac"},
        {"string object", [&](auto& t) { return FormatText(t, "<%ms><%-9bs>", object, object); }, S_OK,
         "<Gr\xc3\xbc\xc3\x9f"
         "e><Gr\xc3\xbc\xc3\x9f"
         "e    >"},
        {"8-bit text", [](auto& t) { return FormatText(t, "%s|%hs|%.2s", "abc", "de", "xyz"); }, S_OK, "abc|de|xy"},
        {"literal UTF-8 kept byte for byte", [](auto& t) { return FormatText(t, "\xc3\xa9=%d \xe2\x82\xac", 1); }, S_OK,
         "\xc3\xa9=1 \xe2\x82\xac"},
        {"wide text where 8-bit is wanted", [](auto& t) { return FormatText(t, "%s", u"x"); }, E_INVALIDARG, "before"},
        {"width beyond any string", [](auto& t) { return FormatText(t, "%*d", INT_MAX, 1); }, E_OUTOFMEMORY, "before"},
    };
    // Unlike the wide tables, each row's expected text here already includes "before" for the
    // refused calls.
    for (const Case& c : cases) {
        std::string text = "before";
        EXPECT_EQ(c.run(text), c.expected_hr) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

}  // namespace
