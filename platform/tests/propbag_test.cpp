// Property bags: every value kind through the XML document and back, arrays, nested objects
// re-created by class, conversion on Read, the error log, damaged documents and files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "counting_unknown.h"
#include "platform/activation.h"
#include "platform/propbag.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_variant;

// ---- Helpers ----------------------------------------------------------------------------

// Exact equality: same type, same bits for floating values, same characters for strings
// (null apart from empty), same bounds and elements for arrays.
::testing::AssertionResult same_value(const VARIANT& a, const VARIANT& b);

::testing::AssertionResult same_element(VARTYPE vt, const void* a, const void* b) {
    // Compares one element of type vt stored at a and b, returning a gtest result that carries a
    // reason on mismatch. Strings are compared first for null versus non-null and then by content,
    // so a null BSTR never equals an empty one. VT_VARIANT elements recurse into same_value, which
    // lets nested VARIANT arrays be compared all the way down.
    switch (vt) {
    case VT_BSTR: {
        BSTR x = *static_cast<const BSTR*>(a), y = *static_cast<const BSTR*>(b);
        if ((x == nullptr) != (y == nullptr)) return ::testing::AssertionFailure() << "null and non-null strings";
        if (platform::bstr_view(x) != platform::bstr_view(y))
            return ::testing::AssertionFailure()
                   << "strings differ: '" << platform::utf16_to_utf8(platform::bstr_view(x)) << "' vs '"
                   << platform::utf16_to_utf8(platform::bstr_view(y)) << "'";
        return ::testing::AssertionSuccess();
    }
    case VT_VARIANT: return same_value(*static_cast<const VARIANT*>(a), *static_cast<const VARIANT*>(b));
    case VT_DECIMAL: {
        // DECIMAL is compared field by field instead of with memcmp, which skips its reserved
        // first word. Inside a VARIANT that word shares storage with vt.
        const auto& x = *static_cast<const DECIMAL*>(a);
        const auto& y = *static_cast<const DECIMAL*>(b);
        if (x.signscale != y.signscale || x.Hi32 != y.Hi32 || x.Lo64 != y.Lo64)
            return ::testing::AssertionFailure() << "decimals differ";
        return ::testing::AssertionSuccess();
    }
    default: {
        // Every other type is compared as raw bytes of its own width, and anything not listed
        // takes 8. For example VT_BOOL compares 2 bytes, so VARIANT_TRUE and 1 differ, which the
        // "BOOL odd" case relies on.
        std::size_t size = 8;
        if (vt == VT_I1 || vt == VT_UI1) size = 1;
        if (vt == VT_I2 || vt == VT_UI2 || vt == VT_BOOL) size = 2;
        if (vt == VT_I4 || vt == VT_UI4 || vt == VT_INT || vt == VT_UINT || vt == VT_R4 || vt == VT_ERROR) size = 4;
        // EMPTY and NULL carry no value, so zero bytes are compared and any two of the same type
        // match.
        if (vt == VT_EMPTY || vt == VT_NULL) size = 0;
        // Comparing bits instead of using == makes NaNs with equal payloads match and keeps -0.0
        // apart from +0.0.
        if (std::memcmp(a, b, size) != 0) return ::testing::AssertionFailure() << "values of type " << vt << " differ";
        return ::testing::AssertionSuccess();
    }
    }
}

::testing::AssertionResult same_value(const VARIANT& a, const VARIANT& b) {
    // The vt values must match exactly, including the VT_ARRAY and VT_BYREF flags.
    if (a.vt != b.vt) return ::testing::AssertionFailure() << "types differ: " << a.vt << " vs " << b.vt;
    // A DECIMAL fills the whole VARIANT starting at decVal, while other scalars sit in the union
    // at llVal. That is why the address passed depends on the type.
    if (!(a.vt & VT_ARRAY))
        return same_element(a.vt, a.vt == VT_DECIMAL ? (const void*)&a.decVal : &a.llVal,
                            b.vt == VT_DECIMAL ? (const void*)&b.decVal : &b.llVal);
    // A null SAFEARRAY equals only another null one.
    if ((a.parray == nullptr) != (b.parray == nullptr))
        return ::testing::AssertionFailure() << "null and non-null arrays";
    if (!a.parray) return ::testing::AssertionSuccess();
    const UINT dims = SafeArrayGetDim(a.parray);
    if (dims != SafeArrayGetDim(b.parray)) return ::testing::AssertionFailure() << "dimension counts differ";
    std::size_t total = 1;
    // SafeArray dimensions are numbered from 1. Each dimension must have the same lower and upper
    // bound in both arrays.
    for (UINT d = 1; d <= dims; ++d) {
        LONG la, lb, ua, ub;
        (void)SafeArrayGetLBound(a.parray, d, &la);
        (void)SafeArrayGetLBound(b.parray, d, &lb);
        (void)SafeArrayGetUBound(a.parray, d, &ua);
        (void)SafeArrayGetUBound(b.parray, d, &ub);
        if (la != lb || ua != ub) return ::testing::AssertionFailure() << "bounds of dimension " << d << " differ";
        // total is the product of the element counts, so a [1..2] by [0..2] grid gives 2 * 3 = 6.
        total *= static_cast<std::size_t>(ua - la + 1);
    }
    // The element size comes from a alone, which is sound because the types already matched.
    // Walking pvData as one flat run compares storage order as well as values.
    const UINT size = SafeArrayGetElemsize(a.parray);
    const VARTYPE item = a.vt & VT_TYPEMASK;
    for (std::size_t i = 0; i < total; ++i) {
        auto r = same_element(item, static_cast<BYTE*>(a.parray->pvData) + i * size,
                              static_cast<BYTE*>(b.parray->pvData) + i * size);
        // On failure the flat index is appended, so a mismatch in the grid's third stored item
        // reports element 2.
        if (!r) return r << " at element " << i;
    }
    return ::testing::AssertionSuccess();
}

// A failed save is recorded as a non-fatal expectation, and whatever text was produced, possibly
// empty, is still returned.
std::string saved_text(IPropertyBag* bag) {
    std::string xml;
    EXPECT_EQ(platform::save_property_bag_to_text(bag, &xml), S_OK);
    return xml;
}

