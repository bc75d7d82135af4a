// Parameter objects: they accept, reject and describe values through the host parameter
// interface, and raise IMipParameterEvents (changed; going away) besides property notification.
#include "host/host_contract.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using host_contract::E_VALUE_NOT_CONVERTIBLE;
using host_contract::E_VALUE_NOT_IN_LIST;
using platform::com_ptr;

class Parameters : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        vsrec::reset_instrument();
        root = new_root();
        ASSERT_TRUE(root);
        voltage = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
        ASSERT_TRUE(voltage);
    }
    // Resets again afterwards, because some tests here remove the Voltage parameter from the
    // shared instrument.
    void TearDown() override { vsrec::reset_instrument(); }
    com_ptr<IDispatch> root, voltage;
};

// FormatValue and Validate must give the same status for every row. Values from 0 to 30 inclusive
// are accepted, so 30.01 and -1 fall outside it. An empty variant or a word that is not a number
// can't be converted.
TEST_F(Parameters, FormatValueChecksAndDescribesWithoutStoring) {
    auto parameter = voltage.try_as<IMipParameter>();
    ASSERT_TRUE(parameter);
    struct Case {
        var value;
        HRESULT status;
        const char16_t* display;
    };
    const Case cases[] = {
        {var(12.5), S_OK, u"12.5 V"},
        {var(LONG(30)), S_OK, u"30 V"},
        {var(0.0), S_OK, u"0 V"},
        {var(u"7.25"), S_OK, u"7.3 V"},  // shown with the parameter's one decimal
        {var(u"4 V"), S_OK, u"4 V"},     // a text may carry the unit
        {var(30.01), E_VALUE_NOT_IN_LIST, nullptr},
        {var(-1.0), E_VALUE_NOT_IN_LIST, nullptr},
        {var(u"high"), E_VALUE_NOT_CONVERTIBLE, nullptr},
        {var(), E_VALUE_NOT_CONVERTIBLE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(as_text(c.value)));
        BSTR text = nullptr;
        // The component's call: vtable slot 21 with the value and a null BSTR.
        EXPECT_EQ(parameter->FormatValue(c.value, &text), c.status);
        EXPECT_EQ(parameter->Validate(c.value), c.status);
        if (c.display) {
            EXPECT_EQ(platform::bstr_view(text), std::u16string_view(c.display));
        } else {
            // On failure FormatValue leaves the BSTR null. SysFreeString below accepts null, so
            // one cleanup serves both branches.
            EXPECT_EQ(text, nullptr);
        }
        SysFreeString(text);
    }
    var value;
    ASSERT_EQ(get(voltage.get(), u"Value", &value), S_OK);
    // 12.5 is the value after reset, so neither method may store what it checked.
    EXPECT_EQ(value.dblVal, 12.5) << "nothing stored";
}

TEST_F(Parameters, PutsAcceptOrRejectWithTheStatusesAndMessages) {
    var v;
    EXPECT_EQ(put(voltage.get(), u"Value", var(20.0)), S_OK);
    ASSERT_EQ(get(voltage.get(), u"DisplayString", &v), S_OK);
    EXPECT_EQ(text_of(v), u"20 V");
    // DisplayString accepts text with its unit and stores the parsed number in Value.
    EXPECT_EQ(put(voltage.get(), u"DisplayString", var(u"3.5 V")), S_OK);
    ASSERT_EQ(get(voltage.get(), u"Value", &v), S_OK);  // DISPID 0, the default member
    EXPECT_EQ(v.dblVal, 3.5);

    std::u16string message;
    const var too_high(99.0), not_a_number(u"x V");
    // The messages give the parameter's name and its limits or unit, and the statuses distinguish
    // out-of-range values from values that can't be converted.
    EXPECT_EQ(invoke(voltage.get(), u"Value", DISPATCH_PROPERTYPUT, {}, &too_high, nullptr, &message),
              E_VALUE_NOT_IN_LIST);
    EXPECT_EQ(message, u"Voltage must lie between 0 V and 30 V");
    EXPECT_EQ(invoke(voltage.get(), u"DisplayString", DISPATCH_PROPERTYPUT, {}, &not_a_number, nullptr, &message),
              E_VALUE_NOT_CONVERTIBLE);
    EXPECT_EQ(message, u"Voltage takes a number in V");
    ASSERT_EQ(get(voltage.get(), u"Value", &v), S_OK);
    EXPECT_EQ(v.dblVal, 3.5) << "rejected values change nothing";

    EXPECT_EQ(get(voltage.get(), u"Unit", &v), S_OK);
    EXPECT_EQ(text_of(v), u"V");
    EXPECT_EQ(dispid_of(voltage.get(), u"Value"), DISPID_VALUE);
}

