// VARIANT life cycle: clearing, copying and dereferencing own exactly what they should.
#include "counting_unknown.h"
#include "variant_builders.h"

namespace {

using platform::unique_bstr;
using platform::unique_variant;

TEST(VariantLifecycle, InitAndClearOwnedValues) {
    VARIANT v;
    // vt is set first so VariantInit visibly overwrites it; the rest of the union is not checked.
    v.vt = VT_I4;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);

    vstest::CountingUnknown unk;
    v.vt = VT_UNKNOWN;
    v.punkVal = &unk;
    // v's own reference; the clear releases exactly this one, leaving refs at 1.
    unk.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(unk.refs, 1u);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"owned");  // freed by the clear; the leak checker sees the rest
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // Null interface and string pointers are valid contents.
    v.vt = VT_DISPATCH;
    // A null interface pointer is cleared without being called.
    v.pdispVal = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);
}

// A by-reference variant owns nothing, so the clear releases no reference and leaves p pointing
// where it did.
TEST(VariantLifecycle, ClearLeavesReferencedDataAlone) {
    vstest::CountingUnknown unk;
    IUnknown* p = &unk;
    VARIANT v;
    v.vt = VT_BYREF | VT_UNKNOWN;
    v.ppunkVal = &p;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unk.refs, 1u);
    EXPECT_EQ(p, &unk);
}

TEST(VariantLifecycle, CopyTakesReferencesAndCopiesStrings) {
    vstest::CountingUnknown unk;
    unique_variant src, dst;
    src.vt = VT_DISPATCH;
    src.pdispVal = &unk;
    // src's reference. After the copy refs is 3, one each for the object, src and dst. Resetting
    // both brings it back to 1.
    unk.AddRef();
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_DISPATCH);
    EXPECT_EQ(unk.refs, 3u);
    dst.reset();
    src.reset();
    EXPECT_EQ(unk.refs, 1u);

    src.vt = VT_BSTR;
    src.bstrVal = SysAllocStringLen(u"a\0b", 3);  // embedded NUL survives the copy
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    ASSERT_EQ(dst.vt, VT_BSTR);
    // A separate allocation, so freeing either string leaves the other intact.
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(platform::bstr_view(dst.bstrVal), std::u16string_view(u"a\0b", 3));

    // Copying over an owned value releases the old one first.
    unk.AddRef();
    // holder owns the reference just taken, so refs is 2. Copying the string over it releases that
    // reference before storing the copy. holder is a plain VARIANT, so it is cleared by hand to
    // free its string.
    VARIANT holder;
    holder.vt = VT_UNKNOWN;
    holder.punkVal = &unk;
    ASSERT_EQ(VariantCopy(&holder, &src), S_OK);
    EXPECT_EQ(unk.refs, 1u);
    EXPECT_EQ(VariantClear(&holder), S_OK);
}

