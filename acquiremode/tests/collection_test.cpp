// The collection base: positions, Item by VARIANT index, the enumerator, the positional
// operations, the changed flag and element references.
#include <optional>
#include <string>
#include <vector>

#include "counting_unknown.h"
#include "support/test_collections.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using vstest::CTestProfile;
using vstest::CTestProfileList;
using vstest::CTestSetting;
using vstest::i4;
using vstest::r8;

// What the thread's error object says, taken from it (so the next check starts clean).
struct raised_error {
    std::u16string description, source;
    GUID guid{};
};
// GetErrorInfo hands over and clears the thread's error object, so each call sees only errors
// raised since the previous one; nullopt means none.
std::optional<raised_error> take_error() {
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::nullopt;
    raised_error e;
    platform::unique_bstr text;
    EXPECT_EQ(info->GetDescription(text.put()), S_OK);
    e.description = text.view();
    EXPECT_EQ(info->GetSource(text.put()), S_OK);
    e.source = text.view();
    EXPECT_EQ(info->GetGUID(&e.guid), S_OK);
    return e;
}

class CollectionTest : public ::testing::Test {
protected:
    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone

    // Drops any error object an earlier test left on this thread.
    void SetUp() override { (void)SetErrorInfo(0, nullptr); }

    // A profile of three settings; the first is named "3" so that its name also reads as a position.
    com_ptr<CTestProfile> three_settings() {
        // Afterwards each setting holds two references, the test's and the profile's.
        auto profile = platform::make<CTestProfile>();
        for (auto& s : settings) EXPECT_EQ(profile->Add(s.get()), S_OK);
        return profile;
    }

    // The second argument is a path that Item also matches, as the "a path" row shows with
    // "camera.exposure".
    std::vector<com_ptr<CTestSetting>> settings{platform::make<CTestSetting>(u"3", u"Stage.X"),
                                                platform::make<CTestSetting>(u"Gain", u"Camera.Gain"),
                                                platform::make<CTestSetting>(u"Exposure", u"Camera.Exposure")};
};

// Index values built for the Item table; every one is released by the test.
struct index_value {
    const char* label;
    VARIANT v;
};
TEST_F(CollectionTest, ItemByIndexFollowsTheRule) {
    auto profile = three_settings();
    // by_ref_text keeps ownership of the string; by_ref only points at by_ref_slot, so both must
    // outlive the rows, and clearing a VT_BYREF VARIANT leaves the string alone.
    platform::unique_bstr by_ref_text(std::u16string_view(u"2"));
    BSTR by_ref_slot = by_ref_text.get();
    auto by_ref = vstest::typed(VT_BSTR | VT_BYREF, 0);
    by_ref.pbstrVal = &by_ref_slot;

    // expected: 0 for "No such item present", else the 1-based position of the answer.
    struct row {
        const char* label;
        platform::unique_variant index;
        int expected;
    } rows[] = {
        {"position 1", i4(1), 1},
        {"position Count", i4(3), 3},
        {"position 0", i4(0), 0},
        {"position -1", i4(-1), 0},
        {"position Count + 1", i4(4), 0},
        {"a number in a string", vstest::bstr(u"2"), 2},
        {"a name that also reads as a number", vstest::bstr(u"3"), 1},
        {"a name in another case", vstest::bstr(u"gAIN"), 2},
        {"a path", vstest::bstr(u"camera.exposure"), 3},
        {"a string by reference", std::move(by_ref), 2},
        {"a string that is neither name nor number", vstest::bstr(u"Offset"), 0},
        {"an empty string", vstest::bstr(u""), 0},
        {"1.0", r8(1.0), 1},
        {"2.5 rounds to even", r8(2.5), 2},
        {"3.5 rounds to even, past the end", r8(3.5), 0},
        {"a double beyond 32 bits", r8(1e12), 0},
        {"an empty VARIANT", vstest::empty(), 0},
        {"a null VARIANT", vstest::null(), 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        // A non-null sentinel that is never dereferenced: failing rows show that Item writes null,
        // and succeeding rows show that it is overwritten.
        IAcquireSetting* item = reinterpret_cast<IAcquireSetting*>(0x1);
        const HRESULT hr = profile->get_Item(r.index, &item);
        // Taken after every call so one row's error object cannot reach the next.
        auto error = take_error();
        if (r.expected == 0) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(item, nullptr);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->description, u"No such item present");
            EXPECT_EQ(error->guid, vstest::CLSID_TestProfile);
            EXPECT_EQ(error->source, u"");  // no ProgID is registered for the test class
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(item, settings[r.expected - 1].get());
            EXPECT_FALSE(error) << "a lookup that succeeded by position leaves no error object";
            // Item returned its element with an added reference.
            if (item) item->Release();
        }
    }
    for (auto& s : settings) EXPECT_EQ(s->refs(), 2u) << "the collection's reference and the test's";
}

