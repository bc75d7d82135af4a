// VariantChangeType: the shared reference table, flags, objects, arrays and failure handling.
#include <fstream>
#include <map>
#include <sstream>

#include "conversion_table.h"
#include "counting_unknown.h"
#include "platform/exact_value_text.h"
#include "variant_builders.h"

namespace {

using platform::unique_variant;

// Tier-2 rows allowed to differ from the reference, by source text and target type, with why.
const std::map<std::pair<std::string, VARTYPE>, const char*> kTier2Exceptions = {
    {{"\"3,7\"", VT_DATE}, "a day and month without a year take the current year; the reference was recorded in 2026"},
};

// Reads the whole shared table and runs each row. A mismatch passes only for a tier-2 row whose
// exact source text and target type appear in kTier2Exceptions. Tier-1 rows are never excused. The
// file is opened in binary mode so line endings reach the reader as written.
TEST(VariantConversionTable, EveryRowOfTheSharedTable) {
    std::ifstream in(VS_SHARED_DATA_DIR "/variant-conversions.tsv", std::ios::binary);
    ASSERT_TRUE(in) << "missing " VS_SHARED_DATA_DIR "/variant-conversions.tsv";
    std::vector<std::string> errors;
    const auto rows = platform::read_conversion_table(in, errors);
    // The message reads errors.front() only when the expectation fails, which is exactly when
    // errors holds at least one entry.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // A floor on the row count catches a truncated or wrong file that would otherwise pass with
    // only a few rows checked.
    ASSERT_GT(rows.size(), 2000u);
    std::size_t tier1 = 0;
    for (const auto& row : rows) {
        const auto outcome = platform::run_conversion_row(row);
        if (row.tier == 1) ++tier1;
        if (outcome.matches) continue;
        // The key is the row's source text with its quotes, as the table writes it, plus the
        // target type. count gives 0 or 1.
        const bool excused = row.tier == 2 && kTier2Exceptions.count({row.src, row.dst_vt});
        EXPECT_TRUE(excused) << "line " << row.line << " (tier " << row.tier << "): " << row.src_vt << " " << row.src
                             << " -> " << row.dst_vt << ": expected " << outcome.expected << ", got " << outcome.got;
    }
    // Tier-1 rows are counted separately so the floor holds for rows that can never be excused,
    // not just for the file as a whole.
    EXPECT_GT(tier1, 2000u);
}

// Rows of our own, in the shared table's form, for conversions the shared table leaves out:
// currency at its extremes, a boolean true into unsigned types, infinities into single
// precision, a leading plus and minus together (a sign twice stays refused, as the shared
// table has it for "--1"), a negative zero written as text, and a time that rounds
// up to midnight.
TEST(VariantConversionTable, OwnRowsForTheRulesTheSharedTableLeavesOut) {
    // Same layout as the shared file: a header, then src_vt, src, dst_vt, expected HRESULT,
    // result_vt, result and tier, with numeric VARTYPEs. Failing rows leave result_vt and result
    // empty. A currency source is its raw 64-bit count of ten-thousandths, so 9223372036854775807
    // is 922337203685477.5807, shown in double as 922337203685477.62. A boolean -1 reaches each
    // unsigned type as all ones, such as 255 for one byte. Date 1.9999999999 rounds up to the next
    // midnight and still prints a time, while an exact 2 prints the date alone.
    std::istringstream in(
        "src_vt\tsrc\tdst_vt\thresult\tresult_vt\tresult\ttier\n"
        "6\t9223372036854775807\t5\t0x00000000\t5\t0x430a36e2eb1c432d(922337203685477.62)\t1\n6\t-"
        "9223372036854775808\t5\t0x00000000\t5\t0xc30a36e2eb1c432d(-922337203685477.62)"
        "\t1\n6\t9223372036854775807\t7\t0x00000000\t7\t0x430a36e2eb1c432d(922337203685477.62)\t1\n6\t-"
        "9223372036854775808\t7\t0x00000000\t7\t0xc30a36e2eb1c432d(-922337203685477.62)\t1\n11\t-"
        "1\t17\t0x00000000\t17\t255\t1\n11\t-1\t18\t0x00000000\t18\t65535\t1\n11\t-"
        "1\t19\t0x00000000\t19\t4294967295\t1\n11\t-"
        "1\t21\t0x00000000\t21\t18446744073709551615\t1\n11\t0\t19\t0x00000000\t19\t0\t1\n5\t0x7ff0000000000000(inf)"
        "\t4\t0x8002000A\t\t\t1\n5\t0xfff0000000000000(-inf)\t4\t0x8002000A\t\t\t1\n8\t\"+-1\"\t3\t0x00000000\t3\t-"
        "1\t1\n8\t\"-+2.5\"\t5\t0x00000000\t5\t0xc004000000000000(-2.5)\t1\n8\t\"++7\"\t2\t0x80020005\t\t\t1\n8\t\"-"
        "0\"\t5\t0x00000000\t5\t0x8000000000000000(-0)\t1\n8\t\"-0\"\t4\t0x00000000\t4\t0x80000000(-0)\t1\n8\t\"-0."
        "00\"\t5\t0x00000000\t5\t0x8000000000000000(-0)\t1\n8\t\"-0\"\t3\t0x00000000\t3\t0\t1\n7\t0x3ffffffffff920c8(1."
        "9999999999)\t8\t0x00000000\t8\t\"1/1/1900 12:00:00 "
        "AM\"\t1\n7\t0x3feffffffffea028(0.99999999999)\t8\t0x00000000\t8\t\"12/31/1899 12:00:00 "
        "AM\"\t1\n7\t0x4000000000000000(2)\t8\t0x00000000\t8\t\"1/1/1900\"\t1\n");
    std::vector<std::string> errors;
    const auto rows = platform::read_conversion_table(in, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    // An exact count confirms the reader split every row, so none can be dropped or merged without
    // notice.
    ASSERT_EQ(rows.size(), 21u);
    for (const auto& row : rows) {
        const auto outcome = platform::run_conversion_row(row);
        EXPECT_TRUE(outcome.matches) << "row " << row.line << ": " << row.src_vt << " " << row.src << " -> "
                                     << row.dst_vt << ": expected " << outcome.expected << ", got " << outcome.got;
    }
}

// The exact text reader and writer agree with each other for every type they know.
TEST(VariantConversionTable, ExactValueTextRoundTrips) {
    const std::pair<VARTYPE, const char*> cases[] = {{VT_I1, "-128"},
                                                     {VT_UI8, "18446744073709551615"},
                                                     {VT_R4, "0x3dcccccd(0.100000001)"},
                                                     {VT_R8, "0x7ff8000000000000(nan)"},
                                                     {VT_CY, "-21474836480000"},
                                                     {VT_BOOL, "-1"},
                                                     {VT_ERROR, "0x80020005"},
                                                     {VT_DECIMAL, "scale=3,sign=128,hi=0,lo=12345"},
                                                     {VT_BSTR, "\"a\\\"b\\\\c\\u00a0\\uff11\""},
                                                     {VT_EMPTY, ""}};
    for (const auto& [vt, text] : cases) {
        // A fresh owner per case, so each parse starts from VT_EMPTY rather than the previous
        // case's value.
        unique_variant v;
        ASSERT_EQ(platform::parse_exact_value_text(vt, text, &v), S_OK) << text;
        EXPECT_EQ(platform::exact_value_text(v), text);
    }
    unique_variant v;
    EXPECT_EQ(platform::parse_exact_value_text(VT_I1, "128", &v), E_INVALIDARG);
    EXPECT_EQ(platform::parse_exact_value_text(VT_BSTR, "\"open", &v), E_INVALIDARG);
    EXPECT_EQ(platform::parse_exact_value_text(VT_BSTR, "\"bad\\u12\"", &v), E_INVALIDARG);
    EXPECT_EQ(platform::parse_exact_value_text(VT_DECIMAL, "scale=29,sign=0,hi=0,lo=1", &v), E_INVALIDARG);
}

// An object whose default member (DISPID_VALUE) answers a fixed value and counts the calls.
class ValueObject final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        // Only IUnknown and IDispatch are answered, both with the same pointer. The output is
        // nulled before a refusal, and each success takes a reference the caller must release.
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    // Counting only: the object lives on the stack, so Release never deletes it. Tests read refs
    // to check that every reference taken was returned, starting from the creator's 1.
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    // Answers only a property get of DISPID_VALUE with IID_NULL and no arguments; anything else is
    // DISP_E_MEMBERNOTFOUND. calls counts every call, refused or not, so a test can prove whether
    // the object was asked.
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) noexcept override {
        ++calls;
        if (id != DISPID_VALUE || riid != IID_NULL || flags != DISPATCH_PROPERTYGET || !params || params->cArgs != 0)
            return DISP_E_MEMBERNOTFOUND;
        // A failing code set in fail_with is returned as is, with result left untouched.
        if (FAILED(fail_with)) return fail_with;
        return VariantCopy(result, &value);
    }
    ULONG refs = 1;
    int calls = 0;
    HRESULT fail_with = S_OK;
    // Copied into each result, so the object keeps its own value. Tests clear it themselves when
    // it holds a string.
    VARIANT value{};
};