TEST(VariantLifecycle, CopyOfReferenceStaysReferenceAndCopyIndDereferences) {
    vstest::CountingUnknown unk;
    IUnknown* p = &unk;
    VARIANT ref;
    ref.vt = VT_BYREF | VT_UNKNOWN;
    ref.ppunkVal = &p;
    unique_variant shallow, deep;
    // VariantCopy keeps the reference form and takes no interface reference, so refs stays 1.
    // VariantCopyInd stores the interface itself and takes one, making 2.
    ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
    EXPECT_EQ(shallow.vt, VT_BYREF | VT_UNKNOWN);
    EXPECT_EQ(unk.refs, 1u);
    ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
    EXPECT_EQ(deep.vt, VT_UNKNOWN);
    EXPECT_EQ(unk.refs, 2u);
    deep.reset();
    EXPECT_EQ(unk.refs, 1u);

    // Every referenced kind arrives as its value.
    double d = 2.5;
    DECIMAL dec{};
    dec.s.scale = 1;
    dec.Lo64 = 25;
    unique_bstr text(std::u16string_view(u"text"));
    BSTR bstr = text.get();
    VARIANT inner;
    inner.vt = VT_I2;
    inner.iVal = -7;
    struct {
        VARTYPE vt;
        void* ref;
    } cases[] = {{VT_R8, &d}, {VT_DECIMAL, &dec}, {VT_BSTR, &bstr}, {VT_VARIANT, &inner}};
    // Each case builds a by-reference VARIANT through the generic byref member. The result must
    // carry the referenced type: a BSTR is copied into a new string, and a referenced VARIANT is
    // replaced by its contents, VT_I2 -7.
    for (auto& c : cases) {
        VARIANT r;
        r.vt = VT_BYREF | c.vt;
        r.byref = c.ref;
        unique_variant out;
        ASSERT_EQ(VariantCopyInd(&out, &r), S_OK) << c.vt;
        switch (c.vt) {
        case VT_R8:
            EXPECT_EQ(out.vt, VT_R8);
            EXPECT_EQ(out.dblVal, 2.5);
            break;
        case VT_DECIMAL:
            EXPECT_EQ(out.vt, VT_DECIMAL);
            EXPECT_EQ(out.decVal.Lo64, 25u);
            EXPECT_EQ(out.decVal.s.scale, 1);
            break;
        case VT_BSTR:
            EXPECT_EQ(out.vt, VT_BSTR);
            EXPECT_NE(out.bstrVal, bstr);
            EXPECT_EQ(platform::bstr_view(out.bstrVal), u"text");
            break;
        case VT_VARIANT:
            EXPECT_EQ(out.vt, VT_I2);
            EXPECT_EQ(out.iVal, -7);
            break;
        }
    }

    // In place: the reference is replaced by its value.
    VARIANT in_place;
    in_place.vt = VT_BYREF | VT_R8;
    in_place.pdblVal = &d;
    // Source and destination may be one variant; it ends up holding 2.5 by value.
    ASSERT_EQ(VariantCopyInd(&in_place, &in_place), S_OK);
    EXPECT_EQ(in_place.vt, VT_R8);
    EXPECT_EQ(in_place.dblVal, 2.5);
}

