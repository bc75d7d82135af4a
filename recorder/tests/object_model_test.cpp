// The instrument's object model through IDispatch by name only, as a script reaches it:
// every path answers, and its type information types it as the component's value checking
// reads it.
#include <functional>

#include "counting_unknown.h"
#include "host/host_contract.h"
#include "platform/typeinfo.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using platform::com_ptr;

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        vsrec::reset_instrument();
        root = new_root();
        ASSERT_TRUE(root);
    }
    com_ptr<IDispatch> root;
};

// The property-get description of `name` on `obj`, from the object's own type information.
struct property_type {
    VARTYPE vt = VT_EMPTY;          // the return type
    VARTYPE pointee = VT_EMPTY;     // VT_PTR: what it points to
    TYPEKIND ref_kind = TKIND_MAX;  // VT_USERDEFINED (directly or behind VT_PTR): the referenced type's kind
    GUID ref_guid{};
    std::u16string ref_name;
    SHORT params = -1;  // parameters besides the return value
    VARTYPE first_param = VT_EMPTY;
};

property_type type_of(IDispatch* obj, std::u16string_view name) {
    property_type r;
    com_ptr<ITypeInfo> info;
    if (FAILED(obj->GetTypeInfo(0, 0, info.put()))) return r;
    const DISPID id = dispid_of(obj, name);
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return r;
    const WORD funcs = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < funcs; ++i) {
        FUNCDESC* f = nullptr;
        if (FAILED(info->GetFuncDesc(i, &f))) continue;
        if (f->memid == id && f->invkind == INVOKE_PROPERTYGET) {
            const TYPEDESC* t = &f->elemdescFunc.tdesc;
            r.vt = t->vt;
            r.params = f->cParams;
            if (f->cParams > 0) r.first_param = f->lprgelemdescParam[0].tdesc.vt;
            if (t->vt == VT_PTR) {
                t = t->lptdesc;
                r.pointee = t->vt;
            }
            if (t->vt == VT_USERDEFINED) {
                com_ptr<ITypeInfo> ref;
                if (SUCCEEDED(info->GetRefTypeInfo(t->hreftype, ref.put()))) {
                    TYPEATTR* ra = nullptr;
                    if (SUCCEEDED(ref->GetTypeAttr(&ra))) {
                        r.ref_kind = ra->typekind;
                        r.ref_guid = ra->guid;
                        ref->ReleaseTypeAttr(ra);
                    }
                    platform::unique_bstr n;
                    if (SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, n.put(), nullptr, nullptr, nullptr)))
                        r.ref_name = n.view();
                }
            }
        }
        info->ReleaseFuncDesc(f);
    }
    return r;
}

// Walks "A.B.C" from the root by property gets without arguments.
com_ptr<IDispatch> walk(IDispatch* root, std::initializer_list<std::u16string_view> names) {
    com_ptr<IDispatch> obj(root);
    for (auto n : names) {
        obj = object(obj.get(), n);
        if (!obj) break;
    }
    return obj;
}

// Each row is written, read back and compared as text. The written value is first converted to the
// row's type and both sides are then turned into VT_BSTR, so a VT_BOOL row compares the same way
// as a VT_R8 one. For example, LONG 12 for Gain becomes VT_I4 12, and both sides read "12".
TEST_F(ObjectModel, PlainPropertiesAreReachableAndTypedAsTheirRowsSay) {
    struct Case {
        std::initializer_list<std::u16string_view> owner;
        std::u16string_view name;
        VARTYPE type;
        var value;  // written, then read back
    };
    // Rows name the owner as a path for walk, so a property deeper in the model only needs a
    // longer owner list.
    const Case cases[] = {
        {{u"Camera"}, u"Gain", VT_I4, var(LONG(12))},
        {{u"Camera"}, u"Exposure", VT_R8, var(0.25)},
        {{u"Camera"}, u"Name", VT_BSTR, var(u"Left camera")},
        {{u"Camera"}, u"Cooling", VT_BOOL, var(true)},
        {{u"Camera"}, u"SerialNumber", VT_BSTR, var(u"VS-0042")},
        {{u"Stage"}, u"Position", VT_R8, var(1.5)},
        {{u"Stage"}, u"X", VT_R8, var(-2.0)},
        {{u"Stage"}, u"Y", VT_R8, var(3.25)},
        {{u"Stage"}, u"Z", VT_R8, var(100.0)},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since all rows share one set of assertions.
        SCOPED_TRACE(platform::utf16_to_utf8(c.name));
        auto owner = walk(root.get(), c.owner);
        ASSERT_TRUE(owner);
        const property_type t = type_of(owner.get(), c.name);
        EXPECT_EQ(t.vt, c.type);
        // Zero parameters marks these as plain properties, as opposed to the indexed ones tested
        // below.
        EXPECT_EQ(t.params, 0);
        EXPECT_EQ(put(owner.get(), c.name, c.value), S_OK);
        var back;
        ASSERT_EQ(get(owner.get(), c.name, &back), S_OK);
        EXPECT_EQ(back.vt, c.type);
        var expected;
        // The expected value goes through the same conversion the property's declared type
        // implies, so a row may give a value in a wider type than the property holds.
        ASSERT_EQ(VariantChangeType(&expected, &c.value, 0, c.type), S_OK);
        var as_text_back, as_text_expected;
        ASSERT_EQ(VariantChangeType(&as_text_back, &back, 0, VT_BSTR), S_OK);
        ASSERT_EQ(VariantChangeType(&as_text_expected, &expected, 0, VT_BSTR), S_OK);
        EXPECT_EQ(text_of(as_text_back), text_of(as_text_expected));
    }
}