// Writes, saves to text, loads the text into a new bag and reads back with the stored type.
HRESULT through_document(const VARIANT& in, VARIANT* out, std::string* xml = nullptr) {
    // bag holds the value as written, and loaded is rebuilt only from the saved text. A value
    // survives only if the document form keeps it.
    com_ptr<IPropertyBag> bag, loaded;
    RETURN_IF_FAILED(platform::create_property_bag(bag.put()));
    RETURN_IF_FAILED(bag->Write(u"Value", const_cast<VARIANT*>(&in)));
    std::string text;
    RETURN_IF_FAILED(platform::save_property_bag_to_text(bag.get(), &text));
    // The text is handed back before loading, so callers can inspect the document even when the
    // load or read fails.
    if (xml) *xml = text;
    // No error log is passed here, so read failures show only in the returned HRESULT.
    RETURN_IF_FAILED(platform::load_property_bag_from_text(text, nullptr, loaded.put()));
    // The caller's out usually arrives as VT_EMPTY, which asks Read for the stored type instead of
    // a conversion.
    return loaded->Read(u"Value", out, nullptr);
}

// Failure to fetch the entries is a non-fatal expectation, and an empty list is returned in that
// case.
std::vector<platform::error_log_entry> entries_of(IErrorLog* log) {
    std::vector<platform::error_log_entry> e;
    EXPECT_EQ(platform::error_log_entries(log, &e), S_OK);
    return e;
}

// Builds a DECIMAL from its 96-bit magnitude (Hi32 high, Lo64 low), a power-of-ten scale and a
// sign. For example decimal(0, 150, 2, false) is 1.50.
DECIMAL decimal(ULONG hi, ULONGLONG lo, BYTE scale, bool negative) {
    DECIMAL d{};
    d.Hi32 = hi;
    d.Lo64 = lo;
    d.s.scale = scale;
    d.s.sign = negative ? DECIMAL_NEG : 0;
    return d;
}

// ---- Every value kind -------------------------------------------------------------------

struct ValueCase {
    const char* what;
    // Owned by the case, so each test value is freed when the cases array goes out of scope.
    unique_variant value;
    const char* stored;  // the element's text as it should appear in the document, or nullptr
};

// Every case is written, saved, reloaded and read back. It must compare bit-exact with the
// original, and where a fragment is given, that fragment must appear in the saved text.
TEST(PropertyBagValues, EveryKindReadsBackExactlyThroughTheDocument) {
    vstest::LiveObjectScope scope;
    // The NaNs are built by copying chosen bit patterns, since a NaN from arithmetic or a literal
    // cannot carry a chosen payload. memcpy avoids reading a float through an integer pointer.
    float nan_f;
    const std::uint32_t nan_f_bits = 0x7FC00123;
    std::memcpy(&nan_f, &nan_f_bits, 4);
    double nan_d;
    const std::uint64_t nan_d_bits = 0xFFF8000000000ABCull;
    std::memcpy(&nan_d, &nan_d_bits, 8);

    // The fragments include the surrounding '>' and '<' or an attribute, so each one pins the
    // whole element text. nullptr leaves the text form free, and only the exact round trip is
    // checked.
    ValueCase cases[] = {
        {"empty", vstest::filled(VT_EMPTY, [](VARIANT&) {}), R"(type="EMPTY" />)"},
        {"null", vstest::filled(VT_NULL, [](VARIANT&) {}), R"(type="NULL" />)"},
        {"I1", vstest::filled(VT_I1, [](VARIANT& v) { v.cVal = -128; }), ">-128<"},
        {"I2", vstest::filled(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), ">-32768<"},
        {"I4", vstest::filled(VT_I4, [](VARIANT& v) { v.lVal = INT32_MIN; }), ">-2147483648<"},
        {"I8", vstest::filled(VT_I8, [](VARIANT& v) { v.llVal = INT64_MIN; }), ">-9223372036854775808<"},
        {"UI1", vstest::filled(VT_UI1, [](VARIANT& v) { v.bVal = 255; }), ">255<"},
        {"UI2", vstest::filled(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), ">65535<"},
        {"UI4", vstest::filled(VT_UI4, [](VARIANT& v) { v.ulVal = UINT32_MAX; }), ">4294967295<"},
        {"UI8", vstest::filled(VT_UI8, [](VARIANT& v) { v.ullVal = UINT64_MAX; }), ">18446744073709551615<"},
        {"INT", vstest::filled(VT_INT, [](VARIANT& v) { v.intVal = -5; }), R"(type="INT">-5<)"},
        {"UINT", vstest::filled(VT_UINT, [](VARIANT& v) { v.uintVal = 5; }), R"(type="UINT">5<)"},
        {"R4 tenth", vstest::filled(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), ">0.1<"},
        {"R4 subnormal", vstest::filled(VT_R4, [](VARIANT& v) { v.fltVal = std::numeric_limits<float>::denorm_min(); }),
         nullptr},
        {"R4 negative zero", vstest::filled(VT_R4, [](VARIANT& v) { v.fltVal = -0.0f; }), ">-0<"},
        {"R4 NaN payload", vstest::filled(VT_R4, [&](VARIANT& v) { v.fltVal = nan_f; }), R"(bits="7fc00123">nan<)"},
        {"R8 tenth", vstest::filled(VT_R8, [](VARIANT& v) { v.dblVal = 0.1; }), ">0.1<"},
        {"R8 largest", vstest::filled(VT_R8, [](VARIANT& v) { v.dblVal = std::numeric_limits<double>::max(); }),
         nullptr},
        {"R8 subnormal", vstest::filled(VT_R8, [](VARIANT& v) { v.dblVal = 4.9e-324; }), nullptr},
        {"R8 -inf", vstest::filled(VT_R8, [](VARIANT& v) { v.dblVal = -HUGE_VAL; }), ">-inf<"},
        {"R8 NaN payload", vstest::filled(VT_R8, [&](VARIANT& v) { v.dblVal = nan_d; }),
         R"(bits="fff8000000000abc">nan<)"},
        {"CY", vstest::filled(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 12345678; }), ">1234.5678<"},
        {"CY smallest", vstest::filled(VT_CY, [](VARIANT& v) { v.cyVal.int64 = INT64_MIN; }),
         ">-922337203685477.5808<"},
        {"CY whole", vstest::filled(VT_CY, [](VARIANT& v) { v.cyVal.int64 = -20000; }), ">-2<"},
        {"DATE", vstest::filled(VT_DATE, [](VARIANT& v) { v.date = 45000.75; }), R"(type="DATE">45000.75<)"},
        {"BOOL true", vstest::filled(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), ">true<"},
        {"BOOL false", vstest::filled(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), ">false<"},
        {"BOOL odd", vstest::filled(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), R"(type="BOOL">1<)"},
        {"ERROR", vstest::filled(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }), ">0x80004005<"},
        {"DECIMAL largest", vstest::filled(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal(~0u, ~0ull, 0, false); }),
         ">79228162514264337593543950335<"},
        {"DECIMAL scale 28", vstest::filled(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal(0, 15, 28, true); }),
         ">-0.0000000000000000000000000015<"},
        {"DECIMAL trailing zeros", vstest::filled(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal(0, 150, 2, false); }),
         ">1.50<"},
        {"DECIMAL negative zero", vstest::filled(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal(0, 0, 1, true); }),
         ">-0.0<"},
        {"BSTR", vstest::bstr(u"Camera 1"), R"(type="BSTR">Camera 1<)"},
        {"BSTR empty", vstest::bstr(u""), R"(type="BSTR" />)"},
        {"BSTR null", vstest::filled(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }),
         R"(type="BSTR" null="true" />)"},
        {"BSTR controls", vstest::bstr(std::u16string(u"a\0b\r\n\tc\x7f\x1b\\", 10)),
         R"(>a\u0000b\r\n\tc\u007F\u001B\\<)"},
        {"BSTR markup", vstest::bstr(u"<a href=\"x\">&amp;</a> ]]>"), "&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt; ]]&gt;"},
        {"BSTR surrogates", vstest::bstr(u"\xD83D\xDE00 lone \xD800 and \xDC00 end \xD83D"),
         "\xF0\x9F\x98\x80 lone \\uD800 and \\uDC00 end \\uD83D<"},
        {"BSTR non-characters", vstest::bstr(u"\xFFFE\xFFFF\x00E9"), "\\uFFFE\\uFFFF\xC3\xA9<"},
        {"BSTR spaces only", vstest::bstr(u"   "), ">   <"},
        {"BSTR edge spaces", vstest::bstr(u"  x  "), ">  x  <"},
    };
    // A failed ASSERT inside this loop ends the whole test at the first broken case. SCOPED_TRACE
    // names that case in the output.
    for (ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        unique_variant out;
        std::string xml;
        ASSERT_EQ(through_document(c.value, &out, &xml), S_OK);
        EXPECT_TRUE(same_value(c.value, out));
        // Currency is stored as an integer in ten-thousandths, so 12345678 is written 1234.5678
        // and -20000 is written -2 without trailing zeros. A DECIMAL keeps its scale, so 150 at
        // scale 2 stays 1.50.
        if (c.stored) {
            // The full document is printed on a miss, to show how the value was actually written.
            EXPECT_NE(xml.find(c.stored), std::string::npos) << xml;
        }
    }
}

