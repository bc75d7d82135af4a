// The instrument's value kinds, the properties that answer otherwise than a plain store, the
// objects change tracking cannot watch, the recorder's fault points and the instrument's size.
#include <algorithm>

#include "host/host_contract.h"
#include "platform/typeinfo.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using platform::com_ptr;

// The standard font and picture dispatch interfaces.
constexpr IID k_font_disp = platform::make_guid("BEF6E003-A874-101A-8BBA-00AA00300CAB");
constexpr IID k_picture_disp = platform::make_guid("7BF80981-BF32-101A-8BBB-00AA00300CAB");

class Instrument : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        ASSERT_EQ(vsrec::set_instrument_size({}), S_OK);
        vsrec::reset_instrument();
        root = new_root();
        ASSERT_TRUE(root);
    }
    void TearDown() override { (void)vsrec::set_instrument_size({}); }
    com_ptr<IDispatch> root;
};

// The type a property's get returns, from the owner's type information.
TYPEDESC return_type(IDispatch* owner, std::u16string_view name, com_ptr<ITypeInfo>& info, GUID* ref_guid = nullptr,
                     TYPEKIND* ref_kind = nullptr) {
    TYPEDESC r{};
    r.vt = VT_EMPTY;
    if (FAILED(owner->GetTypeInfo(0, 0, info.put()))) return r;
    const DISPID id = dispid_of(owner, name);
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return r;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        if (FAILED(info->GetFuncDesc(i, &f))) continue;
        if (f->memid == id && f->invkind == INVOKE_PROPERTYGET) {
            r = f->elemdescFunc.tdesc;
            const TYPEDESC* t = &f->elemdescFunc.tdesc;
            if (t->vt == VT_PTR) t = t->lptdesc;
            if (t->vt == VT_USERDEFINED && (ref_guid || ref_kind)) {
                com_ptr<ITypeInfo> ref;
                TYPEATTR* ra = nullptr;
                if (SUCCEEDED(info->GetRefTypeInfo(t->hreftype, ref.put())) && SUCCEEDED(ref->GetTypeAttr(&ra))) {
                    if (ref_guid) *ref_guid = ra->guid;
                    if (ref_kind) *ref_kind = ra->typekind;
                    ref->ReleaseTypeAttr(ra);
                }
            }
            r.lptdesc = nullptr;  // not kept past the description
        }
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    return r;
}

// The same, through an alias to the type it stands for (VsShort is VT_I2).
VARTYPE resolved_type(IDispatch* owner, std::u16string_view name) {
    com_ptr<ITypeInfo> info;
    GUID guid{};
    TYPEKIND kind = TKIND_MAX;
    const TYPEDESC t = return_type(owner, name, info, &guid, &kind);
    if (t.vt != VT_USERDEFINED || kind != TKIND_ALIAS) return t.vt;
    com_ptr<ITypeLib> lib;
    UINT index = 0;
    com_ptr<ITypeInfo> alias;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetContainingTypeLib(lib.put(), &index)) || FAILED(lib->GetTypeInfoOfGuid(guid, alias.put())) ||
        FAILED(alias->GetTypeAttr(&attr)))
        return VT_EMPTY;
    const VARTYPE vt = attr->tdescAlias.vt;
    alias->ReleaseTypeAttr(attr);
    return vt;
}

// A client's object with a few properties, read by name.
class PropertyObject final : public platform::implements<PropertyObject, IDispatch> {
public:
    std::vector<std::pair<std::u16string, var>> values;
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) noexcept override {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i].first == names[0]) {
                *id = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) noexcept override {
        if (id < 1 || static_cast<std::size_t>(id) > values.size() || !result) return DISP_E_MEMBERNOTFOUND;
        return VariantCopy(result, &values[static_cast<std::size_t>(id - 1)].second);
    }
};

var one_dimensional(std::initializer_list<var> items, LONG lower = 0) {
    var r;
    r.vt = VT_ARRAY | VT_VARIANT;
    r.parray = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(items.size()));
    LONG i = lower;
    for (const var& item : items) {
        (void)SafeArrayPutElement(r.parray, &i, const_cast<var*>(&item));
        ++i;
    }
    return r;
}

