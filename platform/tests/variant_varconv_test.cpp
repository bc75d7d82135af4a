// The Var*From* functions called directly: flags, exactness, dates, objects and hostile text.
#include <cmath>
#include <string>

#include "counting_unknown.h"
#include "platform/varconv.h"

namespace {

using platform::unique_bstr;

// Copies the BSTR's characters into a std::u16string, so EXPECT_EQ compares text instead of
// pointers.
std::u16string text_of(BSTR b) { return std::u16string(platform::bstr_view(b)); }

// The parsers skip surrounding spaces and accept thousands separators, a currency sign,
// parentheses for a negative and the &H hex prefix, as the expectations below show.
TEST(VarConv, NumbersFromText) {
    LONG l = 0;
    EXPECT_EQ(VarI4FromStr(u" 1,234 ", LOCALE_USER_DEFAULT, 0, &l), S_OK);
    EXPECT_EQ(l, 1234);
    EXPECT_EQ(VarI4FromStr(u"($1,234.5)", LOCALE_USER_DEFAULT, 0, &l), S_OK);
    EXPECT_EQ(l, -1234);  // halves go to even
    SHORT s = 0;
    // &H8000 is read as a 16-bit pattern, so it lands on -32768 instead of overflowing; &H10000
    // needs 17 bits and does overflow.
    EXPECT_EQ(VarI2FromStr(u"&H8000", LOCALE_USER_DEFAULT, 0, &s), S_OK);
    EXPECT_EQ(s, SHORT(-32768));
    EXPECT_EQ(VarI2FromStr(u"&H10000", LOCALE_USER_DEFAULT, 0, &s), DISP_E_OVERFLOW);
    EXPECT_EQ(s, 0);  // cleared before the conversion
    double d = 0;
    EXPECT_EQ(VarR8FromStr(u"-1.25E+2", LOCALE_USER_DEFAULT, 0, &d), S_OK);
    EXPECT_EQ(d, -125.0);
    DECIMAL dec{};
    // This is 2^96 − 1, the largest 96-bit mantissa, so every bit of Hi32 and Lo64 is set; one
    // more, on the next call, overflows.
    EXPECT_EQ(VarDecFromStr(u"79228162514264337593543950335", LOCALE_USER_DEFAULT, 0, &dec), S_OK);
    EXPECT_EQ(dec.Hi32, 0xFFFFFFFFu);
    EXPECT_EQ(dec.Lo64, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(VarDecFromStr(u"79228162514264337593543950336", LOCALE_USER_DEFAULT, 0, &dec), DISP_E_OVERFLOW);
    // Past 28 places the decimal rounds instead of failing.
    EXPECT_EQ(VarDecFromStr(u"0.00000000000000000000000000015", LOCALE_USER_DEFAULT, 0, &dec), S_OK);
    // The text is 1.5 units of the 28th place, which rounds to 2 at scale 28.
    EXPECT_EQ(dec.s.scale, 28);
    EXPECT_EQ(dec.Lo64, 2u);
    VARIANT_BOOL b = 0;
    EXPECT_EQ(VarBoolFromStr(u"false", LOCALE_USER_DEFAULT, 0, &b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    // Any nonzero number converts to True, however small.
    EXPECT_EQ(VarBoolFromStr(u"0.0001", LOCALE_USER_DEFAULT, 0, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
}

TEST(VarConv, RoundingIsHalfToEvenAndExact) {
    SHORT s = 0;
    // Halves go to the even neighbour (2.5 gives 2, -3.5 gives -4); 2.5000001 is past the half and
    // goes up to 3.
    const std::pair<double, SHORT> halves[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {-3.5, -4}, {2.5000001, 3}};
    for (auto [in, want] : halves) {
        ASSERT_EQ(VarI2FromR8(in, &s), S_OK) << in;
        EXPECT_EQ(s, want) << in;
    }
    BYTE ub = 7;
    // 256 is one past BYTE's range, and the call reports the overflow.
    EXPECT_EQ(VarUI1FromI4(256, &ub), DISP_E_OVERFLOW);
    // -0.5 rounds to the even 0 first, so it fits an unsigned byte instead of overflowing.
    EXPECT_EQ(VarUI1FromR8(-0.5, &ub), S_OK);
    EXPECT_EQ(ub, 0);
    // Currency from a double uses the double's exact value, not a rounded product.
    CY cy{};
    // 0.90625 is 29/32, so the double holds this value exactly; times 10000 it is
    // 999999999999999062.5, and half-to-even keeps ...062.
    ASSERT_EQ(VarCyFromR8(99999999999999.90625, &cy), S_OK);
    EXPECT_EQ(cy.int64, 999999999999999062LL);
    // Were the double exactly half a unit, half-to-even would give 0 instead of 1.
    ASSERT_EQ(VarCyFromR8(0.00005, &cy), S_OK);  // 0.00005 is a little above half of 0.0001
    EXPECT_EQ(cy.int64, 1);
    // 1e15 × 10000 = 1e19, which exceeds the largest 64-bit integer, about 9.22e18.
    EXPECT_EQ(VarCyFromR8(1e15, &cy), DISP_E_OVERFLOW);
    DECIMAL dec{};
    dec.s.scale = 2;
    dec.s.sign = DECIMAL_NEG;
    dec.Lo64 = 250;  // -2.50
    LONG l = 0;
    // -2.50 rounds half to even to -2, while the double and currency forms keep the half: -25000
    // is -2.5 in units of 0.0001.
    ASSERT_EQ(VarI4FromDec(&dec, &l), S_OK);
    EXPECT_EQ(l, -2);
    double d = 0;
    ASSERT_EQ(VarR8FromDec(&dec, &d), S_OK);
    EXPECT_EQ(d, -2.5);
    ASSERT_EQ(VarCyFromDec(&dec, &cy), S_OK);
    EXPECT_EQ(cy.int64, -25000);
}

TEST(VarConv, TextFromNumbers) {
    unique_bstr b;
    // Doubles print with up to 15 significant digits: 123456789012345 still fits in plain form
    // while 1e15 switches to exponent form, the largest double rounds to 1.79769313486232, and
    // negative zero prints without its sign.
    const std::pair<double, const char16_t*> reals[] = {
        {0.1, u"0.1"},       {1e15, u"1E+15"}, {123456789012345.0, u"123456789012345"},           {-1e-6, u"-1E-06"},
        {0.0001, u"0.0001"}, {-0.0, u"0"},     {1.7976931348623157e308, u"1.79769313486232E+308"}};
    for (auto [in, want] : reals) {
        ASSERT_EQ(VarBstrFromR8(in, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
        EXPECT_EQ(text_of(b.get()), want) << in;
    }
    // Floats print with 7 significant digits, so 16777216 becomes 1.677722E+07.
    ASSERT_EQ(VarBstrFromR4(16777216.0f, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"1.677722E+07");
    ASSERT_EQ(VarBstrFromBool(VARIANT_TRUE, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"True");
    CY cy;
    cy.int64 = -5;
    // Currency keeps four implied decimal places, so -5 is -0.0005.
    ASSERT_EQ(VarBstrFromCy(cy, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"-0.0005");
    // The most negative 64-bit value prints in full, with no overflow from taking its sign.
    ASSERT_EQ(VarBstrFromI8(INT64_MIN, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"-9223372036854775808");
    DECIMAL dec{};
    dec.s.scale = 28;
    dec.Lo64 = 1;
    // Scale 28 with mantissa 1 prints every place instead of an exponent.
    ASSERT_EQ(VarBstrFromDec(&dec, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"0.0000000000000000000000000001");
}

TEST(VarConv, DatesAsText) {
    DATE d = 0;
    // Dates count days from 12/30/1899 (12/29/1899 is day -1 below), so Jan 5, 2023 is day 44931
    // and 6 PM adds 0.75.
    ASSERT_EQ(VarDateFromStr(u"Jan 5, 2023", LOCALE_USER_DEFAULT, 0, &d), S_OK);
    EXPECT_EQ(d, 44931.0);
    ASSERT_EQ(VarDateFromStr(u"2023-03-15 6:00 pm", LOCALE_USER_DEFAULT, 0, &d), S_OK);
    EXPECT_EQ(d, 45000.75);
    ASSERT_EQ(VarDateFromStr(u"12/29/1899 6:00:00 AM", LOCALE_USER_DEFAULT, 0, &d), S_OK);
    EXPECT_EQ(d, -1.25);  // before the epoch the time still counts forward from midnight
    // Each of these is refused: a day past the month's end, month 13, hour 25, year 10000, an
    // unknown month name, a bare number, empty text, too many date parts and a doubled AM/PM
    // marker.
    for (const char16_t* bad :
         {u"2/30/2023", u"13/1/2023", u"25:00", u"1/1/10000", u"Smarch 3, 2023", u"12", u"", u"1/2/3/4", u"3:07 PM PM"})
        EXPECT_EQ(VarDateFromStr(bad, LOCALE_USER_DEFAULT, 0, &d), DISP_E_TYPEMISMATCH) << std::string(bad, bad + 1);

    unique_bstr b;
    ASSERT_EQ(VarBstrFromDate(45000.75, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"3/15/2023 6:00:00 PM");
    // The flags pick the date half or the time half of the same value.
    ASSERT_EQ(VarBstrFromDate(45000.75, LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"3/15/2023");
    ASSERT_EQ(VarBstrFromDate(45000.75, LOCALE_USER_DEFAULT, VAR_TIMEVALUEONLY, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"6:00:00 PM");
    // 0.99999999 days is 0.000864 seconds short of midnight, so rounding to whole seconds carries
    // into 12/31/1899.
    ASSERT_EQ(VarBstrFromDate(0.99999999, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"12/31/1899 12:00:00 AM");  // rounds up into the next day, and says so
    // 2958466 is one day past the range the round-trip test walks; NaN is refused the same way,
    // and the numeric conversion overflows instead.
    EXPECT_EQ(VarBstrFromDate(2958466.0, LOCALE_USER_DEFAULT, 0, b.put()), E_INVALIDARG);
    EXPECT_EQ(VarBstrFromDate(NAN, LOCALE_USER_DEFAULT, 0, b.put()), E_INVALIDARG);
    EXPECT_EQ(VarDateFromR8(2958466.0, &d), DISP_E_OVERFLOW);
}

// Every whole second of sample days across the calendar prints and reads back unchanged.
TEST(VarConv, DatesRoundTripThroughText) {
    // Steps of 9973 days sample the range from day -657434 up to day 2958465; the seconds cover
    // the first and last of each day, the end of the first hour and noon.
    for (double day = -657434; day <= 2958465; day += 9973) {
        for (int second : {0, 1, 3599, 43200, 86399}) {
            const double frac = second / 86400.0;
            // Before the epoch the time part is subtracted, matching the -1.25 case above, so the
            // printed time still counts forward from midnight.
            const double date = day < 0 ? day - frac : day + frac;
            unique_bstr b;
            ASSERT_EQ(VarBstrFromDate(date, LOCALE_USER_DEFAULT, 0, b.put()), S_OK) << date;
            DATE back = 0;
            ASSERT_EQ(VarDateFromStr(b.get(), LOCALE_USER_DEFAULT, 0, &back), S_OK)
                << platform::utf16_to_utf8(b.view());
            // Exact equality: text printed to the second must parse back to the same double, not a
            // neighbour.
            EXPECT_EQ(back, date) << platform::utf16_to_utf8(b.view());
        }
    }
}

// An object whose default member is a fixed number.
class Answer final : public IDispatch {
public:
    // Hands out this object for IUnknown and IDispatch only, counting the reference the caller now
    // holds.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    // Release never frees: the tests keep the object on the stack and read refs to see that each
    // AddRef was matched.
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    // Only the default member answers, always with the double 41.5; every other DISPID is reported
    // as not found.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) noexcept override {
        if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_R8;
        result->dblVal = 41.5;
        return S_OK;
    }
    // Starts at 1 for the test's own reference.
    ULONG refs = 1;
};

TEST(VarConv, FromObjects) {
    Answer answer;
    LONG l = 0;
    // 41.5 rounds half to even to 42, while the text form below keeps 41.5.
    ASSERT_EQ(VarI4FromDisp(&answer, LOCALE_USER_DEFAULT, &l), S_OK);
    EXPECT_EQ(l, 42);
    unique_bstr b;
    ASSERT_EQ(VarBstrFromDisp(&answer, LOCALE_USER_DEFAULT, 0, b.put()), S_OK);
    EXPECT_EQ(text_of(b.get()), u"41.5");
    // Both conversions released whatever references they added.
    EXPECT_EQ(answer.refs, 1u);
    EXPECT_EQ(VarI4FromDisp(nullptr, LOCALE_USER_DEFAULT, &l), DISP_E_TYPEMISMATCH);
    // An object without IDispatch has no default member.
    vstest::CountingUnknown plain;
    plain.answers_dispatch = false;
    VARIANT src;
    src.vt = VT_UNKNOWN;
    src.punkVal = &plain;
    VARIANT dst;
    VariantInit(&dst);
    // With no default member to read the integer conversion is a mismatch, while asking for
    // VT_DISPATCH reports the missing interface itself; plain's count shows no reference was kept.
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_DISPATCH), E_NOINTERFACE);
    EXPECT_EQ(plain.refs, 1u);
}

TEST(VarConv, BadInputAndHostileText) {
    // A null output pointer is refused before any conversion is tried.
    EXPECT_EQ(VarI4FromR8(1.0, nullptr), E_POINTER);
    EXPECT_EQ(VarBstrFromI4(1, LOCALE_USER_DEFAULT, 0, nullptr), E_POINTER);
    LONG l = 5;
    // A null string counts as text that is not a number, while a null DECIMAL is an invalid
    // argument.
    EXPECT_EQ(VarI4FromStr(nullptr, LOCALE_USER_DEFAULT, 0, &l), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VarI4FromDec(nullptr, &l), E_INVALIDARG);

    // Long and odd inputs end in a clear answer, never a crash or a hang.
    const std::u16string digits(100000, u'9');
    double d = 0;
    // 100000 nines exceed even a double's range, so each of the three targets reports an overflow.
    EXPECT_EQ(VarR8FromStr(digits.c_str(), LOCALE_USER_DEFAULT, 0, &d), DISP_E_OVERFLOW);
    EXPECT_EQ(VarI4FromStr(digits.c_str(), LOCALE_USER_DEFAULT, 0, &l), DISP_E_OVERFLOW);
    DECIMAL dec{};
    EXPECT_EQ(VarDecFromStr(digits.c_str(), LOCALE_USER_DEFAULT, 0, &dec), DISP_E_OVERFLOW);
    const std::u16string fraction = u"0." + std::u16string(100000, u'0') + u"1";
    // The single 1 sits 100001 places down, far below the smallest double, so it reads as 0, and
    // the decimal rounds it to zero as well.
    ASSERT_EQ(VarR8FromStr(fraction.c_str(), LOCALE_USER_DEFAULT, 0, &d), S_OK);
    EXPECT_EQ(d, 0.0);
    ASSERT_EQ(VarDecFromStr(fraction.c_str(), LOCALE_USER_DEFAULT, 0, &dec), S_OK);
    EXPECT_EQ(dec.Lo64, 0u);
    EXPECT_EQ(VarR8FromStr(u"1e99999999999999999999", LOCALE_USER_DEFAULT, 0, &d), DISP_E_OVERFLOW);
    ASSERT_EQ(VarR8FromStr(u"1e-99999999999999999999", LOCALE_USER_DEFAULT, 0, &d), S_OK);
    EXPECT_EQ(d, 0.0);
    // The null pointer is reported even though the text itself would overflow.
    EXPECT_EQ(VarI8FromStr(u"&HFFFFFFFFFFFFFFFFF", LOCALE_USER_DEFAULT, 0, nullptr), E_POINTER);
    LONGLONG ll = 0;
    // 17 hex digits need 68 bits, more than 64.
    EXPECT_EQ(VarI8FromStr(u"&HFFFFFFFFFFFFFFFFF", LOCALE_USER_DEFAULT, 0, &ll), DISP_E_OVERFLOW);
    DATE date = 0;
    const std::u16string many_parts = [] {
        std::u16string s;
        // 5000 repetitions give 10000 characters of date parts.
        for (int i = 0; i < 5000; ++i) s += u"1/";
        return s;
    }();
    EXPECT_EQ(VarDateFromStr(many_parts.c_str(), LOCALE_USER_DEFAULT, 0, &date), DISP_E_TYPEMISMATCH);
    // Lone signs, prefixes and brackets, an exponent with no digits, a bare point, a leading
    // separator, a doubled point and a no-break space are each refused as not a number.
    for (const char16_t* junk : {u"&", u"&H", u"$", u"()", u"-", u"1e+", u".", u",1", u"1..2", u"\u00a0"})
        EXPECT_EQ(VarR8FromStr(junk, LOCALE_USER_DEFAULT, 0, &d), DISP_E_TYPEMISMATCH);
}

}  // namespace

namespace {

// Random text built from the characters the parsers care about, through every target
// type: each answer is a result of the asked type or a clean refusal.
TEST(VarConv, RandomTextGetsCleanAnswers) {
    const char16_t alphabet[] = u"0123456789 .,+-$()&HhOoEe:/#APMapmJanTrue\u00a0\uff11";
    std::uint32_t seed = 12345;
    auto next = [&] {
        // The fixed seed makes the 3000 strings the same on every run; the shift drops the low 8
        // bits, which repeat soonest in this kind of generator.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const VARTYPE targets[] = {VT_I1,   VT_UI1, VT_I2, VT_UI2, VT_I4,   VT_UI4,  VT_I8,      VT_UI8, VT_INT,
                               VT_UINT, VT_R4,  VT_R8, VT_CY,  VT_DATE, VT_BOOL, VT_DECIMAL, VT_BSTR};
    for (int i = 0; i < 3000; ++i) {
        std::u16string text;
        const std::size_t length = next() % 24;
        // sizeof alphabet / 2 counts the char16_t units including the terminator, which the -1
        // leaves out of the choice; lengths run from 0 to 23.
        for (std::size_t k = 0; k < length; ++k) text.push_back(alphabet[next() % (sizeof alphabet / 2 - 1)]);
        VARIANT src;
        src.vt = VT_BSTR;
        // The explicit length also makes an empty string; VariantClear at the end of the loop
        // frees it.
        src.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        for (VARTYPE vt : targets) {
            VARIANT dst;
            VariantInit(&dst);
            // Every text meets every target: a success must carry the asked type, and a failure
            // may only be a mismatch or an overflow.
            const HRESULT hr = VariantChangeType(&dst, &src, 0, vt);
            if (SUCCEEDED(hr)) EXPECT_EQ(dst.vt, vt);
            else EXPECT_TRUE(hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) << std::hex << hr;
            EXPECT_EQ(VariantClear(&dst), S_OK);
        }
        EXPECT_EQ(VariantClear(&src), S_OK);
    }
}

TEST(VarConv, MalformedDecimalIsRefused) {
    DECIMAL dec{};
    // Scale 29 is past the 28 places a DECIMAL allows.
    dec.s.scale = 29;
    dec.Lo64 = 1;
    double d = 0;
    EXPECT_EQ(VarR8FromDec(&dec, &d), E_INVALIDARG);
    dec.s.scale = 0;
    // A sign byte of 1 is neither 0 nor DECIMAL_NEG.
    dec.s.sign = 1;
    EXPECT_EQ(VarR8FromDec(&dec, &d), E_INVALIDARG);
}

}  // namespace
