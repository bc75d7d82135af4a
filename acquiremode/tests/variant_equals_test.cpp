// VariantEquals: the strict comparison behind IsModified, the dirty test and the change sinks.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "platform/com.h"
#include "settings/variant_equals.h"
#include "variant_builders.h"

namespace {

using platform::unique_variant;
using vstest::i2;
using vstest::i4;
using vstest::r8;
using vstest::r8_bits;
using vstest::typed;

// Short alias for the string builder, used throughout the table.
unique_variant str(const char16_t* s) { return vstest::bstr(s); }
unique_variant decimal(LONG x) {
    // Sets only the low 32 bits of the mantissa; equal inputs still give decimals that
    // VariantEquals calls unequal.
    return vstest::filled(VT_DECIMAL, [x](VARIANT& v) { v.decVal.s2.Lo32 = static_cast<ULONG>(x); });
}

// An array of VT_I4 with the given bounds (first dimension first) holding 1, 2, 3...
// (`bump` changes the last element); of another type, zeroed.
unique_variant i4_array(std::vector<SAFEARRAYBOUND> bounds, LONG bump = 0, VARTYPE vt = VT_I4) {
    return vstest::array(vt, bounds, [&](SAFEARRAY* a) {
        if (vt != VT_I4) return;
        ULONG n = 1;
        // The element count is the product of all dimensions; {{2,0},{3,0}} gives 6 elements,
        // filled with 1 through 6.
        for (auto& b : bounds) n *= b.cElements;
        auto* data = static_cast<LONG*>(a->pvData);
        for (ULONG i = 0; i < n; ++i) data[i] = static_cast<LONG>(i + 1);
        // The guard skips empty arrays; otherwise bump is added to the last element, so bump 1
        // turns 3 into 4 in a three-element array.
        if (n) data[n - 1] += bump;
    });
}
unique_variant bstr_array(std::initializer_list<const char16_t*> texts) {
    return vstest::array(VT_BSTR, {{static_cast<ULONG>(texts.size()), 0}}, [&](SAFEARRAY* a) {
        auto* data = static_cast<BSTR*>(a->pvData);
        // A null entry stays a null BSTR, which the comparison keeps distinct from an empty
        // string.
        for (const char16_t* t : texts) *data++ = t ? SysAllocString(t) : nullptr;
    });
}
// A VT_VARIANT array holding copies of `items`.
unique_variant variant_array(std::initializer_list<unique_variant> items) {
    return vstest::array(VT_VARIANT, {{static_cast<ULONG>(items.size()), 0}}, [&](SAFEARRAY* a) {
        auto* data = static_cast<VARIANT*>(a->pvData);
        // A failed copy returns from the lambda only, leaving the remaining elements as the array
        // builder made them.
        for (const unique_variant& item : items) ASSERT_EQ(VariantCopy(data++, &item), S_OK);
    });
}

struct equals_case {
    const char* name;
    unique_variant a, b;
    bool equal;
};

// A NaN bit pattern with a nonzero payload; adding 1 changes only the payload, so the result is
// still a NaN.
constexpr std::uint64_t quiet_nan = 0x7FF8000000000001ull;

// Each row gives two variants and whether they must compare equal; every row is checked in both
// orders.
TEST(VariantEquals, TableOfTypeClasses) {
    const equals_case cases[] = {
        {"empty and empty", vstest::empty(), vstest::empty(), true},
        {"null and null", typed(VT_NULL, 0), typed(VT_NULL, 0), true},
        {"empty and null", vstest::empty(), typed(VT_NULL, 0), false},
        {"equal longs", i4(5), i4(5), true},
        {"different longs", i4(5), i4(6), false},
        {"VT_I4 5 against VT_I2 5", i4(5), i2(5), false},
        {"equal doubles", r8(2.5), r8(2.5), true},
        {"0.0 and -0.0", r8(0.0), r8(-0.0), false},
        {"bit-identical NaNs", r8_bits(quiet_nan), r8_bits(quiet_nan), true},
        {"NaNs with different payloads", r8_bits(quiet_nan), r8_bits(quiet_nan + 1), false},
        {"booleans", typed(VT_BOOL, VARIANT_TRUE & 0xFFFF), typed(VT_BOOL, VARIANT_TRUE & 0xFFFF), true},
        {"bytes differ", typed(VT_UI1, 1), typed(VT_UI1, 2), false},
        // Only the type's own bytes count, not what the rest of the union holds.
        {"byte beside stale bytes", typed(VT_UI1, 0x0101), typed(VT_UI1, 0x0201), true},
        {"I1", typed(VT_I1, -3 & 0xFF), typed(VT_I1, -3 & 0xFF), true},
        {"UI2", typed(VT_UI2, 7), typed(VT_UI2, 8), false},
        {"UI4", typed(VT_UI4, 7), typed(VT_UI4, 7), true},
        {"INT", typed(VT_INT, 7), typed(VT_INT, 7), true},
        {"UINT differ", typed(VT_UINT, 7), typed(VT_UINT, 9), false},
        {"ERROR", typed(VT_ERROR, 0x80004005), typed(VT_ERROR, 0x80004005), true},
        {"CY", typed(VT_CY, 12345), typed(VT_CY, 12345), true},
        {"CY differ", typed(VT_CY, 12345), typed(VT_CY, 12346), false},
        {"DATE", typed(VT_DATE, 0x3FF0000000000000ll), typed(VT_DATE, 0x3FF0000000000000ll), true},
        {"DECIMAL never", decimal(4), decimal(4), false},
        {"I8 never", typed(VT_I8, 4), typed(VT_I8, 4), false},
        {"UI8 never", typed(VT_UI8, 4), typed(VT_UI8, 4), false},
        {"above VT_UINT", typed(VT_VOID, 0), typed(VT_VOID, 0), false},
        {"plain VT_VARIANT", typed(VT_VARIANT, 0), typed(VT_VARIANT, 0), false},
        {"same text in different strings", str(u"Gain"), str(u"Gain"), true},
        {"text differs in case", str(u"Gain"), str(u"gain"), false},
        {"two null strings", vstest::null_bstr(), vstest::null_bstr(), true},
        {"null string and empty string", vstest::null_bstr(), str(u""), false},
        {"texts compare up to the first zero", vstest::bstr(std::u16string_view(u"ab\0x", 4)),
         vstest::bstr(std::u16string_view(u"ab\0y", 4)), true},
        {"equal long arrays", i4_array({{3, 0}}), i4_array({{3, 0}}), true},
        {"lower bounds are not compared", i4_array({{3, 0}}), i4_array({{3, 1}}), true},
        {"arrays differing in an element", i4_array({{3, 0}}), i4_array({{3, 0}}, 1), false},
        {"arrays of differing length", i4_array({{3, 0}}), i4_array({{4, 0}}), false},
        {"arrays of differing dimension count", i4_array({{6, 0}}), i4_array({{2, 0}, {3, 0}}), false},
        {"arrays of differing shape", i4_array({{2, 0}, {3, 0}}), i4_array({{3, 0}, {2, 0}}), false},
        {"two-dimensional arrays", i4_array({{2, 0}, {3, 1}}), i4_array({{2, 5}, {3, 0}}), true},
        {"empty arrays", i4_array({{0, 0}}), i4_array({{0, 1}}), true},
        {"empty arrays of a type never compared", i4_array({{0, 0}}, 0, VT_DECIMAL), i4_array({{0, 0}}, 0, VT_DECIMAL),
         true},
        {"arrays of a type never compared", i4_array({{1, 0}}, 0, VT_DECIMAL), i4_array({{1, 0}}, 0, VT_DECIMAL),
         false},
        {"array and no array", i4_array({{1, 0}}), typed(VT_ARRAY | VT_I4, 0), false},
        {"string arrays", bstr_array({u"a", nullptr, u"c"}), bstr_array({u"a", nullptr, u"c"}), true},
        {"string arrays differing", bstr_array({u"a", u"b"}), bstr_array({u"a", u"B"}), false},
        {"string arrays null against empty", bstr_array({nullptr}), bstr_array({u""}), false},
        {"variant arrays", variant_array({i4(1), str(u"x"), i4_array({{2, 0}})}),
         variant_array({i4(1), str(u"x"), i4_array({{2, 3}})}), true},
        {"variant arrays with differing element types", variant_array({i4(1)}), variant_array({i2(1)}), false},
        {"variant arrays differing inside a nested array", variant_array({i4_array({{2, 0}})}),
         variant_array({i4_array({{2, 0}}, 1)}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acquiremode::VariantEquals(&c.a, &c.b), c.equal) << c.name;
        // Swapping the arguments must give the same answer, so the comparison must be symmetric
        // for every type in the table.
        EXPECT_EQ(acquiremode::VariantEquals(&c.b, &c.a), c.equal) << c.name << " (reversed)";
    }
}

TEST(VariantEquals, SameVariantSameArrayAndReferences) {
    const unique_variant d = decimal(4);
    // A decimal never equals another decimal, yet a variant passed as both arguments compares
    // equal.
    EXPECT_TRUE(acquiremode::VariantEquals(&d, &d));  // the same variant, whatever its type

    const unique_variant a = i4_array({{2, 0}}, 0, VT_DECIMAL);
    unique_variant b;
    b.vt = a.vt;
    b.parray = a.parray;  // the same descriptor: equal without looking at the elements
    EXPECT_TRUE(acquiremode::VariantEquals(&a, &b));
    // Resetting the type stops b's destructor from destroying the descriptor that a owns.
    b.vt = VT_EMPTY;

    // By reference: never equal, even to an identical reference.
    LONG x = 5;
    // Plain VARIANTs that are never cleared, since they point at the local x.
    VARIANT r1, r2;
    r1.vt = r2.vt = VT_BYREF | VT_I4;
    r1.plVal = r2.plVal = &x;
    EXPECT_FALSE(acquiremode::VariantEquals(&r1, &r2));

    // Objects compare by identity.
    vstest::CountingUnknown o1, o2;
    VARIANT u1, u2, u3;
    u1.vt = u2.vt = u3.vt = VT_UNKNOWN;
    u1.punkVal = u2.punkVal = &o1;
    u3.punkVal = &o2;
    EXPECT_TRUE(acquiremode::VariantEquals(&u1, &u2));
    EXPECT_FALSE(acquiremode::VariantEquals(&u1, &u3));
    // The count is still 1, so comparing objects neither added nor released references.
    EXPECT_EQ(o1.refs, 1u);
}

// Object references are whole pointers on this build: two that share their low 32 bits are
// different objects, and arrays of objects compare element by element like any other array.
TEST(VariantEquals, ObjectsCompareByTheirWholeReference) {
    for (VARTYPE vt : {VT_DISPATCH, VT_UNKNOWN}) {
        VARIANT a, b;  // never cleared: these pointers are only compared
        a.vt = b.vt = vt;
        // The two values differ only above bit 32; their low 32 bits are the same, so a compare of
        // just those bits would call them equal.
        a.llVal = 0x0000000100001230ll;
        b.llVal = 0x0000000200001230ll;
        EXPECT_FALSE(acquiremode::VariantEquals(&a, &b)) << "vt " << vt;
        // The same full pointer value must compare equal.
        b.llVal = a.llVal;
        EXPECT_TRUE(acquiremode::VariantEquals(&a, &b)) << "vt " << vt;
    }

    vstest::CountingUnknown o1, o2;
    auto object_array = [](VARTYPE vt, std::initializer_list<IUnknown*> objects) {
        return vstest::array(vt, {{static_cast<ULONG>(objects.size()), 0}}, [&](SAFEARRAY* a) {
            LONG i = 0;
            for (IUnknown* object : objects) {
                // SafeArrayPutElement adds a reference to each object it stores, and destroying
                // the array releases it.
                ASSERT_EQ(SafeArrayPutElement(a, &i, object), S_OK);
                ++i;
            }
        });
    };
    {
        const equals_case rows[] = {
            {"same objects", object_array(VT_UNKNOWN, {&o1, &o2}), object_array(VT_UNKNOWN, {&o1, &o2}), true},
            {"same dispatch objects", object_array(VT_DISPATCH, {&o1}), object_array(VT_DISPATCH, {&o1}), true},
            {"objects in another order", object_array(VT_UNKNOWN, {&o1, &o2}), object_array(VT_UNKNOWN, {&o2, &o1}),
             false},
        };
        // Order matters: the same objects in a different order must compare unequal.
        for (const auto& c : rows) EXPECT_EQ(acquiremode::VariantEquals(&c.a, &c.b), c.equal) << c.name;
    }
    // The arrays gave back every reference they took.
    EXPECT_EQ(o1.refs, 1u);
    EXPECT_EQ(o2.refs, 1u);
}

}  // namespace