// A VT_BSTR holding a null string is a string index like any other: Find sees it first, so an
// element whose name is empty (null) can be found by it.
TEST_F(CollectionTest, ANullStringIndexGoesToFindFirst) {
    auto profile = platform::make<CTestProfile>();
    // The element's name is empty, and both indexes below hold a null BSTR, once by value and once
    // by reference.
    auto unnamed = platform::make<vstest::CTestSetting>(u"", u"");
    ASSERT_EQ(profile->AppendItem(unnamed.get()), S_OK);
    BSTR null_text = nullptr;
    auto by_value = vstest::null_bstr(), by_ref = vstest::typed(VT_BSTR | VT_BYREF, 0);
    by_ref.pbstrVal = &null_text;
    for (const VARIANT* index_of : {by_value.get(), by_ref.get()}) {
        const VARIANT& index = *index_of;
        // Reset for each index so each pass shows exactly one Find call.
        profile->find_calls = 0;
        IAcquireSetting* item = nullptr;
        EXPECT_EQ(profile->get_Item(index, &item), S_OK) << "vt " << index.vt;
        EXPECT_EQ(item, unnamed.get());
        EXPECT_EQ(profile->find_calls, 1);
        if (item) item->Release();
    }
}

TEST_F(CollectionTest, ItemOnAnEmptyCollectionAndWithoutOutPointerRaises) {
    auto profile = platform::make<CTestProfile>();
    IAcquireSetting* item = nullptr;
    EXPECT_EQ(profile->get_Item(i4(1), &item), E_FAIL);
    auto error = take_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, u"No such item present");

    auto full = three_settings();
    // Without an out pointer, a full collection also fails with E_FAIL and the usual message, not
    // E_POINTER.
    EXPECT_EQ(full->get_Item(i4(1), nullptr), E_FAIL);
    error = take_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, u"No such item present");
}

TEST_F(CollectionTest, PlainItemCodesLeaveNoErrorObject) {
    auto list = platform::make<CTestProfileList>();
    // With plain codes, Item returns bare HRESULTs and leaves no error object; position 2 is past
    // this one-element list.
    list->plain_item_codes = true;
    auto profile = platform::make<CTestProfile>(u"Live");
    ASSERT_EQ(list->Add(profile.get()), S_OK);

    IAcquireProfile* item = nullptr;
    // "Offset" is no name, so after Find fails the string is coerced to a number, and that
    // coercion's DISP_E_TYPEMISMATCH is what Item returns.
    struct row {
        const char* label;
        platform::unique_variant index;
        IAcquireProfile** out;
        HRESULT expected;
    } rows[] = {
        {"position 0", i4(0), &item, E_INVALIDARG},
        {"position 2", i4(2), &item, E_INVALIDARG},
        {"no name and no number: the coercion's code", vstest::bstr(u"Offset"), &item, DISP_E_TYPEMISMATCH},
        {"no out pointer", i4(1), nullptr, E_POINTER},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(list->get_Item(r.index, r.out), r.expected);
        EXPECT_FALSE(take_error()) << "Find's own error object must not survive the lookup";
    }

    // Case is ignored: "live" finds "Live".
    ASSERT_EQ(list->get_Item(vstest::bstr(u"live"), &item), S_OK);
    EXPECT_EQ(item, static_cast<IAcquireProfile*>(profile.get()));
    item->Release();
}

