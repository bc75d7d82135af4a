// SAFEARRAY: shape, storage order, element kinds, locking, copying, resizing.
#include <cstring>
#include <vector>

#include "counting_unknown.h"

namespace {

using platform::unique_bstr;
using platform::unique_variant;

// Destroying through this deleter turns a refused destroy, such as on an array still locked, into
// a test failure.
struct array_deleter {
    void operator()(SAFEARRAY* p) const { EXPECT_EQ(SafeArrayDestroy(p), S_OK); }
};
using unique_array = std::unique_ptr<SAFEARRAY, array_deleter>;

// Bounds given first dimension first; lower bounds chosen unlike each other and below zero.
struct shape {
    // Given in the order SafeArrayCreate takes them, dimension 1 first.
    std::vector<SAFEARRAYBOUND> bounds;
};

// The shapes hold 4, 3×2 and 2×3×4 elements: 4, 6 and 24 in all.
std::vector<shape> shapes() {
    return {
        {{{4, -2}}},
        {{{3, 1}, {2, -5}}},
        {{{2, 0}, {3, 10}, {4, -1}}},
    };
}

// Visits every index vector of a shape, first dimension fastest.
template <class F>
void for_each_index(const shape& s, F f) {
    // Works like an odometer: every index starts at its lower bound, and after each call dimension
    // 0 steps up, carrying into the next dimension when it passes its upper bound. For bounds
    // {3,1},{2,-5} the visits are (1,-5),(2,-5),(3,-5),(1,-4),(2,-4),(3,-4) with n from 0 to 5. If
    // any dimension has zero elements, total is 0 and f is never called.
    std::vector<LONG> idx(s.bounds.size());
    for (std::size_t d = 0; d < idx.size(); ++d) idx[d] = s.bounds[d].lLbound;
    std::size_t total = 1;
    for (auto& b : s.bounds) total *= b.cElements;
    for (std::size_t n = 0; n < total; ++n) {
        f(idx, n);
        for (std::size_t d = 0; d < idx.size(); ++d) {
            if (++idx[d] < s.bounds[d].lLbound + LONG(s.bounds[d].cElements)) break;
            idx[d] = s.bounds[d].lLbound;
        }
    }
}

TEST(SafeArray, BoundsAndStorageOrderForOneToThreeDimensions) {
    for (const shape& s : shapes()) {
        const UINT dims = UINT(s.bounds.size());
        unique_array a(SafeArrayCreate(VT_I4, dims, s.bounds.data()));
        ASSERT_TRUE(a);
        EXPECT_EQ(SafeArrayGetDim(a.get()), dims);
        // Each VT_I4 element takes 4 bytes.
        EXPECT_EQ(SafeArrayGetElemsize(a.get()), 4u);
        // The descriptor keeps the bounds in reverse, the platform's layout.
        EXPECT_EQ(a->rgsabound[0].cElements, s.bounds.back().cElements);
        EXPECT_EQ(a->rgsabound[0].lLbound, s.bounds.back().lLbound);
        // Dimension numbers run from 1 in the order the bounds were given, and the upper bound is
        // lLbound + cElements - 1, so {2,-5} spans -5 to -4.
        for (UINT d = 1; d <= dims; ++d) {
            LONG lb = 0, ub = 0;
            ASSERT_EQ(SafeArrayGetLBound(a.get(), d, &lb), S_OK);
            ASSERT_EQ(SafeArrayGetUBound(a.get(), d, &ub), S_OK);
            EXPECT_EQ(lb, s.bounds[d - 1].lLbound);
            EXPECT_EQ(ub, s.bounds[d - 1].lLbound + LONG(s.bounds[d - 1].cElements) - 1);
        }
        LONG lb = 0;
        // Dimension 0 and dimension dims+1 both lie outside the 1-based range.
        EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lb), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetLBound(a.get(), dims + 1, &lb), DISP_E_BADINDEX);