// ---- Arrays -----------------------------------------------------------------------------

TEST(PropertyBagValues, ArraysKeepTheirBoundsElementsAndNesting) {
    // The bound pairs passed to vstest::array are read as {count, lower bound}, matching
    // lbounds="1,0" counts="2,3" below.
    vstest::LiveObjectScope scope;
    // Two dimensions: first [1..2], second [0..2]; element (i, j) = 10 * i + j.
    const unique_variant grid = vstest::array(VT_R8, {{2, 1}, {3, 0}}, [](SAFEARRAY* a) {
        for (LONG i = 1; i <= 2; ++i)
            for (LONG j = 0; j <= 2; ++j) {
                LONG idx[2] = {i, j};
                // Each element also gets 0.5, so (1,0) holds 10.5, (2,0) holds 20.5 and (1,1)
                // holds 11.5.
                double v = 10.0 * i + j + 0.5;
                // ASSERT here returns only from the lambda, not from the test.
                ASSERT_EQ(SafeArrayPutElement(a, idx, &v), S_OK);
            }
    });
    unique_variant out;
    std::string xml;
    ASSERT_EQ(through_document(grid, &out, &xml), S_OK);
    EXPECT_TRUE(same_value(grid, out));
    // The first dimension varies fastest in the stored item order.
    EXPECT_NE(xml.find(R"(type="ARRAY|R8" lbounds="1,0" counts="2,3">)"), std::string::npos) << xml;
    // Expected order is 10.5, 20.5, then 11.5, that is (1,0), (2,0), (1,1), so i changes before j.
    const auto first = xml.find("<item>10.5</item>"), second = xml.find("<item>20.5</item>"),
               third = xml.find("<item>11.5</item>");
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // If first or second were missing, npos, the largest value, would already fail one of the
    // EXPECT_LT checks. Only a missing third item would slip through, hence this check.
    EXPECT_NE(third, std::string::npos);

    // Strings with null and empty elements, an empty array, a null array, a negative lower bound.
    const unique_variant strings = vstest::array(VT_BSTR, {{3, -2}}, [](SAFEARRAY* a) {
        BSTR* s = static_cast<BSTR*>(a->pvData);
        s[0] = SysAllocString(u"one");
        s[1] = SysAllocString(u"");
    });
    // A count of 0 gives an array with no elements, which must still keep its type and bounds.
    const unique_variant empty = vstest::array(VT_I4, {{0, 0}});
    const unique_variant null_array = vstest::typed(VT_ARRAY | VT_DECIMAL, 0);
    // Element 0 stays an all-zero DECIMAL and element 1 is negative with scale 3, so both a zero
    // and a signed scaled value cross the document.
    const unique_variant decimals = vstest::array(
        VT_DECIMAL, {{2, 0}}, [](SAFEARRAY* a) { static_cast<DECIMAL*>(a->pvData)[1] = decimal(1, 2, 3, true); });

    // A VARIANT array holding a number, a string, an array of its own and another VARIANT array.
    const unique_variant inner =
        vstest::array(VT_I2, {{2, 5}}, [](SAFEARRAY* a) { static_cast<SHORT*>(a->pvData)[1] = -9; });
    // Four VARIANT slots start empty. The first two take ownership of the released values.
    unique_variant mixed = vstest::array(VT_VARIANT, {{4, 0}});
    auto* items = static_cast<VARIANT*>(mixed.parray->pvData);
    vstest::i4(7).release_to(&items[0]);
    vstest::bstr(u"x\ny").release_to(&items[1]);
    ASSERT_EQ(VariantCopy(&items[2], &inner), S_OK);
    // VariantCopy of mixed into its own last slot copies the array as it stands, with slot 3 still
    // empty. The nesting is therefore finite.
    ASSERT_EQ(VariantCopy(&items[3], &mixed), S_OK);  // a copy of itself so far: three items and an empty slot

    for (const VARIANT* v :
         {strings.get(), empty.get(), null_array.get(), decimals.get(), std::as_const(mixed).get()}) {
        // The trace shows the vt of the value that failed.
        SCOPED_TRACE(v->vt);
        unique_variant back;
        ASSERT_EQ(through_document(*v, &back), S_OK);
        EXPECT_TRUE(same_value(*v, back));
    }
}

