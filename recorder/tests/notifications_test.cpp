// Change notification: every object's IPropertyNotifySink connection point hears every
// property change by DISPID, whether a client put it or the simulated hardware changed it.
#include <algorithm>

#include "host/host_contract.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using platform::com_ptr;

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        vsrec::reset_instrument();
        root = new_root();
        ASSERT_TRUE(root);
        sink = platform::make<RecordingSink>();
    }
    com_ptr<IDispatch> root;
    com_ptr<RecordingSink> sink;
};

TEST_F(Notifications, PutsAndHardwareChangesReachEverySinkByDispid) {
    struct Case {
        std::u16string_view owner_path;  // as the hardware names it
        std::u16string_view property;
        var client_value;
        var hardware_value;
    };
    const Case cases[] = {
        {u"Camera", u"Exposure", var(0.5), var(0.75)},  {u"Camera", u"Name", var(u"A"), var(u"B")},
        {u"Stage", u"Z", var(1.0), var(2.0)},           {u"Filter", u"Position", var(LONG(2)), var(LONG(3))},
        {u"Lasers(2)", u"Power", var(20.0), var(30.0)}, {u"Shutters(1)", u"Open", var(true), var(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(std::u16string(c.owner_path) + u"." + std::u16string(c.property)));
        // Two objects over the same piece of the instrument: one watched, one written through.
        var watched_v, written_v;
        std::u16string error;
        ASSERT_EQ(vsrec::hardware_get(c.owner_path, &watched_v, &error), S_OK) << platform::utf16_to_utf8(error);
        ASSERT_EQ(vsrec::hardware_get(c.owner_path, &written_v), S_OK);
        ASSERT_EQ(watched_v.vt, VT_DISPATCH);
        IDispatch* watched = watched_v.pdispVal;
        IDispatch* written = written_v.pdispVal;
        ASSERT_NE(watched, written);
        Advised advise(watched, IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
        ASSERT_EQ(advise.hr, S_OK);
        sink->changed.clear();

        const DISPID id = dispid_of(watched, c.property);
        ASSERT_EQ(put(written, c.property, c.client_value), S_OK);
        ASSERT_EQ(sink->changed, std::vector<DISPID>{id});

        ASSERT_EQ(vsrec::hardware_set(std::u16string(c.owner_path) + u"." + std::u16string(c.property),
                                      c.hardware_value, &error),
                  S_OK)
            << platform::utf16_to_utf8(error);
        EXPECT_EQ(sink->changed, (std::vector<DISPID>{id, id}));
        var now;
        ASSERT_EQ(get(watched, c.property, &now), S_OK);
        var expected;
        ASSERT_EQ(VariantChangeType(&expected, &c.hardware_value, 0, now.vt), S_OK);
        EXPECT_EQ(as_text(now), as_text(expected));
    }
}

TEST_F(Notifications, IndexedAndTextIndexedChangesNameTheProperty) {
    Advised on_root(root.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
    ASSERT_EQ(on_root.hr, S_OK);
    auto camera = object(root.get(), u"Camera");
    Advised on_camera(camera.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
    ASSERT_EQ(on_camera.hr, S_OK);
    EXPECT_EQ(vsrec::hardware_set(u"Channel('Green')", 10.0), S_OK);
    EXPECT_EQ(vsrec::hardware_set(u"Camera.Gains(2)", 5.0), S_OK);
    EXPECT_EQ(vsrec::hardware_set(u"Camera.Offsets(4)", 7.0), S_OK);
    EXPECT_EQ(sink->changed, (std::vector<DISPID>{dispid_of(root.get(), u"Channel"), dispid_of(camera.get(), u"Gains"),
                                                  dispid_of(camera.get(), u"Offsets")}));
    var v;
    ASSERT_EQ(get(camera.get(), u"Offsets", &v, {var(LONG(4))}), S_OK);
    EXPECT_EQ(v.lVal, 7);
}

TEST_F(Notifications, UnadvisedSinksHearNothingAndBadCookiesAreRefused) {
    auto stage = object(root.get(), u"Stage");
    {
        Advised advise(stage.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
        ASSERT_EQ(advise.hr, S_OK);
        EXPECT_EQ(advise.point->Unadvise(advise.cookie + 1000), CONNECT_E_NOCONNECTION);
        com_ptr<IEnumConnections> list;
        ASSERT_EQ(advise.point->EnumConnections(list.put()), S_OK);
        CONNECTDATA cd{};
        ULONG fetched = 0;
        ASSERT_EQ(list->Next(1, &cd, &fetched), S_OK);
        EXPECT_EQ(cd.dwCookie, advise.cookie);
        cd.pUnk->Release();
    }
    EXPECT_EQ(put(stage.get(), u"X", var(4.0)), S_OK);
    EXPECT_TRUE(sink->changed.empty());

    // A sink without the interface cannot connect.
    auto container = stage.try_as<IConnectionPointContainer>();
    com_ptr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(root.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(container->FindConnectionPoint(IID_IMipParameterEvents, point.put()), CONNECT_E_NOCONNECTION);
}

TEST_F(Notifications, HardwareRefusesWhatTheInstrumentCannotTake) {
    std::u16string error;
    EXPECT_EQ(vsrec::hardware_set(u"Camera.Gain", 5000.0, &error), E_INVALIDARG);
    EXPECT_NE(error.find(u"Gain"), std::u16string::npos);
    EXPECT_EQ(vsrec::hardware_set(u"Camera.Nothing", 1.0, &error), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(vsrec::hardware_set(u"Lasers(9).Power", 1.0, &error), DISP_E_BADINDEX);
    EXPECT_EQ(vsrec::hardware_set(u"Camera..Gain", 1.0, &error), E_INVALIDARG);
}

TEST_F(Notifications, StateTextShowsEveryValue) {
    ASSERT_EQ(vsrec::hardware_set(u"Lasers(3).Power", 42.0), S_OK);
    ASSERT_EQ(vsrec::hardware_set(u"Camera.Name", u"Side \"B\""), S_OK);
    const std::u16string text = vsrec::instrument_state_text();
    for (const char16_t* line : {u"Lasers(3).Power = 42\n", u"Camera.Name = \"Side \"\"B\"\"\"\n",
                                 u"Camera.Binning = vsBinning1x1\n", u"Channel(\"Red\") = 50\n",
                                 u"Parameters(\"Voltage\").DisplayString = \"12.5 V\"\n", u"Camera.Offsets(1) = 100\n"})
        EXPECT_NE(text.find(line), std::u16string::npos) << platform::utf16_to_utf8(line);
}

}  // namespace

namespace {

using namespace vstest;
using platform::com_ptr;

// Unadvises another sink from inside its own notification.
class UnadvisingSink final : public platform::implements<UnadvisingSink, IPropertyNotifySink> {
public:
    IConnectionPoint* point = nullptr;
    DWORD other = 0;
    int calls = 0;
    HRESULT OnChanged(DISPID) noexcept override {
        ++calls;
        if (point && other) (void)point->Unadvise(std::exchange(other, 0));
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) noexcept override { return S_OK; }
};

TEST_F(Notifications, ASinkUnadvisedDuringANotificationIsNotCalledAfterwards) {
    auto stage = object(root.get(), u"Stage");
    auto first = platform::make<UnadvisingSink>();
    Advised a(stage.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(first.get()));
    Advised b(stage.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(b.hr, S_OK);
    first->point = a.point.get();
    first->other = b.cookie;
    b.hr = E_FAIL;  // its Unadvise happens inside the notification
    ASSERT_EQ(vsrec::hardware_set(u"Stage.Y", 1.0), S_OK);
    EXPECT_EQ(first->calls, 1);
    EXPECT_TRUE(sink->changed.empty()) << "called after its Unadvise returned";
    EXPECT_EQ(a.point->Unadvise(first->other), CONNECT_E_NOCONNECTION);
}

TEST_F(Notifications, ResetReportsEachChangedPropertyByItsDispid) {
    auto camera = object(root.get(), u"Camera");
    auto stage = object(root.get(), u"Stage");
    auto voltage = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
    auto stage_sink = platform::make<RecordingSink>();
    auto events = platform::make<RecordingSink>(IID_IMipParameterEvents);
    Advised on_camera(camera.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
    Advised on_stage(stage.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(stage_sink.get()));
    Advised on_voltage(voltage.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(events.get()));
    ASSERT_EQ(vsrec::hardware_set(u"Camera.Gain", 9.0), S_OK);
    ASSERT_EQ(vsrec::hardware_set(u"Camera.Cooling", u"True"), S_OK);
    ASSERT_EQ(vsrec::hardware_set(u"Parameters('Voltage')", 3.0), S_OK);
    sink->changed.clear();
    events->invoked.clear();

    vsrec::reset_instrument();
    // Cooling also moves the read-only temperature that follows it; nothing else changed.
    std::vector<DISPID> heard = sink->changed;
    std::sort(heard.begin(), heard.end());
    std::vector<DISPID> expected{dispid_of(camera.get(), u"Gain"), dispid_of(camera.get(), u"Cooling"),
                                 dispid_of(camera.get(), u"Temperature")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heard, expected);
    EXPECT_TRUE(stage_sink->changed.empty());
    EXPECT_EQ(events->invoked, std::vector<DISPID>{host_contract::DISPID_MipParameterChanged});
    var v;
    ASSERT_EQ(get(camera.get(), u"Gain", &v), S_OK);
    EXPECT_EQ(v.lVal, 1);
}

}  // namespace