TEST(VariantChangeType, ObjectsConvertThroughTheirDefaultMember) {
    ValueObject obj;
    obj.value.vt = VT_BSTR;
    obj.value.bstrVal = SysAllocString(u"42");
    unique_variant src, dst;
    src.vt = VT_DISPATCH;
    src.pdispVal = &obj;
    // src's own reference, so refs reads 2 until src lets go.
    obj.AddRef();
    // The default member answers the string "42", which then converts to the number 42 after a
    // single Invoke.
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(dst.vt, VT_I4);
    EXPECT_EQ(dst.lVal, 42);
    EXPECT_EQ(obj.calls, 1);

    // VARIANT_NOVALUEPROP refuses instead of asking the object.
    unique_variant untouched = vstest::i2(5);
    // The flag stops the conversion before Invoke, so calls stays 1 and the destination keeps its
    // VT_I2 5.
    EXPECT_EQ(VariantChangeType(&untouched, &src, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(untouched.vt, VT_I2);
    EXPECT_EQ(obj.calls, 1);

    // A failing default member fails the conversion with its code.
    obj.fail_with = DISP_E_EXCEPTION;
    EXPECT_EQ(VariantChangeType(&untouched, &src, 0, VT_I4), DISP_E_EXCEPTION);
    EXPECT_EQ(untouched.iVal, 5);
    obj.fail_with = S_OK;

    // To an interface type: the object itself, counted; in place replaces the source.
    unique_variant as_unknown;
    // Three references: the object's own, src's and the one the result took.
    ASSERT_EQ(VariantChangeType(&as_unknown, &src, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(as_unknown.vt, VT_UNKNOWN);
    EXPECT_EQ(obj.refs, 3u);
    as_unknown.reset();
    // Nothing converts to a null object; a number is not an object.
    unique_variant empty, no_object;
    // VT_EMPTY converts to a null VT_DISPATCH rather than failing.
    ASSERT_EQ(VariantChangeType(&no_object, &empty, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(no_object.vt, VT_DISPATCH);
    EXPECT_EQ(no_object.pdispVal, nullptr);
    unique_variant number;
    number.vt = VT_I4;
    EXPECT_EQ(VariantChangeType(&no_object, &number, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
    // In place, src's object is replaced by the BSTR its default member returns, and src's
    // reference is released. That brings refs back to 1.
    ASSERT_EQ(VariantChangeType(&src, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(src.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(src.bstrVal), u"42");
    EXPECT_EQ(obj.refs, 1u);
    (void)VariantClear(&obj.value);
}

// value points back at obj without taking a reference, so converting reaches the same object
// again. The conversion must stop with DISP_E_TYPEMISMATCH instead of recursing. refs returning to
// 1 after the reset shows every reference taken along the way was given back.
TEST(VariantChangeType, AnObjectWhoseValueIsItselfEndsWithoutLooping) {
    ValueObject obj;
    obj.value.vt = VT_DISPATCH;
    obj.value.pdispVal = &obj;
    unique_variant src, dst;
    src.vt = VT_DISPATCH;
    src.pdispVal = &obj;
    obj.AddRef();
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    src.reset();
    EXPECT_EQ(obj.refs, 1u);
}

// By default VARIANT_TRUE becomes the number text -1. VARIANT_ALPHABOOL turns both true and false
// into words.
TEST(VariantChangeType, BooleansAsWordsOnlyWhenAsked) {
    unique_variant src, dst;
    src.vt = VT_BOOL;
    src.boolVal = VARIANT_TRUE;
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(platform::bstr_view(dst.bstrVal), u"-1");
    ASSERT_EQ(VariantChangeType(&dst, &src, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(platform::bstr_view(dst.bstrVal), u"True");
    src.boolVal = VARIANT_FALSE;
    ASSERT_EQ(VariantChangeType(&dst, &src, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(platform::bstr_view(dst.bstrVal), u"False");
}

// dst starts as "keep", so a failed call that cleared or overwrote it would show.
TEST(VariantChangeType, FailureLeavesTheDestinationAsItWas) {
    unique_variant src, dst;
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocString(u"not a number");
    dst.vt = VT_BSTR;
    dst.bstrVal = SysAllocString(u"keep");
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(dst.bstrVal), u"keep");
    // In place as well.
    EXPECT_EQ(VariantChangeType(&src, &src, 0, VT_R8), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(src.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(src.bstrVal), u"not a number");
    // An overflow too.
    unique_variant big = vstest::i4(70000);
    // 70000 exceeds VT_I2's largest value, 32767, so the in-place conversion overflows and leaves
    // the VT_I4 as it was.
    EXPECT_EQ(VariantChangeType(&big, &big, 0, VT_I2), DISP_E_OVERFLOW);
    EXPECT_EQ(big.vt, VT_I4);
    EXPECT_EQ(big.lVal, 70000);
}

// ref is a plain VARIANT pointing at a stack LONG and owns nothing, so it is never cleared.
// Converting to another type reads through the pointer.
TEST(VariantChangeType, ReferencesAreReadThrough) {
    LONG value = 1234;
    VARIANT ref;
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &value;
    unique_variant dst;
    ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(platform::bstr_view(dst.bstrVal), u"1234");
    // Same type: the value, not the reference.
    ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(dst.vt, VT_I4);
    EXPECT_EQ(dst.lVal, 1234);
}

// b gives two dimensions of two elements: the first with lower bound 1, the second with 0. Cells
// are filled with i innermost, so the data runs "1", "2.5", "&H10", "(4)". These convert to 1,
// then 2 (2.5 rounds to the even 2), then 16 from the hex prefix and -4 from the parentheses. The
// result keeps lower bound 1 on dimension 1.
TEST(VariantChangeType, ArraysConvertElementByElement) {
    unique_variant src, dst;
    src.vt = VT_ARRAY | VT_BSTR;
    SAFEARRAYBOUND b[] = {{2, 1}, {2, 0}};
    src.parray = SafeArrayCreate(VT_BSTR, 2, b);
    const char16_t* texts[] = {u"1", u"2.5", u"&H10", u"(4)"};
    int n = 0;
    for (LONG j = 0; j < 2; ++j)
        for (LONG i = 1; i <= 2; ++i) {
            LONG idx[] = {i, j};
            // SafeArrayPutElement stores its own copy of the string, so t frees only its own at
            // the end of each pass.
            platform::unique_bstr t{std::u16string_view(texts[n++])};
            ASSERT_EQ(SafeArrayPutElement(src.parray, idx, t.get()), S_OK);
        }
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_ARRAY | VT_I2), S_OK);
    ASSERT_EQ(dst.vt, VT_ARRAY | VT_I2);
    SHORT* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(dst.parray, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(data[2], 16);
    EXPECT_EQ(data[3], -4);
    ASSERT_EQ(SafeArrayUnaccessData(dst.parray), S_OK);
    LONG lb = 0;
    ASSERT_EQ(SafeArrayGetLBound(dst.parray, 1, &lb), S_OK);
    EXPECT_EQ(lb, 1);

    // One bad element fails the whole conversion and changes nothing.
    LONG idx[] = {2, 1};
    // Index {2, 1} is the last cell written, which held "(4)"; the text "x" cannot become a
    // number.
    platform::unique_bstr bad(std::u16string_view(u"x"));
    ASSERT_EQ(SafeArrayPutElement(src.parray, idx, bad.get()), S_OK);
    // The old pointer proves a failed conversion leaves dst's existing array in place.
    SAFEARRAY* before = dst.parray;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_ARRAY | VT_R8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dst.parray, before);
    // An array is not a scalar, nor the other way round.
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // Array to scalar and scalar to array both fail as type mismatches.
    unique_variant scalar;
    scalar.vt = VT_I4;
    EXPECT_EQ(VariantChangeType(&dst, &scalar, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(VariantChangeType, BadInput) {
    unique_variant src, dst;
    src.vt = VT_I4;
    src.lVal = 1;
    // A null destination is E_POINTER, while a null source is E_INVALIDARG.
    EXPECT_EQ(VariantChangeType(nullptr, &src, 0, VT_I2), E_POINTER);
    EXPECT_EQ(VariantChangeType(&dst, nullptr, 0, VT_I2), E_INVALIDARG);
    // Each target that is not a plain VARIANT type gives DISP_E_BADVARTYPE and leaves dst
    // VT_EMPTY. These include a by-reference or vector flag, a bare 15 and 0xFFFF.
    for (VARTYPE bad : {VARTYPE(VT_VARIANT), VARTYPE(VT_VOID), VARTYPE(VT_I4 | VT_BYREF), VARTYPE(VT_VECTOR | VT_I4),
                        VARTYPE(15), VARTYPE(VT_LPWSTR), VARTYPE(0xFFFF)}) {
        EXPECT_EQ(VariantChangeType(&dst, &src, 0, bad), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(dst.vt, VT_EMPTY);
    }
    VARIANT odd;
    odd.vt = VT_HRESULT;
    odd.lVal = 0;
    // A VT_HRESULT source is refused as a bad type as well, even with a zero payload.
    EXPECT_EQ(VariantChangeType(&dst, &odd, 0, VT_I4), DISP_E_BADVARTYPE);
    // A null BSTR reads as an empty string.
    unique_variant null_text;
    null_text.vt = VT_BSTR;
    null_text.bstrVal = nullptr;
    // The empty text is no number, so VT_I4 fails, while VT_BSTR succeeds with a string of length
    // 0.
    EXPECT_EQ(VariantChangeType(&dst, &null_text, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&dst, &null_text, 0, VT_BSTR), S_OK);
    EXPECT_EQ(SysStringLen(dst.bstrVal), 0u);
}

}  // namespace