// ---- Read: types, names, errors ---------------------------------------------------------

class PropertyBagRead : public ::testing::Test {
protected:
    // Three properties in a known order: Gain as I4 42, Text as the string "12.5" and Word as the
    // string "abc". Later tests depend on this order in the name list.
    void SetUp() override {
        ASSERT_EQ(platform::create_property_bag(bag.put()), S_OK);
        ASSERT_EQ(platform::create_error_log(log.put()), S_OK);
        unique_variant v = vstest::i4(42);
        ASSERT_EQ(bag->Write(u"Gain", &v), S_OK);
        unique_variant s = vstest::bstr(u"12.5");
        ASSERT_EQ(bag->Write(u"Text", &s), S_OK);
        unique_variant w = vstest::bstr(u"abc");
        ASSERT_EQ(bag->Write(u"Word", &w), S_OK);
    }

    // Declared first, so it is destroyed after bag and log have been released.
    vstest::LiveObjectScope scope;
    com_ptr<IPropertyBag> bag;
    com_ptr<IErrorLog> log;
};

TEST_F(PropertyBagRead, ConvertsToTheTypeAskedForAndOtherwiseGivesTheStoredType) {
    unique_variant as_stored;
    // An empty VARIANT asks for the stored type, so the I4 comes back unchanged.
    ASSERT_EQ(bag->Read(u"Gain", &as_stored, log.get()), S_OK);
    EXPECT_EQ(as_stored.vt, VT_I4);
    EXPECT_EQ(as_stored.lVal, 42);

    // The caller fills in only the type; the rest of its VARIANT is not freed.
    unique_variant as_text;
    // Only vt is meant as input. bstrVal holds a value that is not a string, and the test expects
    // Read to overwrite it without freeing it.
    as_text.vt = VT_BSTR;
    as_text.bstrVal = reinterpret_cast<BSTR>(0x1);
    ASSERT_EQ(bag->Read(u"gain", &as_text, log.get()), S_OK);  // names match without regard to case
    EXPECT_EQ(platform::bstr_view(as_text.bstrVal), u"42");

    unique_variant as_double;
    as_double.vt = VT_R8;
    // The name matches "Text" regardless of case, and the stored string "12.5" converts to the
    // double 12.5.
    ASSERT_EQ(bag->Read(u"TEXT", &as_double, log.get()), S_OK);
    EXPECT_EQ(as_double.dblVal, 12.5);
    // Conversions that succeed add nothing to the log.
    EXPECT_TRUE(entries_of(log.get()).empty());
}

TEST_F(PropertyBagRead, AMissingPropertyIsInvalidArgAndAFailedConversionIsLogged) {
    unique_variant v;
    // A missing name is reported by the return value alone. v stays empty and the log stays empty.
    EXPECT_EQ(bag->Read(u"Nothing", &v, log.get()), E_INVALIDARG);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_TRUE(entries_of(log.get()).empty());

    v.vt = VT_I4;
    v.lVal = 99;
    // Asking for an I4 from "abc" must fail without changing v. It must add exactly one entry that
    // names the property, repeats the returned code and mentions the stored type BSTR.
    const HRESULT hr = bag->Read(u"Word", &v, log.get());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(v.vt, VT_I4);  // untouched
    EXPECT_EQ(v.lVal, 99);
    const auto e = entries_of(log.get());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].property, u"Word");
    EXPECT_EQ(e[0].scode, hr);
    EXPECT_NE(e[0].description.find(u"BSTR"), std::u16string::npos);
    // Without a log the same conversion fails with the same code.
    EXPECT_EQ(bag->Read(u"Word", &v, nullptr), hr);  // no log: the failure alone

    EXPECT_EQ(bag->Read(nullptr, &v, nullptr), E_POINTER);
    EXPECT_EQ(bag->Read(u"Gain", nullptr, nullptr), E_POINTER);
}

TEST_F(PropertyBagRead, WritingANameAgainReplacesTheValueInPlace) {
    unique_variant v = vstest::boolean(true);
    // The new name spelling replaces the old one in its original position, so "GAIN" stays ahead
    // of "Text" and "Word". The value becomes a BOOL.
    ASSERT_EQ(bag->Write(u"GAIN", &v), S_OK);
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::property_bag_names(bag.get(), &names), S_OK);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"GAIN", u"Text", u"Word"}));
    unique_variant back;
    ASSERT_EQ(bag->Read(u"Gain", &back, nullptr), S_OK);
    EXPECT_EQ(back.vt, VT_BOOL);

    // A value that cannot be stored leaves the old one.
    unique_variant bad;
    // VT_RECORD and an array of VT_EMPTY are both refused with DISP_E_BADVARTYPE. The earlier BOOL
    // under "Gain" must remain, and no trace of RECORD may reach the saved text.
    bad.vt = VT_RECORD;
    EXPECT_EQ(bag->Write(u"Gain", &bad), DISP_E_BADVARTYPE);
    bad.vt = VT_ARRAY | VT_EMPTY;
    EXPECT_EQ(bag->Write(u"Gain", &bad), DISP_E_BADVARTYPE);
    back.reset();
    ASSERT_EQ(bag->Read(u"Gain", &back, nullptr), S_OK);
    EXPECT_EQ(back.vt, VT_BOOL);
    EXPECT_EQ(saved_text(bag.get()).find("RECORD"), std::string::npos);

    // By-reference values are stored as their target.
    LONG target = 5;
    unique_variant ref;
    // The bag follows the reference when writing. Read returns a plain VT_I4 holding 5, not a
    // reference to target.
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    ASSERT_EQ(bag->Write(u"Ref", &ref), S_OK);
    back.reset();
    ASSERT_EQ(bag->Read(u"Ref", &back, nullptr), S_OK);
    EXPECT_EQ(back.vt, VT_I4);
    EXPECT_EQ(back.lVal, 5);
}