TEST(VariantLifecycle, ArraysAreCopiedDeepAndDestroyedWithTheVariant) {
    vstest::CountingUnknown unk;
    unique_variant v, copy;
    v.vt = VT_ARRAY | VT_UNKNOWN;
    // A two-element vector with lower bound 0. Putting the object at index 1 takes a reference
    // (refs 2), and the deep copy takes another for its own array (refs 3).
    v.parray = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    ASSERT_NE(v.parray, nullptr);
    LONG i = 1;
    ASSERT_EQ(SafeArrayPutElement(v.parray, &i, &unk), S_OK);
    EXPECT_EQ(unk.refs, 2u);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_NE(copy.parray, v.parray);
    EXPECT_EQ(unk.refs, 3u);

    // A locked array cannot go: the clear fails and the variant keeps it.
    ASSERT_EQ(SafeArrayLock(copy.parray), S_OK);
    // While the copy's array is locked, the clear fails and the variant keeps both vt and array.
    // The array is unlocked before reset so the final clear can destroy it and release its
    // reference.
    EXPECT_EQ(VariantClear(&copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(copy.vt, VT_ARRAY | VT_UNKNOWN);
    ASSERT_EQ(SafeArrayUnlock(copy.parray), S_OK);
    copy.reset();
    v.reset();
    EXPECT_EQ(unk.refs, 1u);

    // A reference to an array dereferences to a copy of it.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 5, 3);
    // psa is a three-element VT_I4 vector with lower bound 5, and the dereferenced copy is a new
    // array keeping that bound. ref owns nothing, so psa is destroyed by hand.
    VARIANT ref;
    ref.vt = VT_BYREF | VT_ARRAY | VT_I4;
    ref.pparray = &psa;
    unique_variant deep;
    ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
    EXPECT_EQ(deep.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(deep.parray, psa);
    LONG lb = 0;
    EXPECT_EQ(SafeArrayGetLBound(deep.parray, 1, &lb), S_OK);
    EXPECT_EQ(lb, 5);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(VariantLifecycle, BadInput) {
    VARIANT v;
    VariantInit(&v);
    // VariantClear takes a single pointer, so null there is E_INVALIDARG. The copies answer a null
    // destination with E_POINTER and a null source with E_INVALIDARG.
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &v), E_POINTER);
    EXPECT_EQ(VariantCopy(&v, nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopyInd(nullptr, &v), E_POINTER);

    // Types a VARIANT cannot carry are refused and nothing is touched.
    for (VARTYPE bad : {VARTYPE(VT_VOID), VARTYPE(VT_LPSTR), VARTYPE(VT_VARIANT), VARTYPE(VT_VECTOR | VT_I4),
                        VARTYPE(15), VARTYPE(VT_BYREF | VT_EMPTY), VARTYPE(0x7FF)}) {
        // A payload is set so that a clear acting on it would show. For each type a VARIANT cannot
        // carry, clear and copy both refuse: b keeps its vt and dst keeps its VT_I4 9.
        VARIANT b;
        b.vt = bad;
        b.llVal = 42;
        EXPECT_EQ(VariantClear(&b), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(b.vt, bad);
        unique_variant dst = vstest::i4(9);
        EXPECT_EQ(VariantCopy(&dst, &b), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(dst.vt, VT_I4);
        EXPECT_EQ(dst.lVal, 9);
    }

    // A reference to a reference is malformed.
    double d = 1;
    VARIANT inner;
    inner.vt = VT_BYREF | VT_R8;
    inner.pdblVal = &d;
    VARIANT outer;
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &inner;
    unique_variant out;
    // A VT_VARIANT reference whose target is itself a reference is refused with E_INVALIDARG, and
    // out stays VT_EMPTY.
    EXPECT_EQ(VariantCopyInd(&out, &outer), E_INVALIDARG);
    EXPECT_EQ(out.vt, VT_EMPTY);
}

// An owned VARIANT moves its value (and the reference it holds) and leaves VT_EMPTY behind;
// a move onto an owner that holds something releases what it held.
TEST(VariantLifecycle, OwnedValuesMoveTheirReference) {
    vstest::CountingUnknown first, second;
    // The builder takes a reference for its owner, so refs reads 2.
    unique_variant a = vstest::unknown(&first);
    EXPECT_EQ(first.refs, 2u);

    unique_variant b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(b.punkVal, &first);
    EXPECT_EQ(first.refs, 2u) << "a move takes no reference";

    unique_variant c = vstest::unknown(&second);
    // c held second's reference. The move assignment releases it and takes first's without a new
    // AddRef.
    c = std::move(b);
    EXPECT_EQ(second.refs, 1u) << "what the target held is released";
    EXPECT_EQ(c.punkVal, &first);
    unique_variant& same = c;
    c = std::move(same);
    EXPECT_EQ(c.punkVal, &first) << "a move onto itself keeps the value";

    unique_variant d = vstest::bstr(u"kept");
    // swap exchanges the whole values, so c holds the string and d holds first's reference.
    c.swap(d);
    EXPECT_EQ(c.vt, VT_BSTR);
    EXPECT_EQ(d.punkVal, &first);

    VARIANT out;
    // release_to hands the value and its reference to the raw VARIANT and empties d, so refs stays
    // 2 until out is cleared by hand. c still owns "kept" and frees it when it goes.
    d.release_to(&out);
    EXPECT_EQ(d.vt, VT_EMPTY);
    EXPECT_EQ(first.refs, 2u) << "handed over with its reference";
    EXPECT_EQ(VariantClear(&out), S_OK);
    EXPECT_EQ(first.refs, 1u);
}

}  // namespace