TEST_F(Instrument, ValueKindsAreTypedAndKeepWhatIsPut) {
    CY cost;
    cost.int64 = 123456;  // 12.3456
    var cost_value;
    cost_value.vt = VT_CY;
    cost_value.cyVal = cost;
    var date;
    date.vt = VT_DATE;
    date.date = 45123.75;
    struct Case {
        std::u16string_view owner, name;
        VARTYPE declared;  // the get's type in the type information
        var value;         // put, then read back
        VARTYPE read_as;
    };
    const Case cases[] = {
        {u"Acquisition", u"Averages", VT_I2, var(LONG(16)), VT_I2},
        {u"Acquisition", u"Zoom", VT_R4, var(2.5), VT_R4},
        {u"Acquisition", u"Cost", VT_CY, cost_value, VT_CY},
        {u"Acquisition", u"StartTime", VT_DATE, date, VT_DATE},
        {u"Thermometer", u"Celsius", VT_R8, var(-5.5), VT_R8},
        {u"Lamp", u"Brightness", VT_I4, var(LONG(80)), VT_I4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.name));
        auto owner = object(root.get(), c.owner);
        ASSERT_TRUE(owner);
        com_ptr<ITypeInfo> info;
        EXPECT_EQ(resolved_type(owner.get(), c.name), c.declared);
        ASSERT_EQ(put(owner.get(), c.name, c.value), S_OK);
        var back;
        ASSERT_EQ(get(owner.get(), c.name, &back), S_OK);
        EXPECT_EQ(back.vt, c.read_as);
        var expected;
        ASSERT_EQ(VariantChangeType(&expected, &c.value, 0, c.read_as), S_OK);
        EXPECT_EQ(as_text(back), as_text(expected));
    }
    auto acquisition = object(root.get(), u"Acquisition");
    EXPECT_EQ(put(acquisition.get(), u"Averages", var(LONG(0))), E_INVALIDARG);
    EXPECT_EQ(put(acquisition.get(), u"Averages", var(LONG(1001))), E_INVALIDARG);
    EXPECT_EQ(put(acquisition.get(), u"Averages", var(LONG(70000))), DISP_E_OVERFLOW);
    EXPECT_EQ(put(acquisition.get(), u"StartTime", var(u"not a date")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(put(acquisition.get(), u"StartTime", var(u"2026-12-13 09:30")), S_OK);
}

TEST_F(Instrument, ArrayPropertiesKeepBoundsAndTakeReplayedArrays) {
    auto acquisition = object(root.get(), u"Acquisition");
    ASSERT_TRUE(acquisition);
    ASSERT_EQ(put(acquisition.get(), u"Labels", one_dimensional({var(u"Cy5"), var(LONG(405))}, 1)), S_OK);
    var labels;
    ASSERT_EQ(get(acquisition.get(), u"Labels", &labels), S_OK);
    ASSERT_EQ(labels.vt, VT_ARRAY | VT_BSTR);
    LONG lo = -1, hi = -1;
    ASSERT_EQ(SafeArrayGetLBound(labels.parray, 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(labels.parray, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    LONG at = 2;
    platform::unique_bstr second;
    ASSERT_EQ(SafeArrayGetElement(labels.parray, &at, second.put()), S_OK);
    EXPECT_EQ(second.view(), u"405");

    // The forms recording writes for both arrays, replayed.
    std::u16string error;
    ASSERT_EQ(vsrec::replay_macro(u"Dim A1(0 To 1, 1 To 3)\nA1(0, 1) = 1.5\nA1(1, 3) = 7\nAcquisition.Pattern = A1\n"
                                  u"Dim A2(0 To 0)\nA2(0) = Red\nAcquisition.Labels = A2\n",
                                  &error),
              S_OK)
        << platform::utf16_to_utf8(error);
    var pattern;
    ASSERT_EQ(get(acquisition.get(), u"Pattern", &pattern), S_OK);
    ASSERT_EQ(pattern.vt, VT_ARRAY | VT_R8);
    ASSERT_EQ(SafeArrayGetDim(pattern.parray), 2u);
    struct Bound {
        UINT dim;
        LONG lower, upper;
    };
    for (const Bound& b : {Bound{1, 0, 1}, Bound{2, 1, 3}}) {
        ASSERT_EQ(SafeArrayGetLBound(pattern.parray, b.dim, &lo), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(pattern.parray, b.dim, &hi), S_OK);
        EXPECT_EQ(lo, b.lower) << b.dim;
        EXPECT_EQ(hi, b.upper) << b.dim;
    }
    struct Element {
        LONG i, j;
        double value;
    };
    for (const Element& e : {Element{0, 1, 1.5}, Element{1, 3, 7}, Element{1, 1, 0}}) {
        LONG index[] = {e.i, e.j};
        double d = -1;
        ASSERT_EQ(SafeArrayGetElement(pattern.parray, index, &d), S_OK);
        EXPECT_EQ(d, e.value) << e.i << "," << e.j;
    }
    ASSERT_EQ(get(acquisition.get(), u"Labels", &labels), S_OK);
    at = 0;
    ASSERT_EQ(SafeArrayGetElement(labels.parray, &at, second.put()), S_OK);
    EXPECT_EQ(second.view(), u"Red");

    // Wrong shapes are refused.
    EXPECT_EQ(put(acquisition.get(), u"Pattern", one_dimensional({var(1.0)})), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(put(acquisition.get(), u"Labels", var(u"one")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(put(acquisition.get(), u"Pattern", one_dimensional({var(u"x")})), DISP_E_TYPEMISMATCH);
}

TEST_F(Instrument, FontAndPictureAreObjectPropertiesOfTheStandardInterfaces) {
    auto acquisition = object(root.get(), u"Acquisition");
    struct Case {
        std::u16string_view name;
        IID iid;
        std::u16string_view member;  // a property of the object, changed through it
        var value;
    };
    const Case cases[] = {
        {u"Font", k_font_disp, u"Name", var(u"Serif")},
        {u"Picture", k_picture_disp, u"Width", var(LONG(640))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.name));
        com_ptr<ITypeInfo> info;
        GUID guid{};
        TYPEKIND kind = TKIND_MAX;
        EXPECT_EQ(return_type(acquisition.get(), c.name, info, &guid, &kind).vt, VT_PTR);
        EXPECT_EQ(kind, TKIND_DISPATCH);
        EXPECT_EQ(guid, c.iid);
        auto item = object(acquisition.get(), c.name);
        ASSERT_TRUE(item);
        com_ptr<IUnknown> standard;
        EXPECT_EQ(item->QueryInterface(c.iid, standard.put_void()), S_OK);

        // Changing the object is a change of the owner's property too.
        auto sink = platform::make<RecordingSink>();
        Advised watch(acquisition.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
        ASSERT_EQ(watch.hr, S_OK);
        ASSERT_EQ(put(item.get(), c.member, c.value), S_OK);
        EXPECT_EQ(sink->changed, std::vector<DISPID>{dispid_of(acquisition.get(), c.name)});

        // Putting an object of a client's (plainly or by reference) copies it into the instrument.
        vsrec::reset_instrument();
        for (WORD how : {WORD(DISPATCH_PROPERTYPUT), WORD(DISPATCH_PROPERTYPUTREF)}) {
            auto given = platform::make<PropertyObject>();
            given->values = {{u"Name", var(u"Serif")},   {u"Size", var(12.0)},        {u"Bold", var(true)},
                             {u"Width", var(LONG(640))}, {u"Height", var(LONG(480))}, {u"Source", var(u"grid.png")}};
            var object_value(static_cast<IDispatch*>(given.get()));
            ASSERT_EQ(invoke(acquisition.get(), c.name, how, {}, &object_value, nullptr), S_OK) << how;
            var now;
            ASSERT_EQ(get(object(acquisition.get(), c.name).get(), c.member, &now), S_OK);
            EXPECT_EQ(as_text(now), as_text(c.value));
            vsrec::reset_instrument();
        }
        var not_an_object(LONG(3));
        EXPECT_NE(put(acquisition.get(), c.name, not_an_object), S_OK);
    }
}

TEST_F(Instrument, ReadBackCanDifferAndReadOnlyRefusesPuts) {
    auto camera = object(root.get(), u"Camera");
    struct Case {
        double put, read;
    };
    for (const Case& c : {Case{12.3, 12.5}, Case{0.2, 1}, Case{250, 100}, Case{7.74, 7.5}}) {
        ASSERT_EQ(put(camera.get(), u"FrameRate", var(c.put)), S_OK);
        var v;
        ASSERT_EQ(get(camera.get(), u"FrameRate", &v), S_OK);
        EXPECT_EQ(v.dblVal, c.read) << c.put;
    }
    var t;
    ASSERT_EQ(get(camera.get(), u"Temperature", &t), S_OK);
    EXPECT_EQ(t.dblVal, 20.0);
    EXPECT_EQ(put(camera.get(), u"Temperature", var(5.0)), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(put(camera.get(), u"Cooling", var(true)), S_OK);
    ASSERT_EQ(get(camera.get(), u"Temperature", &t), S_OK);
    EXPECT_EQ(t.dblVal, -20.0);
}

TEST_F(Instrument, ObjectsChangeTrackingCannotWatch) {
    auto thermometer = object(root.get(), u"Thermometer");
    auto lamp = object(root.get(), u"Lamp");
    ASSERT_TRUE(thermometer && lamp);
    EXPECT_FALSE(thermometer.try_as<IConnectionPointContainer>());
    auto sink = platform::make<RecordingSink>();
    Advised refused(lamp.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
    EXPECT_TRUE(refused.point) << "the lamp has the connection point";
    EXPECT_EQ(refused.hr, CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(put(lamp.get(), u"Brightness", var(LONG(10))), S_OK);
    EXPECT_TRUE(sink->changed.empty());
}

TEST_F(Instrument, ParameterRangeChangesAreHeardAsDispidTwo) {
    auto voltage = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
    auto events = platform::make<RecordingSink>(IID_IMipParameterEvents);
    Advised advised(voltage.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(events.get()));
    ASSERT_EQ(advised.hr, S_OK);
    struct Case {
        double minimum, maximum;
        std::vector<DISPID> heard;
        double value;
    };
    const Case cases[] = {
        {0, 50, {host_contract::DISPID_MipParameterLimitsChanged}, 12.5},  // value stays inside
        {20, 50, {host_contract::DISPID_MipParameterLimitsChanged, host_contract::DISPID_MipParameterChanged}, 20},
    };
    for (const Case& c : cases) {
        events->invoked.clear();
        ASSERT_EQ(vsrec::hardware_set_parameter_range(u"Voltage", c.minimum, c.maximum), S_OK);
        EXPECT_EQ(events->invoked, c.heard);
        var v;
        ASSERT_EQ(get(voltage.get(), u"Value", &v), S_OK);
        EXPECT_EQ(v.dblVal, c.value);
        var max;
        ASSERT_EQ(get(voltage.get(), u"Maximum", &max), S_OK);
        EXPECT_EQ(max.dblVal, c.maximum);
    }
    EXPECT_EQ(vsrec::hardware_set_parameter_range(u"Voltage", 5, 1), E_INVALIDARG);
    EXPECT_EQ(vsrec::hardware_set_parameter_range(u"Nothing", 0, 1), DISP_E_BADINDEX);
    events->invoked.clear();
    vsrec::reset_instrument();
    EXPECT_EQ(events->invoked, (std::vector<DISPID>{host_contract::DISPID_MipParameterLimitsChanged,
                                                    host_contract::DISPID_MipParameterChanged}));
}

TEST_F(Instrument, RecorderFaultPoints) {
    var app;
    ASSERT_EQ(vsrec::hardware_get(u"Application", &app), S_OK);
    auto recorder = object(app.pdispVal, u"Recorder");
    ASSERT_TRUE(recorder);
    auto macro = recorder.try_as<IMipRecorder>();
    ASSERT_TRUE(macro);
    struct Case {
        std::u16string_view property;
        LONG value;
        HRESULT write, variable;
        LONG state;
    };
    const Case cases[] = {
        {u"WriteFailCode", LONG(E_ACCESSDENIED), E_ACCESSDENIED, S_OK, 0},
        {u"NewVariableFailCode", LONG(E_OUTOFMEMORY), S_OK, E_OUTOFMEMORY, 0},
        {u"State", -1, S_OK, S_OK, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.property));
        vsrec::reset_instrument();
        ASSERT_EQ(put(recorder.get(), c.property, var(c.value)), S_OK);
        platform::unique_bstr text(SysAllocString(u"x = 1\n"));
        EXPECT_EQ(macro->Write(text.get()), c.write);
        EXPECT_EQ(vsrec::recorder_text(), SUCCEEDED(c.write) ? u"x = 1\n" : u"");
        LONG n = 1;
        EXPECT_EQ(macro->NewVariableNumber(&n), c.variable);
        LONG state = 0;
        ASSERT_EQ(macro->get_State(&state), S_OK);
        EXPECT_EQ(state, c.state);
    }
    // The next variable number is settable; a reset leaves it alone.
    ASSERT_EQ(put(recorder.get(), u"NextVariableNumber", var(LONG(40))), S_OK);
    vsrec::reset_instrument();
    LONG n = 2;
    ASSERT_EQ(macro->NewVariableNumber(&n), S_OK);
    EXPECT_EQ(n, 40);
    ASSERT_EQ(macro->NewVariableNumber(&n), S_OK);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(put(recorder.get(), u"NextVariableNumber", var(LONG(0))), E_INVALIDARG);
}

TEST_F(Instrument, PlainPutOnlyKeepsItsValueInTheInstrument) {
    auto written = object(root.get(), u"Faults");
    auto other = object(new_root().get(), u"Faults");
    ASSERT_EQ(put(written.get(), u"PlainPutOnly", var(u"kept")), S_OK);
    var v;
    ASSERT_EQ(get(other.get(), u"PlainPutOnly", &v), S_OK);
    EXPECT_EQ(text_of(v), u"kept");
    vsrec::reset_instrument();
    ASSERT_EQ(get(other.get(), u"PlainPutOnly", &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST_F(Instrument, SizeMakesThousandsOfDistinctProperties) {
    auto lasers = object(root.get(), u"Lasers");
    auto detector = object(object(root.get(), u"Camera").get(), u"Detector");
    auto parameters = object(root.get(), u"Parameters");
    auto closing = platform::make<RecordingSink>(IID_IMipParameterEvents);
    auto frequency = object(parameters.get(), u"Item", {var(u"Frequency")});
    Advised on_frequency(frequency.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(closing.get()));
    struct Case {
        vsrec::instrument_size size;
        LONG lasers, channels, parameters;
    };
    for (const Case& c : {Case{{1000, 500, 2}, 1000, 500, 2}, Case{{}, 3, 4, 3}}) {
        ASSERT_EQ(vsrec::set_instrument_size(c.size), S_OK);
        var n;
        ASSERT_EQ(get(lasers.get(), u"Count", &n), S_OK);
        EXPECT_EQ(n.lVal, c.lasers);
        ASSERT_EQ(get(detector.get(), u"Count", &n), S_OK);
        EXPECT_EQ(n.lVal, c.channels);
        ASSERT_EQ(get(parameters.get(), u"Count", &n), S_OK);
        EXPECT_EQ(n.lVal, c.parameters);
        EXPECT_EQ(
            vsrec::hardware_set(u"Lasers(" + platform::utf8_to_utf16(std::to_string(c.lasers)) + u").Power", 42.0),
            S_OK);
        EXPECT_EQ(vsrec::hardware_set(
                      u"Camera.Detector.Gain(" + platform::utf8_to_utf16(std::to_string(c.channels - 1)) + u")", 3.0),
                  S_OK);
        EXPECT_EQ(
            vsrec::hardware_set(u"Lasers(" + platform::utf8_to_utf16(std::to_string(c.lasers + 1)) + u").Power", 1.0),
            DISP_E_BADINDEX);
    }
    // Shrinking took Frequency away: its sinks heard DISPID 3; growing again brought it back.
    EXPECT_EQ(closing->invoked, std::vector<DISPID>{host_contract::DISPID_MipParameterClosing});
    EXPECT_EQ(vsrec::set_instrument_size({1, 1, vsrec::k_max_repeated + 1}), E_INVALIDARG);
    var p;
    ASSERT_EQ(vsrec::set_instrument_size({3, 4, 5}), S_OK);
    ASSERT_EQ(vsrec::hardware_get(u"Parameters('P5').Maximum", &p), S_OK);
    EXPECT_EQ(p.dblVal, 1000.0);
}

}  // namespace