// ---- Damaged documents ------------------------------------------------------------------

TEST(PropertyBagDocument, DamagedDocumentsAndValuesAreReportedNotTrusted) {
    vstest::LiveObjectScope scope;
    // Each case gives the text to load, the expected load result, and whether reading "p" fails.
    // When it succeeds it must give I4 12.
    struct Case {
        const char* what;
        std::string xml;
        HRESULT load;     // from loading the document
        bool read_fails;  // reading property "p" fails with an entry in the log
    } cases[] = {
        {"not XML", "<propertybag><property", STG_E_INVALIDHEADER, false},
        {"other root", "<settings/>", STG_E_INVALIDHEADER, false},
        {"empty text", "", STG_E_INVALIDHEADER, false},
        {"padded number", "<propertybag><property name=\"p\" type=\"I4\">\n  12\t</property></propertybag>", S_OK,
         false},
        {"unknown type", R"(<propertybag><property name="p" type="I16">1</property></propertybag>)", S_OK, true},
        {"VARIANT alone", R"(<propertybag><property name="p" type="VARIANT">1</property></propertybag>)", S_OK, true},
        {"number with junk", R"(<propertybag><property name="p" type="I4">12x</property></propertybag>)", S_OK, true},
        {"out of range", R"(<propertybag><property name="p" type="UI1">256</property></propertybag>)", S_OK, true},
        {"negative unsigned", R"(<propertybag><property name="p" type="UI4">-1</property></propertybag>)", S_OK, true},
        {"exponent in currency", R"(<propertybag><property name="p" type="CY">1e3</property></propertybag>)", S_OK,
         true},
        {"decimal too wide",
         R"(<propertybag><property name="p" type="DECIMAL">79228162514264337593543950336</property></propertybag>)",
         S_OK, true},
        {"unknown escape", R"(<propertybag><property name="p" type="BSTR">a\qb</property></propertybag>)", S_OK, true},
        {"short escape", R"(<propertybag><property name="p" type="BSTR">\u12</property></propertybag>)", S_OK, true},
        {"not UTF-8", "<propertybag><property name=\"p\" type=\"BSTR\">\xC3\x28</property></propertybag>", S_OK, true},
        {"items fewer than counts",
         R"(<propertybag><property name="p" type="ARRAY|I4" lbounds="0" counts="3"><item>1</item></property></propertybag>)",
         S_OK, true},
        {"huge counts, one item",
         R"(<propertybag><property name="p" type="ARRAY|I4" lbounds="0,0" counts="4000000000,4000000000"><item>1</item></property></propertybag>)",
         S_OK, true},
        {"bounds past LONG",
         R"(<propertybag><property name="p" type="ARRAY|I4" lbounds="2147483647" counts="2"><item>1</item><item>2</item></property></propertybag>)",
         S_OK, true},
        {"no bounds", R"(<propertybag><property name="p" type="ARRAY|I4"><item>1</item></property></propertybag>)",
         S_OK, true},
        {"object without class", R"(<propertybag><property name="p" type="UNKNOWN"/></propertybag>)", S_OK, true},
        {"object of unknown class",
         R"(<propertybag><property name="p" type="UNKNOWN" class="{00000000-1111-2222-3333-444444444444}"/></propertybag>)",
         S_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log for each case keeps the entry count tied to that case alone.
        com_ptr<IErrorLog> log;
        ASSERT_EQ(platform::create_error_log(log.put()), S_OK);
        com_ptr<IPropertyBag> bag;
        EXPECT_EQ(platform::load_property_bag_from_text(c.xml, log.get(), bag.put()), c.load);
        // A document that does not load leaves no bag and exactly one log entry.
        if (FAILED(c.load)) {
            EXPECT_FALSE(bag);
            EXPECT_EQ(entries_of(log.get()).size(), 1u);
            continue;
        }
        ASSERT_TRUE(bag);
        unique_variant v;
        // v starts empty, so the stored type is asked for. For the one readable case that type is
        // I4 and the value is 12.
        const HRESULT hr = bag->Read(u"p", &v, log.get());
        EXPECT_EQ(FAILED(hr), c.read_fails);
        // A failed read leaves v empty, with no partial value.
        EXPECT_EQ(v.vt, c.read_fails ? VT_EMPTY : VT_I4);
        if (!c.read_fails) {
            EXPECT_EQ(v.lVal, 12);
        }
        const auto e = entries_of(log.get());
        ASSERT_EQ(e.size(), c.read_fails ? 1u : 0u);
        if (c.read_fails) {
            EXPECT_EQ(e[0].property, u"p");
            EXPECT_EQ(e[0].scode, hr);
            EXPECT_FALSE(e[0].description.empty());
        }
    }
}

TEST(PropertyBagDocument, DeepNestingIsRefusedRatherThanFollowed) {
    vstest::LiveObjectScope scope;
    // 5000 VARIANT arrays are nested inside each other around one I4. The document loads, but Read
    // refuses the depth with E_INVALIDARG and leaves v empty.
    std::string xml = R"(<propertybag><property name="p" type="ARRAY|VARIANT" lbounds="0" counts="1">)";
    for (int i = 0; i < 5000; ++i) xml += R"(<item type="ARRAY|VARIANT" lbounds="0" counts="1">)";
    xml += R"(<item type="I4">1</item>)";
    for (int i = 0; i < 5000; ++i) xml += "</item>";
    xml += "</property></propertybag>";
    com_ptr<IPropertyBag> bag;
    ASSERT_EQ(platform::load_property_bag_from_text(xml, nullptr, bag.put()), S_OK);
    unique_variant v;
    EXPECT_EQ(bag->Read(u"p", &v, nullptr), E_INVALIDARG);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(PropertyBagDocument, ARepeatedNameIsLoggedAndItsFirstValueRead) {
    vstest::LiveObjectScope scope;
    com_ptr<IErrorLog> log;
    ASSERT_EQ(platform::create_error_log(log.put()), S_OK);
    com_ptr<IPropertyBag> bag;
    // The two names differ only in case, so they count as the same property. The XML comment is
    // ignored.
    ASSERT_EQ(platform::load_property_bag_from_text(R"(<propertybag>
        <!-- edited by hand -->
        <property name="Gain" type="I4">1</property>
        <property name="gain" type="I4">2</property>
      </propertybag>)",
                                                    log.get(), bag.put()),
              S_OK);
    // Only the repeat is logged, under its own spelling "gain", and the first value, 1, is the one
    // read.
    ASSERT_EQ(entries_of(log.get()).size(), 1u);
    EXPECT_EQ(entries_of(log.get())[0].property, u"gain");
    unique_variant v;
    ASSERT_EQ(bag->Read(u"GAIN", &v, nullptr), S_OK);
    EXPECT_EQ(v.lVal, 1);
}

// ---- Files ------------------------------------------------------------------------------

TEST(PropertyBagFile, SavesReplacesAndLoadsAFile) {
    vstest::LiveObjectScope scope;
    // The process id in the directory name keeps concurrent runs from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("vs-propbag-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "settings.xml").string();
    { std::ofstream(path) << "old contents"; }
    com_ptr<IPropertyBag> bag;
    ASSERT_EQ(platform::create_property_bag(bag.put()), S_OK);
    unique_variant v = vstest::bstr(u"\x00E9t\x00E9");
    ASSERT_EQ(bag->Write(u"Season", &v), S_OK);
    ASSERT_EQ(platform::save_property_bag(bag.get(), path.c_str()), S_OK);
    // After the save only settings.xml is in the directory, so any intermediate file used while
    // writing has been removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "no temporary file left behind";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    // The exact file text: an XML declaration, two-space indentation, the accented characters as
    // UTF-8 bytes, and a final newline.
    EXPECT_EQ(text.str(), "<?xml version=\"1.0\"?>\n<propertybag>\n  <property name=\"Season\" "
                          "type=\"BSTR\">\xC3\xA9t\xC3\xA9</property>\n</propertybag>\n");

    com_ptr<IPropertyBag> loaded;
    ASSERT_EQ(platform::load_property_bag(path.c_str(), nullptr, loaded.put()), S_OK);
    unique_variant back;
    ASSERT_EQ(loaded->Read(u"Season", &back, nullptr), S_OK);
    EXPECT_TRUE(same_value(v, back));

    // loaded held a bag before this call. It is expected to be empty after a failed load.
    EXPECT_EQ(platform::load_property_bag((dir / "missing.xml").string().c_str(), nullptr, loaded.put()),
              STG_E_FILENOTFOUND);
    EXPECT_FALSE(loaded);
    // Saving into a directory that does not exist must fail.
    EXPECT_TRUE(FAILED(platform::save_property_bag(bag.get(), (dir / "no" / "such.xml").string().c_str())));
    std::filesystem::remove_all(dir);

    // Only bags made here can be saved.
    vstest::CountingUnknown foreign;
    std::string xml;
    // A COM object that is not a bag from create_property_bag is refused with E_INVALIDARG, the
    // same result as a null bag.
    EXPECT_EQ(platform::save_property_bag_to_text(reinterpret_cast<IPropertyBag*>(&foreign), &xml), E_INVALIDARG);
    EXPECT_EQ(platform::save_property_bag_to_text(nullptr, &xml), E_INVALIDARG);
}

// ---- Nested objects ---------------------------------------------------------------------

constexpr CLSID kNodeClass = platform::make_guid("8E1F2A3B-4C5D-4E6F-9A0B-1C2D3E4F5A60");
// Only kNodeClass gets a registered factory. kOpaqueClass is used just to answer GetClassID.
constexpr CLSID kOpaqueClass = platform::make_guid("8E1F2A3B-4C5D-4E6F-9A0B-1C2D3E4F5A61");

// A settings object with a number, a name and an optional child object, saved through its
// own property bag; it can be told to keep the bag it was given.
class Node final : public platform::implements<Node, IDispatch, IPersistPropertyBag> {
public:
    // Saved as property "Gain", an I4.
    LONG gain = 0;
    // Saved as property "Name", a BSTR.
    std::u16string name;
    // Saved as property "Child" as a VT_DISPATCH value only when set.
    com_ptr<IDispatch> child;
    com_ptr<IUnknown> extra;  // saved as VT_UNKNOWN when set
    // When true, Load and Save store the bag they receive in kept, so a test can call it after the
    // call has returned.
    bool keep_bag = false;
    com_ptr<IPropertyBag> kept;

    // The IDispatch methods exist only so a Node can be passed as VT_DISPATCH. The object exposes
    // no type information and no members.
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return DISP_E_MEMBERNOTFOUND;
    }
    // The bag records this class beside a saved object and uses it to create a new one when the
    // property is read.
    HRESULT GetClassID(CLSID* c) noexcept override {
        *c = kNodeClass;
        return S_OK;
    }
    HRESULT InitNew() noexcept override { return S_OK; }
    // Gain and Name are required, and their read failures are returned to the bag. Child and Extra
    // are optional.
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) noexcept override {
        if (keep_bag) kept = com_ptr<IPropertyBag>(bag);
        unique_variant g;
        g.vt = VT_I4;
        RETURN_IF_FAILED(bag->Read(u"Gain", &g, log));
        gain = g.lVal;
        unique_variant n;
        n.vt = VT_BSTR;
        // vt is set to BSTR so Read converts to a string.
        n.bstrVal = nullptr;
        RETURN_IF_FAILED(bag->Read(u"Name", &n, log));
        name = platform::bstr_view(n.bstrVal);
        unique_variant c;
        // E_INVALIDARG is what Read returns for a missing name, so it means "no child". Any other
        // failure, or a value that is not VT_DISPATCH, fails Load.
        if (HRESULT hr = bag->Read(u"Child", &c, log); hr != E_INVALIDARG) {
            RETURN_IF_FAILED(hr);
            RETURN_HR_IF(E_UNEXPECTED, c.vt != VT_DISPATCH);
            child = com_ptr<IDispatch>(c.pdispVal);
        }
        unique_variant e;
        // Same pattern as Child, but the value must come back as VT_UNKNOWN.
        if (HRESULT hr = bag->Read(u"Extra", &e, log); hr != E_INVALIDARG) {
            RETURN_IF_FAILED(hr);
            RETURN_HR_IF(E_UNEXPECTED, e.vt != VT_UNKNOWN);
            extra = com_ptr<IUnknown>(e.punkVal);
        }
        return S_OK;
    }
    // Save writes exactly what Load expects. Child and Extra are written only when set, which Load
    // reads as absent otherwise.
    HRESULT Save(IPropertyBag* bag, BOOL, BOOL) noexcept override {
        if (keep_bag) kept = com_ptr<IPropertyBag>(bag);
        unique_variant g = vstest::i4(gain);
        RETURN_IF_FAILED(bag->Write(u"Gain", &g));
        unique_variant n = vstest::bstr(name);
        RETURN_IF_FAILED(bag->Write(u"Name", &n));
        if (child) {
            // A plain VARIANT borrows the child pointer without a reference of its own, so there
            // is nothing to clear afterwards.
            VARIANT c;
            c.vt = VT_DISPATCH;
            c.pdispVal = child.get();
            RETURN_IF_FAILED(bag->Write(u"Child", &c));
        }
        if (extra) {
            VARIANT e;
            e.vt = VT_UNKNOWN;
            e.punkVal = extra.get();
            RETURN_IF_FAILED(bag->Write(u"Extra", &e));
        }
        return S_OK;
    }
};