TEST_F(CollectionTest, SetCountPadsWithNullEntriesThatCountAndEnumerate) {
    auto profile = three_settings();
    // Growing from 3 to 5 fills positions 4 and 5 with null entries.
    ASSERT_EQ(profile->SetCount(5), S_OK);
    LONG count = 0;
    ASSERT_EQ(profile->get_Count(&count), S_OK);
    EXPECT_EQ(count, 5);

    // The sentinel shows that an empty slot is a valid answer: S_OK with null, not a miss.
    IAcquireSetting* item = reinterpret_cast<IAcquireSetting*>(0x1);
    EXPECT_EQ(profile->get_Item(i4(5), &item), S_OK);
    EXPECT_EQ(item, nullptr);

    com_ptr<IUnknown> unknown;
    ASSERT_EQ(profile->get__NewEnum(unknown.put()), S_OK);
    auto e = unknown.try_as<IEnumVARIANT>();
    ASSERT_TRUE(e);
    VARIANT v[5];
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(5, v, &fetched), S_OK);
    ASSERT_EQ(fetched, 5u);
    // Padding enumerates as VT_DISPATCH holding null.
    EXPECT_EQ(v[3].vt, VT_DISPATCH);
    EXPECT_EQ(v[3].pdispVal, nullptr);
    for (auto& x : v) EXPECT_EQ(VariantClear(&x), S_OK);

    // Shrinking releases what falls off the end; a negative count empties.
    ASSERT_EQ(profile->SetCount(1), S_OK);
    EXPECT_EQ(profile->count(), 1);
    // Shrinking to 1 released Gain and Exposure back to the test's single reference, while "3"
    // keeps the profile's.
    EXPECT_EQ(settings[0]->refs(), 2u);
    EXPECT_EQ(settings[1]->refs(), 1u);
    EXPECT_EQ(settings[2]->refs(), 1u);
    ASSERT_EQ(profile->SetCount(-3), S_OK);
    EXPECT_EQ(profile->count(), 0);
    EXPECT_EQ(settings[0]->refs(), 1u);
}

class EnumeratorTest : public CollectionTest {
protected:
    com_ptr<IEnumVARIANT> enumerate(CTestProfile* profile) {
        com_ptr<IUnknown> unknown;
        EXPECT_EQ(profile->get__NewEnum(unknown.put()), S_OK);
        return unknown.try_as<IEnumVARIANT>();
    }
    // Next(n): the result and the names of what came out.
    std::pair<HRESULT, std::vector<std::u16string>> next(IEnumVARIANT* e, ULONG n) {
        std::vector<VARIANT> v(n);
        ULONG fetched = 99;
        const HRESULT hr = e->Next(n, v.data(), &fetched);
        std::vector<std::u16string> names;
        // Each fetched VARIANT holds a reference; its name is read and then the VARIANT is
        // cleared.
        for (ULONG i = 0; i < fetched; ++i) {
            EXPECT_EQ(v[i].vt, VT_DISPATCH);
            names.push_back(name_of(v[i].pdispVal));
            EXPECT_EQ(VariantClear(&v[i]), S_OK);
        }
        return {hr, names};
    }
    // Identifies an element by pointer against the fixture's settings, and gives "?" for anything
    // else.
    std::u16string name_of(IDispatch* d) {
        for (auto& s : settings)
            if (static_cast<IDispatch*>(s.get()) == d) return s->name();
        return u"?";
    }
    using result = std::pair<HRESULT, std::vector<std::u16string>>;
};

