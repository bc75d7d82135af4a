// Value checking against the simulated host: each kind of property type and the statuses it
// gives, the host parameter interface deciding alone, the type classification, and the lists
// of allowed values from per-property browsing, from enumerations and for booleans.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "host/dispatch_driver.h"
#include "platform/dual.h"
#include "settings/predefined_values.h"
#include "settings/value_checking.h"
#include "support/simulated_host.h"
#include "variant_builders.h"

// A host-like object whose property Level can be written but not read.
struct ITestWriteOnly : IDispatch {
    // Level has only a setter, so its DISPID carries no property get in the type information; the
    // test of the unbound and put-only cases depends on that.
    virtual HRESULT put_Level(LONG newVal) noexcept = 0;
    virtual HRESULT get_Label(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(ITestWriteOnly, IDispatch, "0C5C1E2A-7D51-4C43-9C53-3C9A0B0E1F01");
PLATFORM_DUAL(ITestWriteOnly) {
    // Level is DISPID 1 and Label is DISPID 2; the checks below use DISPID 1 for the put-only
    // member and 77 for a DISPID that names neither.
    d.put(&ITestWriteOnly::put_Level, 1, u"Level");
    d.get(&ITestWriteOnly::get_Label, 2, u"Label");
}

namespace {

using acquiremode::E_NO_BOUND_OBJECT;
using acquiremode::E_VALUE_NOT_CONVERTIBLE;
using acquiremode::E_VALUE_NOT_IN_LIST;
using acquiremode::PropertyKind;
using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// The variable exists only so that the simulated host registers during static initialization,
// before any test runs; gtest takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);

// Backs the put-only interface: any Level is accepted, and Label hands back a freshly allocated
// BSTR that the caller must free.
class CWriteOnly final : public platform::implements<CWriteOnly, platform::dual<ITestWriteOnly>> {
public:
    HRESULT put_Level(LONG) noexcept override { return S_OK; }
    HRESULT get_Label(BSTR* p) noexcept override {
        *p = SysAllocString(u"label");
        return S_OK;
    }
};

// One row value of the table: vt chooses the representation, number serves every non-string type
// and text serves VT_BSTR only.
struct value {
    VARTYPE vt;
    double number;
    const char16_t* text;
    // Expects an empty target; a failed ASSERT here returns from fill only, not from the calling
    // test.
    void fill(VARIANT* v) const {
        if (vt == VT_BSTR) {
            v->vt = VT_BSTR;
            v->bstrVal = SysAllocString(text);
        } else {
            // The number always starts as a double and is converted to vt, so num(VT_I2, 2) yields
            // a VT_I2 holding 2 and num(VT_I4, 0.25) would round.
            unique_variant d = vstest::r8(number);
            ASSERT_EQ(VariantChangeType(v, &d, 0, vt), S_OK);
        }
    }
};
value num(VARTYPE vt, double x) { return {vt, x, nullptr}; }
value text(const char16_t* s) { return {VT_BSTR, 0, s}; }

// The host object that owns a property: "Camera.Gain" → the camera; "Parameters('Voltage')"
// → the parameter itself.
com_ptr<IDispatch> owner_of(const std::u16string& object_name) {
    // Each call builds its own root, so every table row looks up its owner afresh; an empty
    // pointer means the host gave no root.
    auto root = vstest::new_host_root();
    if (!root) return {};
    // A name without "('" is a direct member of the root; with it, the part before is a collection
    // and the quoted part is the key.
    const auto open = object_name.find(u"('");
    if (open == std::u16string::npos) return vstest::host_object(root.get(), object_name);
    unique_variant index;
    index.vt = VT_BSTR;
    // For "Parameters('Voltage')", open is 10 and the size is 21, so the key is substr(12, 7),
    // which is "Voltage", and the collection is "Parameters".
    index.bstrVal = SysAllocString(object_name.substr(open + 2, object_name.size() - open - 4).c_str());
    auto collection = vstest::host_object(root.get(), object_name.substr(0, open));
    if (!collection) return {};
    // The collection's Item member, called with the key, yields the parameter object itself, whose
    // default member then holds the value.
    return vstest::host_object(collection.get(), u"Item", &index);
}

// has_text separates a null display string from an empty one, which text alone could not show.
struct check_result {
    HRESULT status;
    bool has_text;
    std::u16string text;
};
check_result check(IDispatch* owner, DISPID id, const VARIANT& v) {
    CMipDispatchDriver driver(owner);
    BSTR display = SysAllocString(u"stale");  // freed by the check, whatever it gives
    // Braced initializers run left to right, so UpdateDisplayString finishes before display is
    // tested and copied.
    check_result r{acquiremode::UpdateDisplayString(driver, id, v, &display), display != nullptr,
                   display ? std::u16string(platform::bstr_view(display)) : std::u16string()};
    // SysFreeString accepts null, so the case with no text needs no branch.
    SysFreeString(display);
    return r;
}

// Runs each row against a fresh owner and checks the status, whether text came back, the text
// itself and that the value's type is unchanged.
TEST(UpdateDisplayString, StatusAndTextByPropertyType) {
    struct Case {
        const char16_t* object;
        const char16_t* property;  // null: the object's default member (DISPID 0)
        value v;
        HRESULT status;
        const char16_t* display;  // null: no text
    };
    const Case cases[] = {
        // Plain: converted to the property's type; the text is that of the value as given.
        {u"Camera", u"Gain", num(VT_I4, 12), S_OK, u"12"},
        {u"Camera", u"Gain", text(u"12"), S_OK, u"12"},
        {u"Camera", u"Gain", text(u"3.7"), S_OK, u"3.7"},
        {u"Camera", u"Gain", text(u"twelve"), E_VALUE_NOT_CONVERTIBLE, nullptr},
        {u"Camera", u"Exposure", num(VT_R8, 0.25), S_OK, u"0.25"},
        {u"Camera", u"Name", text(u"Left"), S_OK, u"Left"},
        // Booleans: any non-zero number is True.
        {u"Camera", u"Cooling", num(VT_I4, 5), S_OK, u"True"},
        {u"Camera", u"Cooling", num(VT_I4, 0), S_OK, u"False"},
        {u"Camera", u"Cooling", text(u"maybe"), E_VALUE_NOT_CONVERTIBLE, nullptr},
        // An enumeration from type information: the constants' own type, the constant's name.
        {u"Camera", u"Binning", num(VT_I4, 2), S_OK, u"vsBinning2x2"},
        {u"Camera", u"Binning", num(VT_I2, 2), E_VALUE_NOT_IN_LIST, nullptr},
        {u"Camera", u"Binning", num(VT_I4, 3), E_VALUE_NOT_IN_LIST, nullptr},
        // Per-property browsing: the host's strings; of two equal values the first one's text.
        {u"Filter", u"Position", num(VT_I4, 0), S_OK, u"Open"},
        {u"Filter", u"Position", num(VT_I4, 2), S_OK, u"GFP 525/50"},
        {u"Filter", u"Position", num(VT_I4, 9), E_VALUE_NOT_IN_LIST, nullptr},
        // A colour takes numbers.
        {u"Camera", u"Color", num(VT_I4, 65280), S_OK, u"65280"},
        {u"Camera", u"Color", text(u"green"), E_VALUE_NOT_CONVERTIBLE, nullptr},
        // An object-valued property: the generic path accepts anything.
        {u"Camera", u"Detector", num(VT_I4, 7), S_OK, u"7"},
        // The host parameter decides alone, with its own text.
        {u"Parameters('Voltage')", nullptr, num(VT_R8, 12.5), S_OK, u"12.5 V"},
        {u"Parameters('Voltage')", nullptr, num(VT_R8, 99), E_VALUE_NOT_IN_LIST, nullptr},
        {u"Parameters('Voltage')", nullptr, text(u"high"), E_VALUE_NOT_CONVERTIBLE, nullptr},
    };
    for (const auto& c : cases) {
        // The label names the row in failures; a numeric value prints through std::to_string, so
        // 12 shows as "12.000000".
        const std::string where = platform::utf16_to_utf8(c.object) + "." +
                                  (c.property ? platform::utf16_to_utf8(c.property) : std::string("<default>")) + " " +
                                  (c.v.text ? platform::utf16_to_utf8(c.v.text) : std::to_string(c.v.number));
        auto owner = owner_of(c.object);
        ASSERT_TRUE(owner) << where;
        // A row with no property checks the owner's default member, DISPID_VALUE, which is 0.
        const DISPID id = c.property ? vstest::dispid_of(owner.get(), c.property) : DISPID_VALUE;
        unique_variant v;
        c.v.fill(&v);
        // A copy taken before the check, so that the type comparison after it can show whether the
        // check touched the value.
        unique_variant before;
        ASSERT_EQ(VariantCopy(&before, &v), S_OK);

        const auto r = check(owner.get(), id, v);
        EXPECT_EQ(r.status, c.status) << where;
        // Text must come back exactly when the row gives a display string; a failing row must
        // leave display null.
        EXPECT_EQ(r.has_text, c.display != nullptr) << where;
        if (c.display) {
            EXPECT_EQ(r.text, c.display) << where;
        }
        // The value itself is never changed by the check.
        EXPECT_EQ(v.vt, before.vt) << where;
    }
}

TEST(UpdateDisplayString, UnboundObjectPropertyWithoutGetAndObjects) {
    // The host's one instrument lives from the first root on; it is no object of the checks.
    auto root = vstest::new_host_root();
    vstest::LiveObjectScope live_objects;
    unique_variant v = vstest::i4(4);

    // A driver bound to no object: the check must fail at once with E_NO_BOUND_OBJECT.
    CMipDispatchDriver nothing;
    BSTR display = SysAllocString(u"stale");
    EXPECT_EQ(acquiremode::UpdateDisplayString(nothing, 1, v, &display), E_NO_BOUND_OBJECT);
    // Even on this earliest failure the stale string has been released and display set to null.
    EXPECT_EQ(display, nullptr);

    // No property get in the type information: a failure status, which accepts the value.
    auto writer = platform::make<CWriteOnly>();
    // DISPID 1 is Level, which has a put but no get, so there is no type to check the value
    // against.
    auto r = check(static_cast<IDispatch*>(writer.get()), 1, v);
    EXPECT_TRUE(FAILED(r.status));
    // rejects_value separates a failing status that refuses the value from one that only means
    // nothing could be checked; this one is the second kind.
    EXPECT_FALSE(acquiremode::rejects_value(r.status));
    EXPECT_FALSE(r.has_text);

    // A DISPID that names no member at all: the same.
    r = check(static_cast<IDispatch*>(writer.get()), 77, v);
    EXPECT_TRUE(FAILED(r.status));
    EXPECT_FALSE(acquiremode::rejects_value(r.status));

    // An object as the value of an object-valued property: accepted; the text is whatever
    // text conversion gives (here none: the object has no default member).
    auto camera = vstest::host_object(root.get(), u"Camera");
    ASSERT_TRUE(camera);
    auto detector = vstest::host_object(camera.get(), u"Detector");
    ASSERT_TRUE(detector);
    unique_variant object;
    object.vt = VT_DISPATCH;
    object.pdispVal = detector.get();
    // The variant releases the pointer it holds when cleared, so one reference is added to keep
    // detector's own reference balanced.
    detector->AddRef();
    r = check(camera.get(), vstest::dispid_of(camera.get(), u"Detector"), object);
    EXPECT_EQ(r.status, S_OK);
}

// The return type of property `name` of `object`, with its type information.
struct property_get {
    com_ptr<ITypeInfo> info;
    FUNCDESC* func = nullptr;
    // The destructor body runs before the members are destroyed, so info is still alive when the
    // descriptor is handed back.
    ~property_get() {
        if (func) info->ReleaseFuncDesc(func);
    }
};
// Scans every function of the type for the one with the property's DISPID and a get kind; on
// failure out.func stays null, so callers assert on it.
void find_get(IDispatch* object, const char16_t* name, property_get& out) {
    ASSERT_EQ(object->GetTypeInfo(0, 0, out.info.put()), S_OK);
    const DISPID id = vstest::dispid_of(object, name);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(out.info->GetTypeAttr(&attr), S_OK);
    // The count is copied out because the attribute block is released on the next line.
    const UINT funcs = attr->cFuncs;
    out.info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < funcs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(out.info->GetFuncDesc(i, &f), S_OK);
        // A property with both get and put has two descriptors sharing one memid, so invkind picks
        // the get.
        if (f->memid == id && f->invkind == INVOKE_PROPERTYGET) {
            out.func = f;
            return;
        }
        // Each descriptor that does not match is returned at once; only the matching one stays in
        // out.
        out.info->ReleaseFuncDesc(f);
    }
    // A fatal failure here returns from find_get only; the caller's ASSERT_NE on func then stops
    // the test.
    FAIL() << "no property get " << platform::utf16_to_utf8(name);
}

TEST(ClassifyPropertyType, HostPropertyTypes) {
    auto root = vstest::new_host_root();
    auto camera = vstest::host_object(root.get(), u"Camera");
    ASSERT_TRUE(camera);
    struct Case {
        const char16_t* property;
        PropertyKind kind;
        // The VARTYPE that classification reports through its out-parameter once it has followed
        // the return type.
        VARTYPE ends_on;
    };
    const Case cases[] = {
        {u"Gain", PropertyKind::Plain, VT_I4},
        {u"Exposure", PropertyKind::Plain, VT_R8},
        {u"Name", PropertyKind::Plain, VT_BSTR},
        {u"Cooling", PropertyKind::Boolean, VT_BOOL},
        {u"Binning", PropertyKind::Enumeration, VT_USERDEFINED},
        {u"Color", PropertyKind::Color, VT_USERDEFINED},
        {u"Detector", PropertyKind::Other, VT_USERDEFINED},  // a pointer to the detector's interface
    };
    for (const auto& c : cases) {
        property_get g;
        find_get(camera.get(), c.property, g);
        ASSERT_NE(g.func, nullptr);
        // VT_ILLEGAL is never a valid answer, so an out-parameter left untouched shows up as a
        // mismatch.
        VARTYPE vt = VT_ILLEGAL;
        EXPECT_EQ(acquiremode::ClassifyPropertyType(g.info.get(), &g.func->elemdescFunc.tdesc, &vt), c.kind)
            << platform::utf16_to_utf8(c.property);
        EXPECT_EQ(vt, c.ends_on) << platform::utf16_to_utf8(c.property);
        // The out-parameter may be left out.
        EXPECT_EQ(acquiremode::ClassifyPropertyType(g.info.get(), &g.func->elemdescFunc.tdesc, nullptr), c.kind);
    }
}

TEST(PredefinedValues, BooleanListAndItsAccessors) {
    vstest::LiveObjectScope live_objects;
    auto list = platform::make<CPredefinedValues>();
    // The boolean list holds False at index 0 and True at index 1, as the lookups below confirm.
    ASSERT_EQ(list->InitBoolean(), S_OK);
    ASSERT_EQ(list->count(), 2u);

    unique_variant probe = vstest::boolean(true);
    // Starting from 99 makes it visible that FindValue writes the index on success and -1 on a
    // miss.
    LONG at = 99;
    EXPECT_EQ(list->FindValue(&probe, &at), S_OK);
    EXPECT_EQ(at, 1);
    // GetDisplayString replaces the variant in place with the matching entry's text, turning the
    // VT_BOOL probe into the VT_BSTR "True".
    EXPECT_EQ(list->GetDisplayString(&probe), S_OK);
    ASSERT_EQ(probe.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(probe.bstrVal), u"True");

    // No conversion before comparing: the number -1 is not the boolean True.
    unique_variant number = vstest::i2(-1);
    EXPECT_EQ(list->FindValue(&number, &at), S_FALSE);
    EXPECT_EQ(at, -1);
    // A value not in the list gives E_FAIL and leaves the variant as it was, still VT_I2.
    EXPECT_EQ(list->GetDisplayString(&number), E_FAIL);
    EXPECT_EQ(number.vt, VT_I2);

    EXPECT_EQ(list->FindString(u"False", &at), S_OK);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(list->FindString(u"false", &at), S_FALSE);  // exact and case-sensitive
    EXPECT_EQ(at, -1);
    // A null string is refused outright rather than treated as a miss.
    EXPECT_EQ(list->FindString(nullptr, &at), E_FAIL);

    unique_bstr s;
    EXPECT_EQ(list->GetString(0, s.put()), S_OK);
    EXPECT_EQ(s.view(), u"False");
    // Indexes run from 0 to count - 1; 2 is past the end and -1 is below it.
    EXPECT_EQ(list->GetString(2, s.put()), E_FAIL);
    EXPECT_EQ(list->GetString(-1, s.put()), E_FAIL);
    EXPECT_EQ(list->GetString(0, nullptr), E_FAIL);

    unique_variant v;
    EXPECT_EQ(list->GetValue(1, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(list->GetValue(2, &v), E_FAIL);
    EXPECT_EQ(list->GetValue(0, nullptr), E_FAIL);

    // Its IUnknown face answers IUnknown only.
    com_ptr<IDispatch> dispatch;
    EXPECT_EQ(list->QueryInterface(IID_IDispatch, dispatch.put_void()), E_NOINTERFACE);
    com_ptr<IUnknown> unknown;
    EXPECT_EQ(list->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
}

TEST(PredefinedValues, FromBrowsingFromEnumerationAndNeither) {
    auto root = vstest::new_host_root();
    auto filter = vstest::host_object(root.get(), u"Filter");
    auto camera = vstest::host_object(root.get(), u"Camera");
    ASSERT_TRUE(filter && camera);

    // The host's own list, in its order, two names sharing one value.
    {
        CMipDispatchDriver driver(filter.get());
        auto list = platform::make<CPredefinedValues>();
        // The filter's Position property offers its values through per-property browsing, so the
        // list comes from the host object.
        ASSERT_EQ(list->InitFromObject(driver, vstest::dispid_of(filter.get(), u"Position")), S_OK);
        ASSERT_EQ(list->count(), 5u);
        unique_bstr s;
        EXPECT_EQ(list->GetString(4, s.put()), S_OK);
        EXPECT_EQ(s.view(), u"Empty");
        LONG at = -1;
        EXPECT_EQ(list->FindString(u"Empty", &at), S_OK);
        EXPECT_EQ(at, 4);
        unique_variant v4, v0;
        ASSERT_EQ(list->GetValue(4, &v4), S_OK);
        ASSERT_EQ(list->GetValue(0, &v0), S_OK);
        EXPECT_EQ(v4.vt, v0.vt);
        // v4 equals v0, so the search returns the first matching entry, index 0, even though the
        // probe came from index 4.
        EXPECT_EQ(list->FindValue(&v4, &at), S_OK);
        EXPECT_EQ(at, 0);
        // A property the host lists nothing for.
        EXPECT_TRUE(FAILED(list->InitFromObject(driver, vstest::dispid_of(filter.get(), u"Name"))));
    }
    // The camera has no per-property browsing; its enumeration lists the constants.
    {
        CMipDispatchDriver driver(camera.get());
        auto list = platform::make<CPredefinedValues>();
        // The camera object offers no per-property browsing, so only the type information can
        // supply Binning's list.
        EXPECT_TRUE(FAILED(list->InitFromObject(driver, vstest::dispid_of(camera.get(), u"Binning"))));

        property_get binning;
        find_get(camera.get(), u"Binning", binning);
        // The enumeration's constants come in their declared order, each name paired with its
        // value: 1, 2 and 4.
        ASSERT_EQ(list->InitFromTypeInfo(binning.info.get(), binning.func), S_OK);
        ASSERT_EQ(list->count(), 3u);
        const std::u16string names[] = {u"vsBinning1x1", u"vsBinning2x2", u"vsBinning4x4"};
        const LONG values[] = {1, 2, 4};
        for (LONG i = 0; i < 3; ++i) {
            unique_bstr s;
            EXPECT_EQ(list->GetString(i, s.put()), S_OK);
            EXPECT_EQ(s.view(), names[i]);
            unique_variant v;
            EXPECT_EQ(list->GetValue(i, &v), S_OK);
            EXPECT_EQ(v.vt, VT_I4);
            EXPECT_EQ(v.lVal, values[i]);
        }

        // A boolean property gets the two booleans; a number property has no list.
        property_get cooling, gain, detector;
        find_get(camera.get(), u"Cooling", cooling);
        // The same list object is filled again; the three enumeration entries are replaced,
        // leaving just the two booleans.
        EXPECT_EQ(list->InitFromTypeInfo(cooling.info.get(), cooling.func), S_OK);
        EXPECT_EQ(list->count(), 2u);
        find_get(camera.get(), u"Gain", gain);
        // A plain number and an object-valued property have no fixed set of values, so no list is
        // built.
        EXPECT_EQ(list->InitFromTypeInfo(gain.info.get(), gain.func), E_FAIL);
        find_get(camera.get(), u"Detector", detector);
        EXPECT_EQ(list->InitFromTypeInfo(detector.info.get(), detector.func), E_FAIL);
    }
    // Nothing bound: no list.
    CMipDispatchDriver nothing;
    auto list = platform::make<CPredefinedValues>();
    // With no bound object the browsing path fails with E_FAIL before any DISPID is looked at.
    EXPECT_EQ(list->InitFromObject(nothing, 1), E_FAIL);
}

// An object that lists the values it is given through per-property browsing.
class CBrowsingList final : public platform::implements<CBrowsingList, IDispatch, IPerPropertyBrowsing> {
public:
    // The values are listed in the order given; their position decides both the name and the
    // cookie.
    explicit CBrowsingList(std::vector<unique_variant> values) : values_(std::move(values)) {}
    // Only the browsing members are used by the list; the dispatch members just report E_NOTIMPL.
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT GetDisplayString(DISPID, BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT MapPropertyToPage(DISPID, CLSID*) noexcept override { return E_NOTIMPL; }
    // Names are single letters in order and cookies start at 10; two values give "A" and "B" with
    // cookies 10 and 11, all allocated with CoTaskMemAlloc for the caller to free.
    HRESULT GetPredefinedStrings(DISPID, CALPOLESTR* strings, CADWORD* cookies) noexcept override {
        const ULONG n = static_cast<ULONG>(values_.size());
        strings->cElems = cookies->cElems = n;
        strings->pElems = static_cast<LPOLESTR*>(CoTaskMemAlloc(n * sizeof(LPOLESTR)));
        cookies->pElems = static_cast<DWORD*>(CoTaskMemAlloc(n * sizeof(DWORD)));
        for (ULONG i = 0; i < n; ++i) {
            strings->pElems[i] = static_cast<LPOLESTR>(CoTaskMemAlloc(2 * sizeof(OLECHAR)));
            strings->pElems[i][0] = static_cast<OLECHAR>(u'A' + i);
            strings->pElems[i][1] = 0;
            cookies->pElems[i] = 10 + i;
        }
        return S_OK;
    }
    HRESULT GetPredefinedValue(DISPID, DWORD cookie, VARIANT* out) noexcept override {
        // The cookie is turned back into a position, so cookie 11 yields a copy of values_[1].
        return VariantCopy(out, &values_.at(cookie - 10));
    }

private:
    std::vector<unique_variant> values_;
};

TEST(PredefinedValues, MatchRulesOfFindValue) {
    vstest::LiveObjectScope live_objects;
    struct Case {
        const char* name;
        unique_variant item, probe;
        bool found;
    } cases[] = {
        {"empty", vstest::typed(VT_EMPTY, 0), vstest::typed(VT_EMPTY, 0), true},
        {"null", vstest::typed(VT_NULL, 0), vstest::typed(VT_NULL, 0), true},
        {"I2", vstest::typed(VT_I2, 3), vstest::typed(VT_I2, 3), true},
        {"I2 against I4", vstest::typed(VT_I2, 3), vstest::typed(VT_I4, 3), false},
        {"I4 different", vstest::typed(VT_I4, 3), vstest::typed(VT_I4, 4), false},
        {"ERROR", vstest::typed(VT_ERROR, 5), vstest::typed(VT_ERROR, 5), true},
        {"R8 numerically equal", vstest::r8(0.0), vstest::r8(-0.0), true},
        {"R8 NaN", vstest::r8(std::nan("")), vstest::r8(std::nan("")), false},
        {"UI1", vstest::typed(VT_UI1, 7), vstest::typed(VT_UI1, 7), true},
        {"strings", vstest::bstr(u"GFP"), vstest::bstr(u"GFP"), true},
        {"strings differ in case", vstest::bstr(u"GFP"), vstest::bstr(u"gfp"), false},
        {"CY never", vstest::typed(VT_CY, 7), vstest::typed(VT_CY, 7), false},
        {"DATE never", vstest::typed(VT_DATE, 7), vstest::typed(VT_DATE, 7), false},
        {"I1 never", vstest::typed(VT_I1, 7), vstest::typed(VT_I1, 7), false},
        {"UI2 is above UI1", vstest::typed(VT_UI2, 7), vstest::typed(VT_UI2, 7), false},
    };
    for (auto& c : cases) {
        // The item sits second, behind a value of a type no probe here has.
        std::vector<unique_variant> values;
        // A VT_BOOL false goes first, a type none of the probes has, so a match can only land on
        // index 1.
        values.push_back(vstest::typed(VT_BOOL, 0));
        ASSERT_EQ(VariantCopy(&values.emplace_back(), &c.item), S_OK);
        auto object = platform::make<CBrowsingList>(std::move(values));
        CMipDispatchDriver driver(static_cast<IDispatch*>(object.get()));
        auto list = platform::make<CPredefinedValues>();
        // The browsing object ignores the DISPID, so 1 is an arbitrary choice.
        ASSERT_EQ(list->InitFromObject(driver, 1), S_OK) << c.name;
        LONG at = 99;
        // FindValue has its own matching rules: here 0.0 matches -0.0, while VariantEquals keeps
        // the two apart.
        EXPECT_EQ(list->FindValue(&c.probe, &at), c.found ? S_OK : S_FALSE) << c.name;
        EXPECT_EQ(at, c.found ? 1 : -1) << c.name;
        unique_variant probe;
        ASSERT_EQ(VariantCopy(&probe, &c.probe), S_OK);
        if (c.found) {
            EXPECT_EQ(list->GetDisplayString(&probe), S_OK) << c.name;
            EXPECT_EQ(probe.vt, VT_BSTR);
            if (probe.vt == VT_BSTR) {
                // The matching item sits second, and CBrowsingList names the second entry "B".
                EXPECT_EQ(platform::bstr_view(probe.bstrVal), u"B") << c.name;
            }
        }
    }
}

}  // namespace