// An object that answers IPersist but cannot be saved to a bag.
class Opaque final : public platform::implements<Opaque, IPersist> {
public:
    // Has IPersist but not IPersistPropertyBag, so writing it to a bag fails with E_NOINTERFACE.
    HRESULT GetClassID(CLSID* c) noexcept override {
        *c = kOpaqueClass;
        return S_OK;
    }
};

template <class T>
class Factory final : public platform::implements<Factory<T>, IClassFactory> {
public:
    // Aggregation is refused. The new object is handed out through QueryInterface, so riid decides
    // which interface the caller receives.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
        return platform::make<T>()->QueryInterface(riid, ppv);
    }
    // Server locking has no effect on this in-process factory.
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

class PropertyBagObjects : public ::testing::Test {
protected:
    void SetUp() override {
        // Registering the Node factory lets the bag re-create Nodes by class when reading. COM
        // keeps its own reference to the class object, so the temporary passed here may go away.
        // cookie is needed for revoking it in TearDown.
        ASSERT_EQ(CoRegisterClassObject(kNodeClass, platform::make<Factory<Node>>().get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        ASSERT_EQ(platform::create_property_bag(bag.put()), S_OK);
        ASSERT_EQ(platform::create_error_log(log.put()), S_OK);
    }
    void TearDown() override { EXPECT_EQ(CoRevokeClassObject(cookie), S_OK); }

    // Returns a Node with the given gain and name, no child and no extra.
    static com_ptr<Node> node(LONG gain, std::u16string name) {
        auto n = platform::make<Node>();
        n->gain = gain;
        n->name = std::move(name);
        return n;
    }
    // Valid only for pointers that come from a Node. Going through IDispatch, the Node's first
    // interface, reaches the Node itself.
    static Node* as_node(IUnknown* p) { return static_cast<Node*>(static_cast<IDispatch*>(p)); }

    // Saves the bag to text and loads it again, as a file would.
    com_ptr<IPropertyBag> reloaded() {
        com_ptr<IPropertyBag> r;
        EXPECT_EQ(platform::load_property_bag_from_text(saved_text(bag.get()), log.get(), r.put()), S_OK);
        return r;
    }

    // Declared first so it outlives cookie, bag and log.
    vstest::LiveObjectScope scope;
    DWORD cookie = 0;
    com_ptr<IPropertyBag> bag;
    com_ptr<IErrorLog> log;
};

TEST_F(PropertyBagObjects, NestedObjectsAreStoredWithTheirClassAndRecreatedWhenRead) {
    // Builds a root with a child and grandchild, plus a separate extra Node, so that nesting goes
    // three levels down. One object is also stored as IUnknown.
    auto root = node(1, u"root");
    root->child = node(2, u"child");
    as_node(root->child.get())->child = node(3, u"grandchild");
    auto extra = node(4, u"extra");
    // extra is stored as the Node's IUnknown, reached through its IDispatch base.
    root->extra = com_ptr<IUnknown>(static_cast<IDispatch*>(extra.get()));
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = root.get();
    ASSERT_EQ(bag->Write(u"Root", &v), S_OK);

    const std::string xml = saved_text(bag.get());
    // The class is written in braces beside the DISPATCH type.
    EXPECT_NE(xml.find(R"(<property name="Root" type="DISPATCH" class="{8E1F2A3B-4C5D-4E6F-9A0B-1C2D3E4F5A60}">)"),
              std::string::npos)
        << xml;
    // Nested objects are saved as their own property elements, here the root's "Extra".
    EXPECT_NE(xml.find(R"(<property name="Extra" type="UNKNOWN" class=)"), std::string::npos) << xml;

    // The in-memory bag and the one reloaded from text must both give fresh, equal copies.
    for (const auto& source : {bag, reloaded()}) {
        unique_variant out;
        ASSERT_EQ(source->Read(u"Root", &out, log.get()), S_OK);
        ASSERT_EQ(out.vt, VT_DISPATCH);
        // Reading creates a new Node through the registered factory instead of returning the
        // written object.
        ASSERT_NE(out.pdispVal, static_cast<IDispatch*>(root.get()));  // a new object of the class
        Node* r = as_node(out.pdispVal);
        EXPECT_EQ(r->gain, 1);
        EXPECT_EQ(r->name, u"root");
        ASSERT_TRUE(r->child);
        EXPECT_EQ(as_node(r->child.get())->name, u"child");
        ASSERT_TRUE(as_node(r->child.get())->child);
        EXPECT_EQ(as_node(as_node(r->child.get())->child.get())->gain, 3);
        ASSERT_TRUE(r->extra);
        EXPECT_EQ(as_node(r->extra.get())->name, u"extra");
    }
    EXPECT_TRUE(entries_of(log.get()).empty());

    // The bag took a snapshot: later changes to the object are not in it.
    root->gain = 100;
    unique_variant again;
    ASSERT_EQ(bag->Read(u"Root", &again, nullptr), S_OK);
    EXPECT_EQ(as_node(again.pdispVal)->gain, 1);
}

TEST_F(PropertyBagObjects, ObjectArraysAndNullObjectsRoundTrip) {
    unique_variant list;
    list.vt = VT_ARRAY | VT_UNKNOWN;
    // Lower bound 1, three elements. Slots 0 and 2 get Nodes whose references detach hands to the
    // array, and slot 1 stays null.
    list.parray = SafeArrayCreateVector(VT_UNKNOWN, 1, 3);
    auto* items = static_cast<IUnknown**>(list.parray->pvData);
    items[0] = static_cast<IDispatch*>(node(10, u"a").detach());
    items[2] = static_cast<IDispatch*>(node(30, u"c").detach());
    ASSERT_EQ(bag->Write(u"List", &list), S_OK);
    VARIANT none;
    none.vt = VT_DISPATCH;
    none.pdispVal = nullptr;
    // A null object is stored and must read back as VT_DISPATCH holding null, not as an empty
    // value.
    ASSERT_EQ(bag->Write(u"None", &none), S_OK);

    auto loaded = reloaded();
    unique_variant out;
    ASSERT_EQ(loaded->Read(u"List", &out, log.get()), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UNKNOWN);
    auto* back = static_cast<IUnknown**>(out.parray->pvData);
    ASSERT_NE(back[0], nullptr);
    EXPECT_EQ(back[1], nullptr);
    EXPECT_EQ(as_node(back[2])->gain, 30);
    unique_variant n;
    ASSERT_EQ(loaded->Read(u"None", &n, log.get()), S_OK);
    EXPECT_EQ(n.vt, VT_DISPATCH);
    EXPECT_EQ(n.pdispVal, nullptr);
}

TEST_F(PropertyBagObjects, ObjectsThatCannotBeSavedOrLoadedFailCleanly) {
    // No IPersistPropertyBag: the write fails and stores nothing.
    auto opaque = platform::make<Opaque>();
    VARIANT v;
    v.vt = VT_UNKNOWN;
    v.punkVal = opaque.get();
    // Only objects with IPersistPropertyBag can be written. The failed write leaves no name
    // behind.
    EXPECT_EQ(bag->Write(u"Opaque", &v), E_NOINTERFACE);
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::property_bag_names(bag.get(), &names), S_OK);
    EXPECT_TRUE(names.empty());

    // A nested value that cannot be read: the inner property and the outer one are both logged.
    auto root = node(1, u"root");
    root->child = node(2, u"child");
    v.vt = VT_DISPATCH;
    v.pdispVal = root.get();
    ASSERT_EQ(bag->Write(u"Root", &v), S_OK);
    std::string xml = saved_text(bag.get());
    // The first ">2<" in the text is the child's Gain, since the root's is 1. Replacing it with
    // "two" keeps the document well-formed, but the I4 no longer parses.
    const auto at = xml.find(">2<");
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, 3, ">two<");
    com_ptr<IPropertyBag> damaged;
    ASSERT_EQ(platform::load_property_bag_from_text(xml, log.get(), damaged.put()), S_OK);
    unique_variant out;
    // The failure bubbles up through the child's Load and the root's Load. The outer Read fails
    // and leaves out empty.
    EXPECT_TRUE(FAILED(damaged->Read(u"Root", &out, log.get())));
    EXPECT_EQ(out.vt, VT_EMPTY);
    const auto e = entries_of(log.get());
    // Entries run innermost first, and each level logs the property it could not read.
    ASSERT_EQ(e.size(), 3u);  // the child's Gain, the root's Child, the bag's Root
    EXPECT_EQ(e[0].property, u"Gain");
    EXPECT_EQ(e[1].property, u"Child");
    EXPECT_EQ(e[2].property, u"Root");