// Checks how each property's type is declared, since checking a value depends on recognising
// enumerations, the OLE_COLOR alias and object pointers.
TEST_F(ObjectModel, EnumerationColourAndObjectPropertiesCarryTheirTypes) {
    auto camera = object(root.get(), u"Camera");
    ASSERT_TRUE(camera);

    const property_type binning = type_of(camera.get(), u"Binning");
    EXPECT_EQ(binning.vt, VT_USERDEFINED);
    EXPECT_EQ(binning.ref_kind, TKIND_ENUM);
    EXPECT_EQ(binning.ref_name, u"VsBinning");

    const property_type color = type_of(camera.get(), u"Color");
    EXPECT_EQ(color.vt, VT_USERDEFINED);
    EXPECT_EQ(color.ref_kind, TKIND_ALIAS);
    EXPECT_EQ(color.ref_guid, GUID_OLE_COLOR);

    const property_type detector = type_of(camera.get(), u"Detector");
    EXPECT_EQ(detector.vt, VT_PTR);
    EXPECT_EQ(detector.pointee, VT_USERDEFINED);
    // Either kind of referenced interface is accepted, because a dual interface may be described
    // as either one.
    EXPECT_TRUE(detector.ref_kind == TKIND_DISPATCH || detector.ref_kind == TKIND_INTERFACE);
    EXPECT_EQ(detector.ref_name, u"IVsDetector");

    // Filter's Position is also declared as an enumeration; the Filter list test shows the host's
    // own names for its values.
    const property_type filter = type_of(object(root.get(), u"Filter").get(), u"Position");
    EXPECT_EQ(filter.vt, VT_USERDEFINED);
    EXPECT_EQ(filter.ref_kind, TKIND_ENUM);

    // The enumeration's constants are what the property takes.
    EXPECT_EQ(put(camera.get(), u"Binning", var(LONG(4))), S_OK);
    var v;
    ASSERT_EQ(get(camera.get(), u"Binning", &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 4);
    // 3 is refused while 4 is accepted, so values are checked against the enumeration's constants
    // and not against a numeric range.
    EXPECT_EQ(put(camera.get(), u"Binning", var(LONG(3))), E_INVALIDARG);
}

// The index travels as an argument of the same call as the value, and type information declares it
// as the single parameter.
TEST_F(ObjectModel, IndexedPropertiesTakeTheirIndexFromTheCall) {
    auto detector = walk(root.get(), {u"Camera", u"Detector"});
    ASSERT_TRUE(detector);
    const property_type gain = type_of(detector.get(), u"Gain");
    EXPECT_EQ(gain.vt, VT_R8);
    EXPECT_EQ(gain.params, 1);
    EXPECT_EQ(gain.first_param, VT_I4);
    EXPECT_EQ(put(detector.get(), u"Gain", var(2.5), {var(LONG(3))}), S_OK);
    var v;
    ASSERT_EQ(get(detector.get(), u"Gain", &v, {var(LONG(3))}), S_OK);
    EXPECT_EQ(v.dblVal, 2.5);
    // Leaving the index out must fail, because Gain is declared with one required parameter.
    EXPECT_NE(get(detector.get(), u"Gain", &v), S_OK) << "the index is not optional";
    // Index 3 is accepted and 4 is DISP_E_BADINDEX, so Detector's Gain ends at 3.
    EXPECT_EQ(get(detector.get(), u"Gain", &v, {var(LONG(4))}), DISP_E_BADINDEX);

    // Channel takes a text index (and a position).
    EXPECT_EQ(put(root.get(), u"Channel", var(LONG(80)), {var(u"Red")}), S_OK);
    ASSERT_EQ(get(root.get(), u"Channel", &v, {var(u"red")}), S_OK);
    EXPECT_EQ(v.lVal, 80);
    ASSERT_EQ(get(root.get(), u"Channel", &v, {var(LONG(1))}), S_OK);
    EXPECT_EQ(v.lVal, 80);
    EXPECT_EQ(get(root.get(), u"Channel", &v, {var(u"Ultraviolet")}), DISP_E_BADINDEX);
    // The parameter is declared VT_VARIANT because it must take either a name or a number.
    EXPECT_EQ(type_of(root.get(), u"Channel").first_param, VT_VARIANT);
}

// SerialNumber can still be written by name (the first test writes it), but its put entry is
// flagged hidden while its get is not. Gain serves as the control case whose put stays visible.
TEST_F(ObjectModel, SerialNumberPutIsHidden) {
    auto camera = object(root.get(), u"Camera");
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(camera->GetTypeInfo(0, 0, info.put()), S_OK);
    const DISPID id = dispid_of(camera.get(), u"SerialNumber");
    const DISPID gain = dispid_of(camera.get(), u"Gain");
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Counting hidden puts per member, and not just testing for any, ensures exactly one put
    // description exists for each member.
    int hidden_puts = 0, visible_puts = 0;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        if (f->invkind == INVOKE_PROPERTYPUT && f->memid == id)
            hidden_puts += (f->wFuncFlags & FUNCFLAG_FHIDDEN) ? 1 : 0;
        if (f->invkind == INVOKE_PROPERTYGET && f->memid == id) {
            EXPECT_FALSE(f->wFuncFlags & FUNCFLAG_FHIDDEN);
        }
        if (f->invkind == INVOKE_PROPERTYPUT && f->memid == gain)
            visible_puts += (f->wFuncFlags & FUNCFLAG_FHIDDEN) ? 0 : 1;
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(hidden_puts, 1);
    EXPECT_EQ(visible_puts, 1);
}

// Lasers are reached through an Item property counted from 1 or looked up by name. Shutters have
// no Item member and are reached by calling get_Item as a method.
TEST_F(ObjectModel, LasersThroughItemAndShuttersThroughGetItem) {
    auto lasers = object(root.get(), u"Lasers");
    ASSERT_TRUE(lasers);
    var count;
    ASSERT_EQ(get(lasers.get(), u"Count", &count), S_OK);
    EXPECT_EQ(count.lVal, 3);
    auto second = object(lasers.get(), u"Item", {var(LONG(2))});
    ASSERT_TRUE(second);
    var wavelength;
    ASSERT_EQ(get(second.get(), u"Wavelength", &wavelength), S_OK);
    EXPECT_EQ(wavelength.lVal, 488);
    EXPECT_EQ(type_of(second.get(), u"Power").vt, VT_R8);
    EXPECT_EQ(type_of(second.get(), u"Enabled").vt, VT_BOOL);
    EXPECT_EQ(type_of(second.get(), u"Wavelength").vt, VT_I4);
    // With Count 3 and counting from 1, 0 and 4 are the first values outside the range on each
    // side.
    EXPECT_FALSE(object(lasers.get(), u"Item", {var(LONG(0))})) << "counted from 1";
    EXPECT_FALSE(object(lasers.get(), u"Item", {var(LONG(4))}));
    EXPECT_TRUE(object(lasers.get(), u"Item", {var(u"Laser 561")})) << "or by name";
    // The same laser straight from the root, through a property that cannot be read without its index.
    var none;
    EXPECT_NE(get(root.get(), u"Laser", &none), S_OK);
    auto direct = object(root.get(), u"Laser", {var(LONG(2))});
    ASSERT_TRUE(direct);
    // Power is written through the object from the root and read through the object from the
    // collection, so both objects must reach the same laser state.
    ASSERT_EQ(put(direct.get(), u"Power", var(44.0)), S_OK);
    var power;
    ASSERT_EQ(get(second.get(), u"Power", &power), S_OK);
    EXPECT_EQ(power.dblVal, 44.0);

    auto shutters = object(root.get(), u"Shutters");
    ASSERT_TRUE(shutters);
    EXPECT_EQ(dispid_of(shutters.get(), u"Item"), DISPID_UNKNOWN) << "no Item member";
    auto first = object(shutters.get(), u"get_Item", {var(LONG(1))}, DISPATCH_METHOD);
    ASSERT_TRUE(first);
    EXPECT_EQ(put(first.get(), u"Open", var(true)), S_OK);
    var open;
    // A second get_Item call makes a separate object for shutter 1. It must still read the Open
    // value written through the first object.
    ASSERT_EQ(get(object(shutters.get(), u"get_Item", {var(LONG(1))}, DISPATCH_METHOD).get(), u"Open", &open), S_OK);
    EXPECT_EQ(open.boolVal, VARIANT_TRUE) << "every object over the shutter shows the same state";
}

// Gains has a lower bound of 0 and Offsets a lower bound of 1, so index 0 is valid for one and
// DISP_E_BADINDEX for the other.
TEST_F(ObjectModel, ArrayPropertiesAnswerOnlyWithAnIndex) {
    auto camera = object(root.get(), u"Camera");
    var v;
    // Gains: from 0; Offsets: from 1.
    EXPECT_NE(get(camera.get(), u"Gains", &v), S_OK);
    EXPECT_EQ(get(camera.get(), u"Gains", &v, {var(LONG(0))}), S_OK);
    EXPECT_EQ(get(camera.get(), u"Gains", &v, {var(LONG(4))}), DISP_E_BADINDEX);
    EXPECT_NE(get(camera.get(), u"Offsets", &v), S_OK);
    EXPECT_EQ(get(camera.get(), u"Offsets", &v, {var(LONG(0))}), DISP_E_BADINDEX);
    EXPECT_EQ(get(camera.get(), u"Offsets", &v, {var(LONG(1))}), S_OK);
    // Index 3 is the last valid index of Gains: a lower bound of 0 with a count of 4 gives indices
    // 0 to 3, matching the DISP_E_BADINDEX answer for 4.
    EXPECT_EQ(put(camera.get(), u"Gains", var(LONG(9)), {var(LONG(3))}), S_OK);
    ASSERT_EQ(get(camera.get(), u"Gains", &v, {var(LONG(3))}), S_OK);
    EXPECT_EQ(v.lVal, 9);

    // The host array interface accepts both and nothing else.
    auto arrays = camera.try_as<IMipArrayProperty>();
    ASSERT_TRUE(arrays);
    LONG n = 0, lower = -1;
    EXPECT_EQ(arrays->GetElementCount(dispid_of(camera.get(), u"Gains"), &n), S_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(arrays->GetLowerBound(dispid_of(camera.get(), u"Gains"), &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(arrays->GetLowerBound(dispid_of(camera.get(), u"Offsets"), &lower), S_OK);
    EXPECT_EQ(lower, 1);
    // Gain is a plain property, so the array interface refuses its DISPID.
    EXPECT_EQ(arrays->GetElementCount(dispid_of(camera.get(), u"Gain"), &n), E_INVALIDARG);
    // Only objects that own array properties answer for the array interface.
    EXPECT_FALSE(object(root.get(), u"Stage").try_as<IMipArrayProperty>());
}

TEST_F(ObjectModel, RoiTakesAWholeArrayByPlainPutOnly) {
    auto camera = object(root.get(), u"Camera");
    // Builds a one-based vector of four text elements (lower bound 1), so the put must convert
    // both the element type and the bounds.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 1, 4);
    ASSERT_TRUE(psa);
    const char16_t* texts[] = {u"10", u"20", u"300", u"400"};
    // SafeArrayPutElement copies the variant, so each temporary e may be destroyed after the call.
    for (LONG i = 1; i <= 4; ++i) {
        var e(texts[i - 1]);
        ASSERT_EQ(SafeArrayPutElement(psa, &i, &e), S_OK);
    }
    var value;
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = psa;
    // Roi accepts only a plain put; a put by reference finds no member.
    EXPECT_EQ(invoke(camera.get(), u"Roi", DISPATCH_PROPERTYPUTREF, {}, &value, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(put(camera.get(), u"Roi", value), S_OK);
    var back;
    ASSERT_EQ(get(camera.get(), u"Roi", &back), S_OK);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_I4);
    LONG i = 2, element = 0;
    // The result is VT_I4, and index 2 holds 300, the third text. So the stored array is
    // zero-based, whatever bounds the input array had.
    ASSERT_EQ(SafeArrayGetElement(back.parray, &i, &element), S_OK);
    EXPECT_EQ(element, 300);
    // A scalar where an array is expected is a type mismatch, not a range error.
    EXPECT_EQ(put(camera.get(), u"Roi", var(LONG(5))), DISP_E_TYPEMISMATCH);
}

TEST_F(ObjectModel, FilterListsItsOwnNamesAndValues) {
    auto filter = object(root.get(), u"Filter");
    auto browsing = filter.try_as<IPerPropertyBrowsing>();
    ASSERT_TRUE(browsing);
    const DISPID position = dispid_of(filter.get(), u"Position");
    // Both counted arrays are filled by the callee. Under IPerPropertyBrowsing the caller frees
    // every string and both element buffers with CoTaskMemFree, as the loop and the lines after it
    // do.
    CALPOLESTR strings{};
    CADWORD cookies{};
    ASSERT_EQ(browsing->GetPredefinedStrings(position, &strings, &cookies), S_OK);
    ASSERT_EQ(strings.cElems, 5u);
    ASSERT_EQ(cookies.cElems, 5u);
    std::vector<std::pair<std::u16string, LONG>> list;
    for (ULONG i = 0; i < strings.cElems; ++i) {
        var value;
        // Each cookie handed out alongside a string maps back to that entry's value.
        EXPECT_EQ(browsing->GetPredefinedValue(position, cookies.pElems[i], &value), S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        list.emplace_back(strings.pElems[i], value.lVal);
        CoTaskMemFree(strings.pElems[i]);
    }
    CoTaskMemFree(strings.pElems);
    CoTaskMemFree(cookies.pElems);
    const std::vector<std::pair<std::u16string, LONG>> expected = {
        {u"Open", 0}, {u"DAPI 460/50", 1}, {u"GFP 525/50", 2}, {u"TRITC 600/50", 3}, {u"Empty", 0}};
    EXPECT_EQ(list, expected) << "the host's own names, two of them for one value";

    ASSERT_EQ(put(filter.get(), u"Position", var(LONG(3))), S_OK);
    platform::unique_bstr shown;
    // After Position is set to 3, the display string is the list's name for 3.
    EXPECT_EQ(browsing->GetDisplayString(position, shown.put()), S_OK);
    EXPECT_EQ(shown.view(), u"TRITC 600/50");
    // Name has no predefined list, so the interface answers E_NOTIMPL for it and not an empty
    // list.
    EXPECT_EQ(browsing->GetPredefinedStrings(dispid_of(filter.get(), u"Name"), &strings, &cookies), E_NOTIMPL);
    var v;
    EXPECT_EQ(browsing->GetPredefinedValue(position, 7, &v), E_INVALIDARG);
}

TEST_F(ObjectModel, RootsAreFreshButShareOneInstrument) {
    auto other = new_root();
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), root.get());
    // A value written through one root is read through the other, so each root is a separate
    // object over the same instrument state.
    ASSERT_EQ(put(object(root.get(), u"Stage").get(), u"X", var(12.0)), S_OK);
    var x;
    ASSERT_EQ(get(object(other.get(), u"Stage").get(), u"X", &x), S_OK);
    EXPECT_EQ(x.dblVal, 12.0);
}

TEST_F(ObjectModel, BadValuesAreRefusedWithAMessage) {
    auto camera = object(root.get(), u"Camera");
    std::u16string message;
    const var too_big(LONG(5000));
    // The invoke helper's last argument receives the exception text, which must mention the
    // property name so a script user can tell which put failed.
    EXPECT_EQ(invoke(camera.get(), u"Gain", DISPATCH_PROPERTYPUT, {}, &too_big, nullptr, &message), E_INVALIDARG);
    EXPECT_NE(message.find(u"Gain"), std::u16string::npos);
    EXPECT_EQ(put(camera.get(), u"Gain", var(u"many")), DISP_E_TYPEMISMATCH);
    var v;
    ASSERT_EQ(get(camera.get(), u"Gain", &v), S_OK);
    // SetUp resets the instrument, so 1 is Gain's starting value. It proves neither refused put
    // stored anything.
    EXPECT_EQ(v.lVal, 1) << "unchanged";
}

TEST_F(ObjectModel, ViewsDoNotLeak) {
    // Declared first, so it is destroyed after every object this test creates, including the
    // collection, laser, parameter and type information.
    vstest::LiveObjectScope scope;
    auto lasers = object(root.get(), u"Lasers");
    auto laser = object(lasers.get(), u"Item", {var(LONG(1))});
    auto parameter = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
    var text;
    EXPECT_EQ(get(parameter.get(), u"DisplayString", &text), S_OK);
    com_ptr<ITypeInfo> info;
    EXPECT_EQ(laser->GetTypeInfo(0, 0, info.put()), S_OK);
}

}  // namespace