        for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
            // The values n*7+1 differ per element and are never 0, so a slot left unwritten cannot
            // pass the checks below.
            LONG value = LONG(n * 7 + 1);
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx.data(), &value), S_OK);
        });
        // Storage is first dimension fastest: the n-th visited index is the n-th element.
        LONG* data = nullptr;
        // AccessData locks the array until the matching SafeArrayUnaccessData, without which the
        // deleter's destroy would be refused.
        ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&data)), S_OK);
        for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
            EXPECT_EQ(data[n], LONG(n * 7 + 1));
            void* p = nullptr;
            ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), idx.data(), &p), S_OK);
            // SafeArrayPtrOfIndex must agree with the linear offset n in the data.
            EXPECT_EQ(p, &data[n]);
            LONG got = 0;
            ASSERT_EQ(SafeArrayGetElement(a.get(), idx.data(), &got), S_OK);
            EXPECT_EQ(got, LONG(n * 7 + 1));
        });
        ASSERT_EQ(SafeArrayUnaccessData(a.get()), S_OK);

        // One step outside any dimension is refused.
        for (std::size_t d = 0; d < dims; ++d) {
            // Starting at the lower-bound corner, each dimension in turn is moved one below its
            // lower bound and then one past its upper bound, checking both Get and Put.
            std::vector<LONG> idx(dims);
            for (std::size_t k = 0; k < dims; ++k) idx[k] = s.bounds[k].lLbound;
            idx[d] = s.bounds[d].lLbound - 1;
            LONG v = 0;
            EXPECT_EQ(SafeArrayGetElement(a.get(), idx.data(), &v), DISP_E_BADINDEX);
            idx[d] = s.bounds[d].lLbound + LONG(s.bounds[d].cElements);
            EXPECT_EQ(SafeArrayPutElement(a.get(), idx.data(), &v), DISP_E_BADINDEX);
        }
    }
}

TEST(SafeArray, EveryFixedSizeElementKindRoundTrips) {
    // VT_DECIMAL is the widest kind at 16 bytes, which sets the size of the byte buffers below.
    struct kind {
        VARTYPE vt;
        UINT size;
    } kinds[] = {{VT_I1, 1},  {VT_UI1, 1},  {VT_I2, 2},   {VT_UI2, 2}, {VT_BOOL, 2},    {VT_I4, 4},
                 {VT_UI4, 4}, {VT_INT, 4},  {VT_UINT, 4}, {VT_R4, 4},  {VT_ERROR, 4},   {VT_R8, 8},
                 {VT_CY, 8},  {VT_DATE, 8}, {VT_I8, 8},   {VT_UI8, 8}, {VT_DECIMAL, 16}};
    for (const kind& k : kinds) {
        for (const shape& s : shapes()) {
            unique_array a(SafeArrayCreate(k.vt, UINT(s.bounds.size()), s.bounds.data()));
            ASSERT_TRUE(a) << k.vt;
            EXPECT_EQ(SafeArrayGetElemsize(a.get()), k.size);
            VARTYPE vt = VT_EMPTY;
            ASSERT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
            EXPECT_EQ(vt, k.vt);
            // A distinct byte pattern per element shows each lands in its own slot.
            for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
                unsigned char bytes[16];
                // Byte b of element n is n*31+b+1 cut to eight bits; for n=1 and a 4-byte kind
                // that is 32, 33, 34, 35.
                for (UINT b = 0; b < k.size; ++b) bytes[b] = static_cast<unsigned char>(n * 31 + b + 1);
                ASSERT_EQ(SafeArrayPutElement(a.get(), idx.data(), bytes), S_OK);
            });
            for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
                unsigned char got[16] = {};
                ASSERT_EQ(SafeArrayGetElement(a.get(), idx.data(), got), S_OK);
                for (UINT b = 0; b < k.size; ++b) EXPECT_EQ(got[b], static_cast<unsigned char>(n * 31 + b + 1));
            });
        }
    }
}

TEST(SafeArray, StringsAreCopiedInAndOut) {
    for (const shape& s : shapes()) {
        unique_array a(SafeArrayCreate(VT_BSTR, UINT(s.bounds.size()), s.bounds.data()));
        ASSERT_TRUE(a);
        EXPECT_EQ(SafeArrayGetElemsize(a.get()), sizeof(BSTR));
        for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
            // PutElement stores its own copy of the string, so text can free its string when the
            // lambda returns.
            unique_bstr text(platform::utf8_to_utf16("item " + std::to_string(n)));
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx.data(), text.get()), S_OK);
            // Replacing frees the previous string (the leak checker holds us to it).
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx.data(), text.get()), S_OK);
        });
        for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
            // GetElement hands back a fresh copy, which got owns and frees.
            unique_bstr got;
            ASSERT_EQ(SafeArrayGetElement(a.get(), idx.data(), got.put()), S_OK);
            EXPECT_EQ(platform::utf16_to_utf8(got.view()), "item " + std::to_string(n));
        });
    }
}