    // A bag kept past the object's Save no longer answers.
    auto keeper = node(5, u"keeper");
    // The keeper stores the bag it is given during Save. Once the outer Write returns, that bag
    // refuses both Write and Read with E_UNEXPECTED.
    keeper->keep_bag = true;
    v.pdispVal = keeper.get();
    ASSERT_EQ(bag->Write(u"Keeper", &v), S_OK);
    ASSERT_TRUE(keeper->kept);
    unique_variant late;
    late.vt = VT_I4;
    EXPECT_EQ(keeper->kept->Write(u"Late", &late), E_UNEXPECTED);
    EXPECT_EQ(keeper->kept->Read(u"Gain", &late, nullptr), E_UNEXPECTED);
    // Dropping the kept bag releases the keeper's reference to it before the fixture tears down.
    keeper->kept = nullptr;
}

TEST_F(PropertyBagObjects, AChainOfObjectsDeeperThanTheLimitIsRefused) {
    auto root = node(0, u"0");
    Node* last = root.get();
    // One hundred Nodes chained through child, gains 0 to 99. That depth is past the bag's limit,
    // so Write refuses it with E_INVALIDARG and stores nothing.
    for (int i = 1; i < 100; ++i) {
        last->child = node(i, u"n");
        last = as_node(last->child.get());
    }
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = root.get();
    EXPECT_EQ(bag->Write(u"Deep", &v), E_INVALIDARG);
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::property_bag_names(bag.get(), &names), S_OK);
    EXPECT_TRUE(names.empty());
}