TEST_F(EnumeratorTest, NextTwoAtATimeThenReset) {
    auto profile = three_settings();
    auto e = enumerate(profile.get());
    ASSERT_TRUE(e);
    // Three elements taken two at a time: a full batch gives S_OK, a short one gives S_FALSE with
    // what was left, then S_FALSE with nothing.
    EXPECT_EQ(next(e.get(), 2), (result{S_OK, {u"3", u"Gain"}}));
    EXPECT_EQ(next(e.get(), 2), (result{S_FALSE, {u"Exposure"}}));
    EXPECT_EQ(next(e.get(), 2), (result{S_FALSE, {}}));
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(next(e.get(), 1), (result{S_OK, {u"3"}}));

    // One element needs no fetched count; more than one does.
    VARIANT v[2];
    // For one element the fetched count may be null; for two it may not, and a null array is
    // refused as well.
    EXPECT_EQ(e->Next(1, v, nullptr), S_OK);
    EXPECT_EQ(name_of(v[0].pdispVal), u"Gain");
    EXPECT_EQ(VariantClear(&v[0]), S_OK);
    EXPECT_EQ(e->Next(2, v, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(profile->get__NewEnum(nullptr), E_POINTER);
}

TEST_F(EnumeratorTest, CloneStartsWhereTheOriginalStands) {
    auto profile = three_settings();
    auto e = enumerate(profile.get());
    EXPECT_EQ(next(e.get(), 1), (result{S_OK, {u"3"}}));
    com_ptr<IEnumVARIANT> clone;
    // The clone starts after "3", where the original stands, and from then on the two move
    // independently.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    EXPECT_EQ(next(clone.get(), 1), (result{S_OK, {u"Gain"}}));
    // Asking for 5 with one left returns that one and S_FALSE.
    EXPECT_EQ(next(clone.get(), 5), (result{S_FALSE, {u"Exposure"}}));
    EXPECT_EQ(next(e.get(), 1), (result{S_OK, {u"Gain"}})) << "the original moves on its own";
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(EnumeratorTest, SkipStopsAtTheEnd) {
    auto profile = three_settings();
    auto e = enumerate(profile.get());
    // Skip(0) does nothing; Skip(5) with three left stops at the end and reports S_FALSE.
    EXPECT_EQ(e->Skip(0), S_OK);
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(next(e.get(), 1), (result{S_FALSE, {}}));
    ASSERT_EQ(e->Reset(), S_OK);
    // Landing exactly on the end is still S_OK; only a skip that runs out reports S_FALSE.
    EXPECT_EQ(e->Skip(3), S_OK) << "exactly to the end";
    EXPECT_EQ(e->Skip(1), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(next(e.get(), 2), (result{S_FALSE, {u"Exposure"}}));
}

TEST_F(EnumeratorTest, ReadsTheLiveListAndNeverPastItsEnd) {
    auto profile = three_settings();
    auto e = enumerate(profile.get());
    EXPECT_EQ(next(e.get(), 1), (result{S_OK, {u"3"}}));
    // The cursor is a position in the live list: once "3" is read, removing position 1 moves Gain
    // to 1 and Exposure to 2, so the next read at position 2 yields Exposure and Gain is never
    // seen.
    ASSERT_EQ(profile->RemoveItemAt(1), S_OK);
    EXPECT_EQ(next(e.get(), 1), (result{S_OK, {u"Exposure"}})) << "the second position now holds Exposure";
    ASSERT_EQ(profile->Clear(), S_OK);
    // After Clear the cursor lies past Count 0, so Next and Skip return nothing.
    EXPECT_EQ(next(e.get(), 1), (result{S_FALSE, {}}));
    EXPECT_EQ(e->Skip(1), S_FALSE);
}

TEST_F(EnumeratorTest, OutlivesTheClientsReferenceToItsCollection) {
    auto profile = three_settings();
    CTestProfile* raw = profile.get();
    auto e = enumerate(raw);
    // The enumerator holds its own reference on the collection.
    EXPECT_EQ(raw->refs(), 2u);
    const long before = platform::live_objects();
    profile = nullptr;
    EXPECT_EQ(platform::live_objects(), before) << "the enumerator keeps the collection alive";
    EXPECT_EQ(next(e.get(), 3), (result{S_OK, {u"3", u"Gain", u"Exposure"}}));
    e = nullptr;
    // Releasing the enumerator frees it and the collection, which in turn releases each setting.
    EXPECT_EQ(platform::live_objects(), before - 2) << "enumerator and collection are gone";
    for (auto& s : settings) EXPECT_EQ(s->refs(), 1u);
}

TEST_F(CollectionTest, PositionalOperationsCheckTheirBounds) {
    auto profile = three_settings();
    auto extra = platform::make<CTestSetting>(u"Extra", u"Camera.Name");
    IAcquireSetting* item = nullptr;

    // The calls run while the array is built, left to right, on the same profile; positions are
    // 1-based, InsertItemAt accepts up to Count + 1 and the others up to Count, and IndexOf of an
    // absent element gives E_FAIL even with a null out pointer.
    struct row {
        const char* label;
        HRESULT got, expected;
    } rows[] = {
        {"ItemAt 0", profile->ItemAt(0, &item), E_INVALIDARG},
        {"ItemAt Count + 1", profile->ItemAt(4, &item), E_INVALIDARG},
        {"ItemAt without out pointer", profile->ItemAt(1, nullptr), E_POINTER},
        {"PutItemAt null", profile->PutItemAt(1, nullptr), E_POINTER},
        {"PutItemAt 0", profile->PutItemAt(0, extra.get()), E_INVALIDARG},
        {"PutItemAt Count + 1", profile->PutItemAt(4, extra.get()), E_INVALIDARG},
        {"InsertItemAt 0", profile->InsertItemAt(0, extra.get()), E_INVALIDARG},
        {"InsertItemAt Count + 2", profile->InsertItemAt(5, extra.get()), E_INVALIDARG},
        {"RemoveItemAt 0", profile->RemoveItemAt(0), E_INVALIDARG},
        {"RemoveItemAt Count + 1", profile->RemoveItemAt(4), E_INVALIDARG},
        {"IndexOf an absent element", profile->IndexOf(extra.get(), nullptr), E_FAIL},
        {"Remove an absent element", profile->Remove(extra.get()), E_FAIL},
        {"RemoveItem an absent element", profile->RemoveItem(extra.get()), E_FAIL},
        {"CreateEnumerator without out pointer", profile->CreateEnumerator(nullptr), E_POINTER},
    };
    for (auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.label;
    EXPECT_FALSE(take_error()) << "the base's own operations set no error object";
    // None of the refused calls changed the list or took a reference on extra.
    EXPECT_EQ(profile->count(), 3);
    EXPECT_EQ(extra->refs(), 1u);
    for (auto& s : settings) EXPECT_EQ(s->refs(), 2u);
}

TEST_F(CollectionTest, PositionalOperationsKeepOrderAndReferences) {
    auto profile = three_settings();
    auto extra = platform::make<CTestSetting>(u"Extra", u"Camera.Name");
    // Reads positions 1 to Count through ItemAt and shows an empty slot as "null".
    auto names = [&] {
        std::vector<std::u16string> out;
        for (LONG i = 1; i <= profile->count(); ++i) {
            com_ptr<IAcquireSetting> s;
            EXPECT_EQ(profile->ItemAt(i, s.put()), S_OK);
            platform::unique_bstr name;
            if (s) {
                EXPECT_EQ(s->get_Name(name.put()), S_OK);
            }
            out.emplace_back(s ? name.view() : u"null");
        }
        return out;
    };
    using list = std::vector<std::u16string>;

    ASSERT_EQ(profile->InsertItemAt(4, extra.get()), S_OK);  // Count + 1 appends
    // Inserting null at position 1 shifts the others one place on.
    ASSERT_EQ(profile->InsertItemAt(1, nullptr), S_OK);
    EXPECT_EQ(names(), (list{u"null", u"3", u"Gain", u"Exposure", u"Extra"}));
    EXPECT_EQ(extra->refs(), 2u);

    LONG position = 0;
    ASSERT_EQ(profile->IndexOf(extra.get(), &position), S_OK);
    EXPECT_EQ(position, 5);
    // IndexOf finds the null entry as well.
    ASSERT_EQ(profile->IndexOf(nullptr, &position), S_OK);
    EXPECT_EQ(position, 1);

    ASSERT_EQ(profile->PutItemAt(1, extra.get()), S_OK);  // over the null entry
    ASSERT_EQ(profile->PutItemAt(2, extra.get()), S_OK);  // over "3", which is released
    EXPECT_EQ(names(), (list{u"Extra", u"Extra", u"Gain", u"Exposure", u"Extra"}));
    // extra now sits at positions 1, 2 and 5, which with the test's reference makes four.
    EXPECT_EQ(extra->refs(), 4u);
    EXPECT_EQ(settings[0]->refs(), 1u);

    // Takes out position 1, leaving Extra, Gain, Exposure, Extra; RemoveItemAt(2) then drops Gain.
    ASSERT_EQ(profile->Remove(extra.get()), S_OK);  // the first that is the same pointer
    ASSERT_EQ(profile->RemoveItemAt(2), S_OK);
    EXPECT_EQ(names(), (list{u"Extra", u"Exposure", u"Extra"}));
    EXPECT_EQ(settings[1]->refs(), 1u);

    // The base's Add takes anything, a duplicate and null included.
    ASSERT_EQ(profile->Add(extra.get()), S_OK);
    ASSERT_EQ(profile->AppendItem(nullptr), S_OK);
    EXPECT_EQ(names(), (list{u"Extra", u"Exposure", u"Extra", u"Extra", u"null"}));
    // Three list entries plus the test's reference; the null entry holds nothing.
    EXPECT_EQ(extra->refs(), 4u);

    ASSERT_EQ(profile->Clear(), S_OK);
    EXPECT_EQ(profile->count(), 0);
    EXPECT_EQ(extra->refs(), 1u);
    EXPECT_EQ(settings[2]->refs(), 1u);
}

// A new profile starts with the flag set, and only Add and Remove set it again.
TEST_F(CollectionTest, ChangedFlagIsSetByAddAndRemoveOnly) {
    auto profile = platform::make<CTestProfile>();
    EXPECT_EQ(profile->m_bChanged, 1) << "never saved or loaded";
    auto s = settings[0];

    struct step {
        const char* label;
        HRESULT (*op)(CTestProfile&, IAcquireSetting*);
        HRESULT expected_hr;
        LONG expected_flag;
    } steps[] = {
        {"AppendItem", [](CTestProfile& p, IAcquireSetting* x) { return p.AppendItem(x); }, S_OK, 0},
        {"InsertItemAt", [](CTestProfile& p, IAcquireSetting* x) { return p.InsertItemAt(1, x); }, S_OK, 0},
        {"PutItemAt", [](CTestProfile& p, IAcquireSetting* x) { return p.PutItemAt(1, x); }, S_OK, 0},
        {"RemoveItem", [](CTestProfile& p, IAcquireSetting* x) { return p.RemoveItem(x); }, S_OK, 0},
        {"RemoveItemAt", [](CTestProfile& p, IAcquireSetting*) { return p.RemoveItemAt(1); }, S_OK, 0},
        {"SetCount", [](CTestProfile& p, IAcquireSetting*) { return p.SetCount(2); }, S_OK, 0},
        {"Clear", [](CTestProfile& p, IAcquireSetting*) { return p.Clear(); }, S_OK, 0},
        {"Add", [](CTestProfile& p, IAcquireSetting* x) { return p.Add(x); }, S_OK, 1},
        {"Remove", [](CTestProfile& p, IAcquireSetting* x) { return p.Remove(x); }, S_OK, 1},
        {"Remove of an absent element", [](CTestProfile& p, IAcquireSetting* x) { return p.Remove(x); }, E_FAIL, 1},
    };
    // The steps share one profile, so their effects add up: [s], [s,s], [s,s], [s], [], two nulls,
    // [], [s], [], then a Remove of what is gone; the flag is reset before each step, and Remove
    // sets it even when it fails.
    for (auto& st : steps) {
        profile->m_bChanged = 0;
        EXPECT_EQ(st.op(*profile, s.get()), st.expected_hr) << st.label;
        EXPECT_EQ(profile->m_bChanged, st.expected_flag) << st.label;
    }
}

TEST_F(CollectionTest, DestructionReleasesEveryElement) {
    {
        auto profile = three_settings();
        for (auto& s : settings) EXPECT_EQ(s->refs(), 2u);
    }
    for (auto& s : settings) EXPECT_EQ(s->refs(), 1u);
}

TEST(CopyDispInterfaceToVariant, HandsOutTheElementPointerWithAReference) {
    vstest::CountingUnknown element;
    VARIANT v;
    v.vt = VT_I4;
    // v starts as VT_I4 so the switch to VT_DISPATCH shows; the element gains one reference, which
    // VariantClear gives back.
    acquiremode::CopyDispInterfaceToVariant(static_cast<IDispatch*>(&element), &v);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_EQ(v.pdispVal, static_cast<IDispatch*>(&element));
    EXPECT_EQ(element.refs, 2u);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(element.refs, 1u);

    // A null pointer still yields VT_DISPATCH, holding null.
    acquiremode::CopyDispInterfaceToVariant(static_cast<IDispatch*>(nullptr), &v);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_EQ(v.pdispVal, nullptr);
}

}  // namespace