TEST(SafeArray, VariantsAreCopiedInAndOut) {
    for (const shape& s : shapes()) {
        unique_array a(SafeArrayCreate(VT_VARIANT, UINT(s.bounds.size()), s.bounds.data()));
        ASSERT_TRUE(a);
        EXPECT_EQ(SafeArrayGetElemsize(a.get()), sizeof(VARIANT));
        for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
            // v owns its string and frees it on leaving the lambda; the array keeps the copy
            // PutElement made.
            unique_variant v;
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(n % 2 ? u"odd" : u"even");
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx.data(), &v), S_OK);
        });
        for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t n) {
            unique_variant got;
            ASSERT_EQ(SafeArrayGetElement(a.get(), idx.data(), &got), S_OK);
            ASSERT_EQ(got.vt, VT_BSTR);
            EXPECT_EQ(platform::bstr_view(got.bstrVal), n % 2 ? u"odd" : u"even");
        });
    }
}

TEST(SafeArray, InterfacesAreCountedExactly) {
    for (VARTYPE vt : {VARTYPE(VT_UNKNOWN), VARTYPE(VT_DISPATCH)}) {
        for (const shape& s : shapes()) {
            // The checks treat unk.refs as 1 for the test's own reference, and each reference
            // stored in an array adds one.
            vstest::CountingUnknown unk;
            std::size_t total = 0;
            {
                unique_array a(SafeArrayCreate(vt, UINT(s.bounds.size()), s.bounds.data()));
                ASSERT_TRUE(a);
                VARTYPE got_vt = VT_EMPTY;
                ASSERT_EQ(SafeArrayGetVartype(a.get(), &got_vt), S_OK);
                EXPECT_EQ(got_vt, vt);
                EXPECT_TRUE(a->fFeatures & FADF_HAVEIID);
                for_each_index(s, [&](const std::vector<LONG>& idx, std::size_t) {
                    // For interface arrays the element is passed as the pointer itself rather than
                    // the address of one. Each put adds one reference, so the 24-element shape
                    // ends at 25.
                    ASSERT_EQ(SafeArrayPutElement(a.get(), idx.data(), static_cast<IDispatch*>(&unk)), S_OK);
                    ++total;
                });
                EXPECT_EQ(unk.refs, 1 + total);

                SAFEARRAY* copy = nullptr;
                // Copying adds a reference per element, and destroying the copy removes them
                // again.
                ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
                EXPECT_EQ(unk.refs, 1 + 2 * total);
                EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
                EXPECT_EQ(unk.refs, 1 + total);

                IUnknown* out = nullptr;
                std::vector<LONG> first(s.bounds.size());
                for (std::size_t d = 0; d < first.size(); ++d) first[d] = s.bounds[d].lLbound;
                // The returned pointer carries a reference of its own, released on the next line.
                ASSERT_EQ(SafeArrayGetElement(a.get(), first.data(), &out), S_OK);
                EXPECT_EQ(out, static_cast<IUnknown*>(&unk));
                EXPECT_EQ(unk.refs, 2 + total);
                out->Release();
                // Putting null releases the old element.
                ASSERT_EQ(SafeArrayPutElement(a.get(), first.data(), nullptr), S_OK);
                // From 1 + total, the reference GetElement added was released and the put of null
                // dropped one more, leaving total.
                EXPECT_EQ(unk.refs, total);
            }
            // Destroying the array at the end of the block releases the remaining total - 1
            // references.
            EXPECT_EQ(unk.refs, 1u);
        }
    }
}

TEST(SafeArray, VariantElementsHoldingObjectsAreReleasedOnDestroy) {
    vstest::CountingUnknown unk;
    {
        unique_array a(SafeArrayCreateVector(VT_VARIANT, 0, 3));
        // v holds no reference of its own and is never cleared: each put copies it and adds a
        // reference, so three puts bring refs from 1 to 4, and the copy adds three more to make 7.
        VARIANT v;
        v.vt = VT_UNKNOWN;
        v.punkVal = &unk;
        for (LONG i = 0; i < 3; ++i) ASSERT_EQ(SafeArrayPutElement(a.get(), &i, &v), S_OK);
        EXPECT_EQ(unk.refs, 4u);
        SAFEARRAY* copy = nullptr;
        ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
        EXPECT_EQ(unk.refs, 7u);
        EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
        EXPECT_EQ(unk.refs, 4u);
    }
    EXPECT_EQ(unk.refs, 1u);
}