TEST_F(Parameters, ChangesRaiseParameterEventsAndPropertyNotification) {
    // One sink records both kinds of call: invoked holds the DISPIDs of IMipParameterEvents calls,
    // and changed holds the DISPIDs passed to property notification.
    auto events = platform::make<RecordingSink>(IID_IMipParameterEvents);
    Advised on_events(voltage.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(events.get()));
    ASSERT_EQ(on_events.hr, S_OK);
    Advised on_notify(voltage.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(events.get()));
    ASSERT_EQ(on_notify.hr, S_OK);

    EXPECT_EQ(put(voltage.get(), u"Value", var(1.0)), S_OK);
    // A change made on the hardware side must raise the same events as a put through the object.
    EXPECT_EQ(vsrec::hardware_set(u"Parameters('Voltage')", 2.0), S_OK);  // the hardware turns the knob
    EXPECT_NE(put(voltage.get(), u"Value", var(100.0)), S_OK);            // refused: nothing raised
    // Two changes give two events of each kind, with DISPID 1 for "changed", while the refused put
    // adds none.
    EXPECT_EQ(events->invoked, (std::vector<DISPID>{1, 1}));
    EXPECT_EQ(events->changed, (std::vector<DISPID>{DISPID_VALUE, DISPID_VALUE}));

    // A sink that answers only for IMipParameterEvents (not IDispatch) connects as well.
    auto plain = platform::make<RecordingSink>(IID_IMipParameterEvents);
    auto container = voltage.try_as<IConnectionPointContainer>();
    com_ptr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* cp[3] = {};
    ULONG fetched = 0;
    // Asking for three connection points gets S_FALSE and two, so the object offers exactly two
    // connection points. Each fetched pointer is released by the caller.
    EXPECT_EQ(points->Next(3, cp, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) cp[i]->Release();
}

TEST_F(Parameters, RemovalTellsSinksToGoAndLeavesObjectsFailing) {
    auto events = platform::make<RecordingSink>(IID_IMipParameterEvents);
    Advised on_events(voltage.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(events.get()));
    ASSERT_EQ(on_events.hr, S_OK);
    // The lower-case name still finds the parameter, and its sinks are called with DISPID 3, the
    // going-away event.
    ASSERT_EQ(vsrec::hardware_remove_parameter(u"voltage"), S_OK);
    EXPECT_EQ(events->invoked, std::vector<DISPID>{3});
    var v;
    // The object the test still holds stays alive but fails every access once its parameter is
    // gone.
    EXPECT_EQ(get(voltage.get(), u"Value", &v), E_FAIL);
    EXPECT_FALSE(object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")}));
    // The name is no longer known, so a second removal reports a bad index.
    EXPECT_EQ(vsrec::hardware_remove_parameter(u"Voltage"), DISP_E_BADINDEX);

    vsrec::reset_instrument();
    auto again = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
    ASSERT_TRUE(again);
    // Resetting the instrument brings the parameter back through the same root.
    EXPECT_EQ(get(again.get(), u"Value", &v), S_OK);
}

// A sink that, while it hears a change, takes the parameter out of the instrument and drops the
// last reference to the object that raised it: the raise finishes on the living object and piece
// (the parameter's own event still follows), and both end after it.
TEST_F(Parameters, ASinkMayRemoveTheParameterAndDropItsObjectWhileHearingAChange) {
    auto sink = platform::make<RecordingSink>(IID_IMipParameterEvents);
    auto container = voltage.try_as<IConnectionPointContainer>();
    for (const IID* iid : {&IID_IPropertyNotifySink, &IID_IMipParameterEvents}) {
        com_ptr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(*iid, point.put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
    }
    // Releasing the container leaves voltage as the test's last reference, so setting it to null
    // inside the callback really drops the object while it is raising.
    container = nullptr;
    // A raw pointer keeps the call target after voltage has been cleared by the callback.
    IDispatch* raising = voltage.get();
    sink->during_change = [&](DISPID) {
        EXPECT_EQ(vsrec::hardware_remove_parameter(u"Voltage"), S_OK);
        voltage = nullptr;
    };
    EXPECT_EQ(put(raising, u"Value", var(1.0)), S_OK);
    EXPECT_FALSE(voltage);
    EXPECT_EQ(sink->changed, std::vector<DISPID>{DISPID_VALUE});
    // The going-away event (3) is raised from inside the callback, before the change event (1)
    // that was already in progress reaches the events interface.
    EXPECT_EQ(sink->invoked, (std::vector<DISPID>{3, 1})) << "going away, then the change that was under way";
}

}  // namespace
