// The collection base under the platform's dual-interface dispatch: what a script sees
// of Item, Count and _NewEnum, and the rich error of Item reaching it through EXCEPINFO.
#include <string>
#include <vector>

#include "counting_unknown.h"
#include "platform/dual.h"
#include "profiles/collection.h"

namespace bag {

// A minimal element with one read-only Name property, which Find and the fixture's name_of read.
struct ITestThing : IDispatch {
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(ITestThing, IDispatch, "3C6E5A10-1D2B-4C3A-9E8F-7A6B5C4D3E21");

// The collection shape the base serves: _NewEnum, Item by VARIANT, Count, and a Find by name.
struct ITestBag : IDispatch {
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, ITestThing** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT Find(BSTR Name, ITestThing** pVal) noexcept = 0;
};
PLATFORM_INTERFACE(ITestBag, IDispatch, "3C6E5A11-1D2B-4C3A-9E8F-7A6B5C4D3E21");

PLATFORM_DUAL(ITestThing) { d.get(&ITestThing::get_Name, 1, u"Name"); }

// DISPID_VALUE makes Item the default member and DISPID_NEWENUM lets scripts enumerate with For
// Each; Count and Find take the plain ids 1 and 4.
PLATFORM_DUAL(ITestBag) {
    using namespace platform::decl;
    d.get(&ITestBag::get__NewEnum, DISPID_NEWENUM, u"_NewEnum");
    d.get(&ITestBag::get_Item, DISPID_VALUE, u"Item", {in(u"Index"), retval(u"pVal")});
    d.get(&ITestBag::get_Count, 1, u"Count");
    d.method(&ITestBag::Find, 4, u"Find", {in(u"Name"), retval(u"pVal")});
}

// Reported as the GUID of every error object CTestBag raises.
constexpr CLSID CLSID_TestBag = platform::make_guid("3C6E5A12-1D2B-4C3A-9E8F-7A6B5C4D3E21");

class CTestThing final : public platform::implements<CTestThing, platform::dual<ITestThing>> {
public:
    explicit CTestThing(std::u16string name) : name_(std::move(name)) {}
    HRESULT get_Name(BSTR* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        // A null result from SysAllocStringLen can only mean the allocation failed; the explicit
        // length copies the whole name.
        return *pVal ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::u16string name_;
};

// The base supplies Item, Count, _NewEnum and Add over items(); supports_error_info marks ITestBag
// as raising rich errors, which the second test checks.
class CTestBag final
    : public acquiremode::IVsDispatchPersistCollectionImpl<CTestBag, platform::dual<ITestBag>, ITestThing,
                                                           platform::supports_error_info<ITestBag>> {
public:
    static constexpr CLSID class_id = CLSID_TestBag;

    // Searches in list order, ignoring case; *pVal is cleared first so every miss leaves null,
    // null entries and elements whose Name fails are skipped, the first match is returned with its
    // own reference, and a miss raises the message Item uses.
    HRESULT Find(BSTR Name, ITestThing** pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = nullptr;
        for (const auto& item : items()) {
            platform::unique_bstr name;
            if (item && SUCCEEDED(item->get_Name(name.put())) &&
                platform::equals_nocase(name.view(), platform::bstr_view(Name))) {
                item.copy_to(pVal);
                return S_OK;
            }
        }
        return acquiremode::raise_error(E_FAIL, acquiremode::msg_no_such_item, class_id);
    }
};

}  // namespace bag

namespace {

using platform::com_ptr;

class CollectionDispatchTest : public ::testing::Test {
protected:
    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    // Members initialize in declaration order, so bag exists before script is queried from it, and
    // live_objects, declared first, is destroyed last.
    com_ptr<bag::CTestBag> bag = platform::make<bag::CTestBag>();
    com_ptr<IDispatch> script = bag.try_as<IDispatch>();