TEST(SafeArray, LockingGuardsDestroyAndRedim) {
    // Four 2-byte elements with lower bound 1.
    unique_array a(SafeArrayCreateVector(VT_I2, 1, 4));
    void* data = nullptr;
    // AccessData and Lock each add a lock, so two are outstanding.
    ASSERT_EQ(SafeArrayAccessData(a.get(), &data), S_OK);
    ASSERT_EQ(SafeArrayLock(a.get()), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND nb{2, 1};
    EXPECT_EQ(SafeArrayRedim(a.get(), &nb), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(a.get()), S_OK);
    // One lock remains from AccessData, so destroy is still refused.
    EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
    // With no lock left, a further unlock fails; the deleter's destroy at scope end then succeeds.
    EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);
}

TEST(SafeArray, RedimChangesTheLastDimensionKeepingData) {
    vstest::CountingUnknown unk;
    // Indices below are {i, j}: dimension 1 runs 0 to 1 and dimension 2 runs 1 to 3.
    SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};  // first dimension 2, last dimension 3
    unique_array a(SafeArrayCreate(VT_UNKNOWN, 2, bounds));
    for (LONG j = 1; j <= 3; ++j)
        for (LONG i = 0; i < 2; ++i) {
            LONG idx[] = {i, j};
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &unk), S_OK);
        }
    // Six stored references plus the test's own.
    EXPECT_EQ(unk.refs, 7u);
    // Redim changes only the last dimension. Since storage is first dimension fastest, keeping one
    // of three rows keeps the first two elements, now at j = 5, and releases the other four: 7 - 4
    // = 3.
    SAFEARRAYBOUND smaller{1, 5};
    ASSERT_EQ(SafeArrayRedim(a.get(), &smaller), S_OK);
    EXPECT_EQ(unk.refs, 3u);  // the dropped rows let go of their objects
    LONG lb = 0, ub = 0;
    ASSERT_EQ(SafeArrayGetLBound(a.get(), 2, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 2, &ub), S_OK);
    EXPECT_EQ(lb, 5);
    EXPECT_EQ(ub, 5);
    SAFEARRAYBOUND larger{3, 5};
    ASSERT_EQ(SafeArrayRedim(a.get(), &larger), S_OK);
    // {1,5} is a kept element; {1,7} lies in a row added by growing, which holds null.
    LONG kept[] = {1, 5}, added[] = {1, 7};
    IUnknown* p = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.get(), kept, &p), S_OK);
    EXPECT_EQ(p, static_cast<IUnknown*>(&unk));
    p->Release();
    ASSERT_EQ(SafeArrayGetElement(a.get(), added, &p), S_OK);
    EXPECT_EQ(p, nullptr);
    // Destroying releases the two references still held, back to 1.
    a.reset();
    EXPECT_EQ(unk.refs, 1u);
}

TEST(SafeArray, EmptyArraysAndCopyOfNull) {
    // With zero elements the upper bound is the lower bound minus one, so every index is refused.
    unique_array a(SafeArrayCreateVector(VT_BSTR, 0, 0));
    ASSERT_TRUE(a);
    LONG lb = 1, ub = 1;
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, -1);
    LONG i = 0;
    BSTR b = nullptr;
    EXPECT_EQ(SafeArrayGetElement(a.get(), &i, &b), DISP_E_BADINDEX);
    // A non-null sentinel: copying an empty array gives a new descriptor to destroy, and copying
    // null writes null.
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
    ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    ASSERT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
}

TEST(SafeArray, BadInput) {
    SAFEARRAYBOUND b{2, 0};
    // VT_EMPTY, VT_NULL and VT_LPSTR are refused as element kinds, as are zero dimensions and null
    // bounds.
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_LPSTR, 1, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // Three dimensions of 0xFFFFFFFF elements each give a product that overflows, and create must
    // return null rather than allocate.
    SAFEARRAYBOUND huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);

    // A null array is accepted by Destroy and reads as zero dimensions and zero element size.
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    LONG l = 0;
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &l), E_INVALIDARG);
    unique_array a(SafeArrayCreateVector(VT_I4, 0, 2));
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayGetVartype(a.get(), nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayAccessData(a.get(), nullptr), E_POINTER);
    // With both arguments null the result is E_INVALIDARG, so the array is checked before the
    // output pointer.
    EXPECT_EQ(SafeArrayAccessData(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayCopy(a.get(), nullptr), E_POINTER);
    EXPECT_EQ(SafeArrayGetElement(a.get(), nullptr, &l), E_INVALIDARG);
    LONG i = 0;
    EXPECT_EQ(SafeArrayGetElement(a.get(), &i, nullptr), E_POINTER);
    // A null value is refused for a VT_I4 array, unlike interface arrays where putting null
    // releases the old element.
    EXPECT_EQ(SafeArrayPutElement(a.get(), &i, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayRedim(a.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
}

}  // namespace
