// The property record and the value record as bytes: the profile's worked record, a value of
// every type the record holds (and each it refuses), version words, and outside input that
// is cut short, lies about its lengths or nests too deep.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "persist/property_map.h"
#include "persist/property_record.h"
#include "persist/value_record.h"
#include "platform/activation.h"
#include "support/persist_fakes.h"
#include "variant_builders.h"

namespace {

using acquiremode::persist::ReadPropertyRecord;
using acquiremode::persist::ReadValueRecord;
using acquiremode::persist::WritePropertyRecord;
using acquiremode::persist::WriteValueRecord;
using platform::com_ptr;
using platform::unique_variant;
using vstest::CPropertyHolder;
using vstest::put_all;
using vstest::typed;

// --- values --------------------------------------------------------------------------------

std::string record_of(const VARIANT& v, HRESULT expected = S_OK) {
    auto s = vstest::empty_stream();
    EXPECT_EQ(WriteValueRecord(s.get(), v), expected);
    return vstest::hex_of(s.get());
}

// Reads the record back and writes it again: the bytes must come out as they went in.
std::string reread(const std::string& hex, VARIANT* out) {
    auto s = vstest::stream_of(hex);
    EXPECT_EQ(ReadValueRecord(s.get(), out), S_OK) << hex;
    return record_of(*out);
}

struct value_case {
    const char* what;
    std::function<unique_variant()> make;
    const char* bytes;
};

class ValueRecords : public ::testing::TestWithParam<value_case> {};

TEST_P(ValueRecords, WriteTheStoredBytesAndReadBackTheSameValue) {
    const auto& c = GetParam();
    const unique_variant v = c.make();
    const auto hex = record_of(v);
    EXPECT_EQ(hex, vstest::to_hex(vstest::from_hex(c.bytes)));
    unique_variant back;
    EXPECT_EQ(reread(hex, &back), hex);
    EXPECT_EQ(back.vt, v.vt);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAcceptedType, ValueRecords,
    ::testing::Values(
        value_case{"I1", [] { return typed(VT_I1, -2); }, "1000 fe"},
        value_case{"UI1", [] { return typed(VT_UI1, 0xAB); }, "1100 ab"},
        value_case{"I2", [] { return typed(VT_I2, -3); }, "0200 fdff"},
        value_case{"BOOL true", [] { return typed(VT_BOOL, VARIANT_TRUE); }, "0b00 ffff"},
        value_case{"BOOL false", [] { return typed(VT_BOOL, VARIANT_FALSE); }, "0b00 0000"},
        value_case{"UI2", [] { return typed(VT_UI2, 0x1234); }, "1200 3412"},
        value_case{"I4", [] { return typed(VT_I4, 12); }, "0300 0c000000"},
        value_case{"R4", [] { return vstest::filled(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; }); }, "0400 0000c03f"},
        value_case{"ERROR", [] { return typed(VT_ERROR, static_cast<LONG>(0x80004005)); }, "0a00 05400080"},
        value_case{"UI4", [] { return typed(VT_UI4, 0xFFFFFFFF); }, "1300 ffffffff"},
        value_case{"INT", [] { return typed(VT_INT, 7); }, "1600 07000000"},
        value_case{"UINT", [] { return typed(VT_UINT, 8); }, "1700 08000000"},
        value_case{"R8", [] { return vstest::r8(20.5); }, "0500 0000000000803440"},
        value_case{"CY", [] { return typed(VT_CY, 15000); }, "0600 983a000000000000"},
        value_case{"DATE", [] { return vstest::filled(VT_DATE, [](VARIANT& v) { v.date = 2.0; }); },
                   "0700 0000000000000040"},
        value_case{"string", [] { return vstest::bstr(u"A"); }, "0800 04000000 4100 0000"},
        value_case{"empty string", [] { return vstest::bstr(u""); }, "0800 02000000 0000"},
        value_case{"null string", [] { return vstest::null_bstr(); }, "0800 00000000"},
        value_case{"null object", [] { return typed(VT_DISPATCH, 0); }, "0900 00000000000000000000000000000000"},
        value_case{"null unknown", [] { return typed(VT_UNKNOWN, 0); }, "0d00 00000000000000000000000000000000"},
        value_case{"two-dimensional I4",
                   [] {
                       return vstest::array(VT_I4, {{2, 0}, {3, 1}}, [](SAFEARRAY* a) {
                           put_all<LONG>(a, {1, 2, 3, 4, 5, 6});
                       });
                   },
                   "0320 0200 00000000 02000000 01000000 03000000"
                   "01000000 02000000 03000000 04000000 05000000 06000000"},
        value_case{"empty dimension",
                   [] {
                       return vstest::array(VT_R8, {{0, 5}, {4, 0}});
                   },
                   "0520 0200 05000000 00000000 00000000 04000000"},
        value_case{"array type without an array", [] { return typed(VT_ARRAY | VT_I4, 0); }, "0320 0000 0000"},
        value_case{"string array with a null element",
                   [] {
                       return vstest::array(VT_BSTR, {{2, 1}}, [](SAFEARRAY* a) {
                           static_cast<BSTR*>(a->pvData)[0] = SysAllocString(u"x");
                       });
                   },
                   "0820 0100 01000000 02000000 04000000 7800 0000 00000000"},
        value_case{
            "variant array, nested",
            [] {
                return vstest::array(VT_VARIANT, {{3, 0}}, [](SAFEARRAY* a) {
                    auto* e = static_cast<VARIANT*>(a->pvData);
                    typed(VT_I2, 5).release_to(&e[0]);
                    vstest::bstr(u"").release_to(&e[1]);
                    vstest::array(VT_UI1, {{2, 0}}, [](SAFEARRAY* b) { put_all<BYTE>(b, {9, 10}); }).release_to(&e[2]);
                });
            },
            "0c20 0100 00000000 03000000 0200 0500 0800 02000000 0000 1120 0100 00000000 02000000 090a"},
        value_case{"object array of nulls",
                   [] {
                       return vstest::array(VT_DISPATCH, {{2, 0}});
                   },
                   "0920 0100 00000000 02000000 00000000000000000000000000000000 00000000000000000000000000000000"}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(ValueRecord, StringStopsAtItsFirstNul) {
    static const char16_t with_nul[] = {u'a', 0, u'b'};
    const unique_variant v = vstest::bstr(std::u16string_view(with_nul, 3));
    const auto hex = record_of(v);
    EXPECT_EQ(hex, "0800040000006100"
                   "0000");
    unique_variant back;
    EXPECT_EQ(reread(hex, &back), hex);
    EXPECT_EQ(SysStringLen(back.bstrVal), 1u);
}

TEST(ValueRecord, NullAndEmptyStringsReadBackApart) {
    unique_variant null_back, empty_back;
    (void)reread("0800 00000000", &null_back);
    (void)reread("0800 02000000 0000", &empty_back);
    EXPECT_EQ(null_back.bstrVal, nullptr);
    ASSERT_NE(empty_back.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(empty_back.bstrVal), 0u);
}

TEST(ValueRecord, RefusedTypesFailAfterTheirTypeCode) {
    struct refused {
        VARTYPE vt;
        const char* written;
    };
    for (const auto& c : std::vector<refused>{{VT_EMPTY, "0000"},
                                              {VT_NULL, "0100"},
                                              {VT_DECIMAL, "0e00"},
                                              {VT_I8, "1400"},
                                              {VT_UI8, "1500"},
                                              {VT_BYREF | VT_I4, "0340"},
                                              {VT_VARIANT | VT_BYREF, "0c40"}}) {
        unique_variant v = typed(c.vt, 0);
        LONG target = 0;
        if (c.vt & VT_BYREF) v.plVal = &target;
        EXPECT_EQ(record_of(v, E_FAIL), c.written) << c.vt;
        // The same codes are refused when read.
        VARIANT back;
        VariantInit(&back);
        auto s = vstest::stream_of(std::string(c.written) + "0000000000000000");
        EXPECT_EQ(ReadValueRecord(s.get(), &back), E_FAIL) << c.vt;
        EXPECT_EQ(back.vt, VT_EMPTY);
    }
}

// An array whose element type the reader refuses is refused before anything is written,
// empty or absent as well: a record that saved could not be read back, and would take the
// properties after it along.
TEST(ValueRecord, ArraysOfRefusedTypesWriteNothing) {
    struct refused {
        const char* what;
        VARTYPE base;
        std::vector<SAFEARRAYBOUND> dims;  // none: an array-typed value without an array
    } cases[] = {
        {"decimals", VT_DECIMAL, {{1, 0}}},
        {"no 64-bit integers", VT_I8, {{0, 0}}},
        {"no unsigned 64-bit integers", VT_UI8, {{0, 3}, {0, 0}}},
        {"no decimals", VT_DECIMAL, {{0, 0}}},
        {"no array of 64-bit integers", VT_I8, {}},
    };
    for (const auto& c : cases) {
        unique_variant v;
        if (c.dims.empty()) {
            v.vt = VT_ARRAY | c.base;
            v.parray = nullptr;
        } else {
            v = vstest::array(c.base, c.dims);
            ASSERT_NE(v.parray, nullptr) << c.what;
        }
        EXPECT_EQ(record_of(v, E_FAIL), "") << c.what;
    }
}

// A reference to an array is written as the array it refers to, and reads back as that array.
TEST(ValueRecord, ArrayByReferenceIsWrittenAsTheArray) {
    unique_variant plain = vstest::array(VT_I4, {{2, 1}}, [](SAFEARRAY* a) { put_all<LONG>(a, {7, -1}); });
    VARIANT by_reference;
    VariantInit(&by_reference);
    by_reference.vt = VT_ARRAY | VT_BYREF | VT_I4;
    by_reference.pparray = &plain.parray;
    const std::string expected = record_of(plain);
    EXPECT_EQ(expected, "0320"
                        "0100"
                        "01000000"
                        "02000000"
                        "07000000"
                        "ffffffff");
    EXPECT_EQ(record_of(by_reference), expected);
    unique_variant back;
    EXPECT_EQ(reread(expected, &back), expected);
    EXPECT_EQ(back.vt, VT_ARRAY | VT_I4);

    by_reference.pparray = nullptr;
    EXPECT_EQ(record_of(by_reference, E_POINTER), "");
}

// --- objects ---------------------------------------------------------------------------------

constexpr CLSID CLSID_TestStreamed = platform::make_guid("7A1D3B40-2C55-4E1F-9C0A-0D1E2F304152");

// An object with a stream form of its own: four bytes.
class CStreamed final : public platform::implements<CStreamed, IPersistStream, IDispatch> {
public:
    LONG number = 0;
    HRESULT GetClassID(CLSID* id) noexcept override {
        *id = CLSID_TestStreamed;
        return S_OK;
    }
    HRESULT IsDirty() noexcept override { return S_FALSE; }
    HRESULT Load(IStream* s) noexcept override {
        ULONG read = 0;
        RETURN_IF_FAILED(s->Read(&number, 4, &read));
        return read == 4 ? S_OK : E_FAIL;
    }
    HRESULT Save(IStream* s, BOOL) noexcept override { return s->Write(&number, 4, nullptr); }
    HRESULT GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return E_NOTIMPL;
    }
};

class CStreamedFactory final : public platform::implements<CStreamedFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) noexcept override {
        return platform::make<CStreamed>()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

TEST(ValueRecord, ObjectTravelsAsItsClassAndItsOwnStreamForm) {
    vstest::LiveObjectScope live;
    DWORD cookie = 0;
    {
        auto factory = platform::make<CStreamedFactory>();
        ASSERT_EQ(
            CoRegisterClassObject(CLSID_TestStreamed, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
    }
    {
        auto object = platform::make<CStreamed>();
        object->number = 0x01020304;
        unique_variant v;
        v.vt = VT_DISPATCH;
        v.pdispVal = object.try_as<IDispatch>().detach();
        const auto hex = record_of(v);
        EXPECT_EQ(hex, "0900"
                       "403b1d7a552c1f4e9c0a0d1e2f304152"
                       "04030201");
        unique_variant back;
        EXPECT_EQ(reread(hex, &back), hex);
        ASSERT_EQ(back.vt, VT_DISPATCH);
        ASSERT_NE(back.pdispVal, nullptr);

        // An object whose class nobody serves: the creation's failure, as it stands.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        unique_variant lost;
        auto s = vstest::stream_of(hex);
        const HRESULT hr = ReadValueRecord(s.get(), &lost);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(hr, E_FAIL);
        EXPECT_EQ(lost.vt, VT_EMPTY);
    }
    // An object without a stream form of its own cannot be written.
    vstest::CountingUnknown plain;
    const unique_variant v = vstest::unknown(&plain);
    EXPECT_EQ(record_of(v, E_NOINTERFACE), "0d00");
    EXPECT_EQ(plain.refs, 2u) << "the value's own reference, and no other";
}

// --- the property record -----------------------------------------------------------------------

std::string hex(const char* spaced) { return vstest::to_hex(vstest::from_hex(spaced)); }

constexpr const char* worked_record = "00030000 0800 04000000 41000000 0800 04000000 42000000 0b00 ffff";

com_ptr<CPropertyHolder> profile_holder(const char16_t* name, const char16_t* category, VARIANT_BOOL mark) {
    auto holder = platform::make<CPropertyHolder>();
    const unique_variant n = vstest::bstr(name), c = vstest::bstr(category), m = typed(VT_BOOL, mark);
    holder->set(5, n);
    holder->set(6, c);
    holder->set(21, m);
    return holder;
}

TEST(PropertyRecord, ProfileRecordIsTheWorkedBytesAndReadsBackInMapOrder) {
    vstest::LiveObjectScope live;
    auto holder = profile_holder(u"A", u"B", VARIANT_TRUE);
    auto s = vstest::empty_stream();
    ASSERT_EQ(WritePropertyRecord(s.get(), holder.get(), acquiremode::persist::profile_properties), S_OK);
    EXPECT_EQ(vstest::hex_of(s.get()), hex(worked_record));

    auto loaded = platform::make<CPropertyHolder>();
    auto in = vstest::stream_of(worked_record);
    ASSERT_EQ(ReadPropertyRecord(in.get(), loaded.get(), acquiremode::persist::profile_properties), S_OK);
    EXPECT_EQ(loaded->puts, (std::vector<DISPID>{5, 6, 21}));
    EXPECT_EQ(std::u16string(platform::bstr_view(loaded->values[5].bstrVal)), u"A");
    EXPECT_EQ(loaded->values[21].boolVal, VARIANT_TRUE);

    // A class without properties writes the version word alone.
    auto bare = vstest::empty_stream();
    ASSERT_EQ(WritePropertyRecord(bare.get(), holder.get(), acquiremode::persist::no_properties), S_OK);
    EXPECT_EQ(vstest::hex_of(bare.get()), "00030000");
}

TEST(PropertyRecord, VersionWordsUpTo0x300AreReadAlike) {
    vstest::LiveObjectScope live;
    const std::string body = "0800 04000000 41000000 0800 04000000 42000000 0b00 ffff";
    struct version_case {
        const char* word;
        HRESULT expected;
        size_t puts;
    };
    for (const auto& c : std::vector<version_case>{{"00030000", S_OK, 3},
                                                   {"00000000", S_OK, 3},
                                                   {"ff020000", S_OK, 3},
                                                   {"01030000", E_FAIL, 0},
                                                   {"0000ffff", E_FAIL, 0}}) {
        auto loaded = platform::make<CPropertyHolder>();
        auto in = vstest::stream_of(std::string(c.word) + body);
        EXPECT_EQ(ReadPropertyRecord(in.get(), loaded.get(), acquiremode::persist::profile_properties), c.expected)
            << c.word;
        EXPECT_EQ(loaded->puts.size(), c.puts) << c.word;
    }
}

TEST(PropertyRecord, FailingGetterOrSetterStopsTheRecordWhereItIs) {
    vstest::LiveObjectScope live;
    auto holder = profile_holder(u"A", u"B", VARIANT_TRUE);
    holder->refused.insert(6);
    auto s = vstest::empty_stream();
    EXPECT_EQ(WritePropertyRecord(s.get(), holder.get(), acquiremode::persist::profile_properties), E_FAIL);
    EXPECT_EQ(vstest::hex_of(s.get()), hex("00030000 0800 04000000 41000000"));

    auto loaded = platform::make<CPropertyHolder>();
    loaded->refused.insert(6);
    auto in = vstest::stream_of(worked_record);
    EXPECT_EQ(ReadPropertyRecord(in.get(), loaded.get(), acquiremode::persist::profile_properties), E_FAIL);
    EXPECT_EQ(loaded->puts, (std::vector<DISPID>{5}));
    EXPECT_EQ(loaded->values.count(21), 0u);
}

// Every prefix of a good record is a record cut short: a failure, with what came before put.
TEST(PropertyRecord, EveryTruncationFailsAndKeepsWhatWasPut) {
    vstest::LiveObjectScope live;
    const auto full = vstest::from_hex(worked_record);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        auto loaded = platform::make<CPropertyHolder>();
        com_ptr<IStream> in;
        ASSERT_EQ(platform::create_memory_stream(full.data(), cut, in.put()), S_OK);
        EXPECT_EQ(ReadPropertyRecord(in.get(), loaded.get(), acquiremode::persist::profile_properties), E_FAIL) << cut;
        const size_t whole_values = cut >= 24 ? 2 : cut >= 14 ? 1 : 0;
        EXPECT_EQ(loaded->puts.size(), whole_values) << cut;
    }
}

// Outside input whose lengths, counts or nesting the stream cannot back is refused before
// anything is allocated for it; the sanitizer build would report an allocation it made.
TEST(ValueRecord, LyingLengthsCountsAndNestingAreRefused) {
    vstest::LiveObjectScope live;
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "0c20 0100 00000000 01000000 ";
    deep += "0300 01000000";
    struct bad_case {
        const char* what;
        std::string bytes;
    };
    for (const auto& c : std::vector<bad_case>{
             {"odd string length", "0800 03000000 410000"},
             {"string longer than the stream", "0800 feffffff 4100 0000"},
             {"string length one past the end", "0800 06000000 4100 0000"},
             {"element count beyond the stream", "0320 0100 00000000 ffffffff 01000000"},
             {"dimension product overflowing",
              "0220 0400 00000000 ffffffff 00000000 ffffffff 00000000 ffffffff 00000000 ffffffff"},
             {"variant elements beyond the stream", "0c20 0100 00000000 00000001 0300 01000000"},
             {"object elements beyond the stream", "0d20 0100 00000000 00010000 00000000000000000000000000000000"},
             {"dimension count beyond the stream", "0320 ffff 00000000 01000000"},
             {"arrays nested too deep", deep},
             {"no-array padding not zero", "0320 0000 0100"},
             {"unknown type", "4000 00000000"},
             {"vector flag", "0310 01000000"},
             {"variant alone", "0c00 0300 01000000"},
             {"object cut inside its class", "0900 0000000000"}}) {
        unique_variant v;
        auto s = vstest::stream_of(c.bytes);
        EXPECT_EQ(ReadValueRecord(s.get(), &v), E_FAIL) << c.what;
        EXPECT_EQ(v.vt, VT_EMPTY) << c.what;
    }
    // Within the depth, nesting reads.
    std::string shallow;
    for (int i = 0; i < 8; ++i) shallow += "0c20 0100 00000000 01000000 ";
    shallow += "0300 01000000";
    unique_variant v;
    auto s = vstest::stream_of(shallow);
    EXPECT_EQ(ReadValueRecord(s.get(), &v), S_OK);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
}

}  // namespace
