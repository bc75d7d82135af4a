// BSTR layout, UTF conversion, case-insensitive comparison and the printf-style formatters.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/error_text.h"

namespace {

TEST(Bstr, LayoutIsByteLengthPrefixCharactersAndTerminator) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], u'\0');
    EXPECT_TRUE(SysReAllocString(&b, b + 1));  // the source may lie inside the old string
    EXPECT_EQ(platform::bstr_view(b), u"bc");
    EXPECT_TRUE(SysReAllocStringLen(&b, u"xyz", 2));
    EXPECT_EQ(platform::bstr_view(b), u"xy");
    SysFreeString(b);

    // Embedded NULs and odd byte lengths.
    BSTR e = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(e), 3u);
    SysFreeString(e);
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(reinterpret_cast<char*>(odd)[3], 0);
    EXPECT_EQ(reinterpret_cast<char*>(odd)[4], 0);
    SysFreeString(odd);

    // Null is empty to every reader but stays distinct from an allocated empty string.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR empty = SysAllocString(u"");
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    SysFreeString(nullptr);
    BSTR uninit = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(uninit), 4u);
    SysFreeString(uninit);
}

TEST(Utf, RoundTripsAndReplacesIllFormedInput) {
    const std::u16string text = u"Caf\u00e9 \u00fcber \U0001F600";
    EXPECT_EQ(platform::utf8_to_utf16(platform::utf16_to_utf8(text)), text);
    EXPECT_EQ(platform::utf16_to_utf8(u"\u00e9"), "\xC3\xA9");
    struct {
        std::string in;
        std::u16string out;
    } cases[] = {{"\xC3", u"\uFFFD"},
                 {"\xC0\xAF", u"\uFFFD\uFFFD"},
                 {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                 {"a\xFF"
                  "b",
                  u"a\uFFFDb"},
                 {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}};
    for (auto& c : cases) EXPECT_EQ(platform::utf8_to_utf16(c.in), c.out) << c.in;
    EXPECT_EQ(platform::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(CaseInsensitive, FoldsPerCodeUnit) {
    EXPECT_TRUE(platform::equals_nocase(u"Camera.Gain", u"CAMERA.gain"));
    EXPECT_TRUE(platform::equals_nocase(u"caf\u00e9", u"CAF\u00c9"));
    EXPECT_FALSE(platform::equals_nocase(u"abc", u"abcd"));
    EXPECT_LT(platform::compare_nocase(u"abc", u"ABD"), 0);
    EXPECT_GT(platform::compare_nocase(u"b", u"A"), 0);
    EXPECT_EQ(platform::upper(u"stra\u00dfe"), u"STRA\u00dfE");  // no multi-character expansions
}

TEST(Format, WideAndNarrowConversions) {
    struct {
        std::u16string got;
        std::u16string want;
    } wide[] = {
        {platform::format(u"%s=%d", u"Gain", 12), u"Gain=12"},
        {platform::format(u"%ls|%S|%hs", u"w", "n", "h"), u"w|n|h"},
        {platform::format(u"[%5d][%-5d][%05d]", 42, 42, 42), u"[   42][42   ][00042]"},
        {platform::format(u"%x %X %u %%", 255u, 255u, 4000000000u), u"ff FF 4000000000 %"},
        {platform::format(u"%.3f %g %e", 3.14159, 0.5, 1234.5), u"3.142 0.5 1.234500e+03"},
        {platform::format(u"%*d|%.*s|%-*s|", 4, 7, 2, u"abcdef", 3, u"x"), u"   7|ab|x  |"},
        {platform::format(u"%c%c", u'\u00e9', 'A'), u"\u00e9A"},
        {platform::format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {platform::format(u"%I64d %lld", static_cast<long long>(-5), 1LL << 40), u"-5 1099511627776"},
        {platform::format(u"tail %"), u"tail %"},
        {platform::format(u"%q"), u"%q"},
    };
    for (auto& c : wide) EXPECT_EQ(c.got, c.want) << platform::utf16_to_utf8(c.want);

    EXPECT_EQ(platform::format("%s %S %ls %d", "n", u"w\u00e9", u"l", -3), "n w\xC3\xA9 l -3");
    EXPECT_EQ(platform::format("%8.2f|", 2.5), "    2.50|");
}

}  // namespace

// The words a tool prints for a failure: a known code's meaning beside the code, the code alone
// otherwise, and the registry's plain numbers through their HRESULT form.
TEST(ErrorText, NamesTheMeaningBesideTheCode) {
    const struct {
        HRESULT hr;
        const char* text;
    } cases[] = {
        {STG_E_DOCFILECORRUPT, "the file is damaged (0x80030109)"},
        {STG_E_INVALIDHEADER, "not a compound file (0x800300FB)"},
        {STG_E_FILENOTFOUND, "not found (0x80030002)"},
        {REGDB_E_CLASSNOTREG, "the class is not registered (0x80040154)"},
        {HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION), "locked by another writer (0x80070021)"},
        {make_hresult(0x80070020), "error 0x80070020"},
        {S_FALSE, "error 0x00000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::describe_error(c.hr), c.text);
    EXPECT_EQ(platform::error_meaning(make_hresult(0x80070020)), nullptr);
}

// The registry's plain status numbers, in the words every tool prints for them.
TEST(ErrorText, NamesARegistryStatusByItsNumber) {
    EXPECT_EQ(platform::describe_status(ERROR_BADDB), "the registry file is damaged (error 1009)");
    EXPECT_EQ(platform::describe_status(ERROR_LOCK_VIOLATION), "locked by another writer (error 33)");
    EXPECT_EQ(platform::describe_status(32), "failed (error 32)");
}