    void SetUp() override {
        // Red, Green and Blue take positions 1, 2 and 3.
        for (const char16_t* name : {u"Red", u"Green", u"Blue"}) {
            auto thing = platform::make<bag::CTestThing>(name);
            ASSERT_EQ(bag->Add(thing.get()), S_OK);
        }
    }
    DISPID id_of(const char16_t* name) {
        std::u16string n(name);
        // GetIDsOfNames takes writable strings, hence the copy; id starts at 12345 so a failed
        // lookup shows.
        LPOLESTR names[] = {n.data()};
        DISPID id = 12345;
        EXPECT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << platform::utf16_to_utf8(name);
        return id;
    }
    // A property get by name with at most one argument, as a script makes it.
    HRESULT get(const char16_t* name, VARIANT* arg, VARIANT* result, EXCEPINFO* ei = nullptr) {
        // One positional argument and no named ones.
        DISPPARAMS params{arg, nullptr, arg ? 1u : 0u, 0};
        // Both flags are passed, as a script passes them when a property get and a method call
        // look the same.
        return script->Invoke(id_of(name), IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params, result, ei,
                              nullptr);
    }
    std::u16string name_of(const VARIANT& v) {
        // Anything other than a non-null IDispatch shows as "?".
        if (v.vt != VT_DISPATCH || !v.pdispVal) return u"?";
        auto thing = com_ptr<IDispatch>(v.pdispVal).try_as<bag::ITestThing>();
        platform::unique_bstr name;
        if (thing) (void)thing->get_Name(name.put());
        return std::u16string(name.view());
    }
};

TEST_F(CollectionDispatchTest, ScriptsReachItemCountAndNewEnumByName) {
    // Name lookup ignores case: "item" and "COUNT" both resolve.
    EXPECT_EQ(id_of(u"item"), DISPID_VALUE);
    EXPECT_EQ(id_of(u"COUNT"), 1);
    EXPECT_EQ(id_of(u"_NewEnum"), DISPID_NEWENUM);

    platform::unique_variant result;
    ASSERT_EQ(get(u"Count", nullptr, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 3);

    // "green" finds Green by name without regard to case; "1" names no element, so it is read as
    // position 1, which is Red.
    struct row {
        const char* label;
        VARTYPE vt;
        const char16_t* text;
        LONG number;
        const char16_t* expected;
    } rows[] = {
        {"by position", VT_I4, nullptr, 3, u"Blue"},
        {"by name", VT_BSTR, u"green", 0, u"Green"},
        {"by a number in a string", VT_BSTR, u"1", 0, u"Red"},
    };
    for (const auto& r : rows) {
        platform::unique_variant index, item;
        index.vt = r.vt;
        if (r.text) index.bstrVal = SysAllocString(r.text);
        else index.lVal = r.number;
        ASSERT_EQ(get(u"Item", &index, &item), S_OK) << r.label;
        EXPECT_EQ(item.vt, VT_DISPATCH) << r.label;
        EXPECT_EQ(name_of(item), r.expected) << r.label;
    }

    platform::unique_variant enumerator;
    ASSERT_EQ(get(u"_NewEnum", nullptr, &enumerator), S_OK);
    ASSERT_EQ(enumerator.vt, VT_UNKNOWN);
    // _NewEnum comes back as VT_UNKNOWN and is queried for IEnumVARIANT.
    auto e = com_ptr<IUnknown>(enumerator.punkVal).try_as<IEnumVARIANT>();
    ASSERT_TRUE(e);
    VARIANT all[3];
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(3, all, &fetched), S_OK);
    EXPECT_EQ(name_of(all[0]) + name_of(all[1]) + name_of(all[2]), u"RedGreenBlue");
    // Each fetched VARIANT holds a reference to its element, released here.
    for (auto& v : all) EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST_F(CollectionDispatchTest, ItemsMessageReachesALateBoundCaller) {
    platform::unique_variant index, item;
    index.vt = VT_I4;
    // Position 4 is one past Count.
    index.lVal = 4;
    platform::unique_excepinfo ei;
    // The dispatch layer turns Item's error object into DISP_E_EXCEPTION and fills EXCEPINFO from
    // it, with the description and E_FAIL as scode.
    ASSERT_EQ(get(u"Item", &index, &item, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(platform::bstr_view(ei.bstrDescription), u"No such item present");
    EXPECT_EQ(ei.scode, E_FAIL);

    auto support = bag.try_as<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(bag::IID_ITestBag), S_OK);
}

}  // namespace