TEST(ErrorLog, KeepsEveryEntryInOrder) {
    vstest::LiveObjectScope scope;
    com_ptr<IErrorLog> log;
    ASSERT_EQ(platform::create_error_log(log.put()), S_OK);
    EXCEPINFO info{};
    info.scode = E_FAIL;
    info.bstrDescription = SysAllocString(u"first");
    ASSERT_EQ(log->AddError(u"A", &info), S_OK);
    // The description is freed right after AddError, yet it is read back later. The log therefore
    // keeps its own copy.
    SysFreeString(info.bstrDescription);
    info = EXCEPINFO{};
    info.wCode = 7;
    // A null property name is accepted. With scode left at 0 and wCode 7, the entry's scode reads
    // back as 7.
    ASSERT_EQ(log->AddError(nullptr, &info), S_OK);
    // A null EXCEPINFO is refused and adds no entry, so the count stays at 2.
    EXPECT_EQ(log->AddError(u"B", nullptr), E_POINTER);
    const auto e = entries_of(log.get());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].property, u"A");
    EXPECT_EQ(e[0].description, u"first");
    EXPECT_EQ(e[1].scode, 7);

    vstest::CountingUnknown foreign;
    std::vector<platform::error_log_entry> none;
    // A foreign object is refused here with E_NOINTERFACE, unlike save_property_bag_to_text, which
    // gives E_INVALIDARG for one.
    EXPECT_EQ(platform::error_log_entries(reinterpret_cast<IErrorLog*>(&foreign), &none), E_NOINTERFACE);
}

}  // namespace
