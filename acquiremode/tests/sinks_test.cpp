// The tracker of an active profile and its host change sinks, against the simulated host
// with the "hardware" changing values: what is watched, what is reported (and what not),
// the parameter sink's own protocol, the profile's membership events, and the paths by which
// a tracker, its sinks or their settings could outlive one another.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "active/mip_param_sink.h"
#include "active/prop_sinks.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "platform/typeinfo.h"
#include "recorder/host.h"
#include "support/eventful_profile.h"
#include "support/in_process_host.h"
#include "support/test_sinks.h"

namespace {

using acquiremode::CPropSinks;
using platform::com_ptr;

// Declared ahead because the environment's SetUp below calls it before its definition.
com_ptr<IAcquireSetting> bound_setting(const char16_t* name, const char16_t* path);

// Registers the setting class from this program so that CoCreateInstance in bound_setting reaches
// it, and keeps the cookie to revoke it after the last test.
class SettingClass : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie), S_OK);
        // What the process keeps once a setting has been bound is made before any test counts objects.
        (void)bound_setting(u"warm-up", u"Camera.Gain");
    }
    void TearDown() override { (void)CoRevokeClassObject(cookie); }
    DWORD cookie = 0;
};
// Google Test sets environments up in the order they are added and tears them down in reverse. The
// host and its private registry therefore exist before the setting class binds its warm-up
// setting, and they outlive its revocation. The constants exist only so that the registration runs
// during static initialization.
[[maybe_unused]] ::testing::Environment* const g_host = ::testing::AddGlobalTestEnvironment(new vstest::InProcessHost);
[[maybe_unused]] ::testing::Environment* const g_class = ::testing::AddGlobalTestEnvironment(new SettingClass);

// A setting named `name` bound to `path` (none for an empty path), holding the host's value.
com_ptr<IAcquireSetting> bound_setting(const char16_t* name, const char16_t* path) {
    com_ptr<IAcquireSetting> s;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, IID_IAcquireSetting, s.put_void()), S_OK);
    // After a failed creation the expectation has already recorded the failure, and the empty
    // pointer is returned without being used here.
    if (!s) return s;
    platform::unique_bstr n(SysAllocString(name));
    EXPECT_EQ(s->put_Name(n.get()), S_OK);
    // Only the first character is tested. An empty path gets no Path and no Retrieve, which is how
    // the "unbound" setting ends up with no host object and so no sink.
    if (*path) {
        platform::unique_bstr p(SysAllocString(path));
        EXPECT_EQ(s->put_Path(p.get()), S_OK);
        EXPECT_EQ(s->Retrieve(), S_OK);
    }
    return s;
}

// Changes a value in the simulated host as the instrument would, so sinks hear a real change; on
// failure the test stops and prints the host's error text as UTF-8.
void hardware(const char16_t* path, double value) {
    std::u16string error;
    ASSERT_EQ(vsrec::hardware_set(path, value, &error), S_OK) << platform::utf16_to_utf8(error);
}

// Connections held by a host object's connection point for `iid`.
int connections_on(IUnknown* object, REFIID iid) {
    // Returns -1 when the object has no container, no point for `iid` or no enumerator, so a
    // missing point is told apart from a point with no connections.
    com_ptr<IConnectionPointContainer> container;
    com_ptr<IConnectionPoint> point;
    com_ptr<IEnumConnections> e;
    if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, container.put_void())) ||
        FAILED(container->FindConnectionPoint(iid, point.put())) || FAILED(point->EnumConnections(e.put())))
        return -1;
    int n = 0;
    CONNECTDATA cd;
    while (e->Next(1, &cd, nullptr) == S_OK) {
        // Each CONNECTDATA carries an added reference on pUnk, and it is released here so that
        // counting does not keep a sink alive.
        cd.pUnk->Release();
        ++n;
    }
    return n;
}

// Each test has a profile named Day in category Light, a source whose `events` the tracker fires
// through, and sink "v" logging into `log`. Settings added before track() are picked up when the
// tracker is built; later ones arrive through the profile's events.
class Tracker : public ::testing::Test {
protected:
    void SetUp() override {
        vsrec::reset_instrument();
        profile = platform::make<vstest::CEventfulProfile>(u"Day", u"Light");
        source = platform::make<vstest::CActiveEventSource>();
        sink = platform::make<vstest::CActiveSink>();
        sink->label = "v";
        sink->log = &log;
        com_ptr<IConnectionPoint> point;
        ASSERT_EQ(source->FindConnectionPoint(IID_IAcquireActiveProfilesEvents, point.put()), S_OK);
        ASSERT_EQ(point->Advise(static_cast<IAcquireActiveProfilesEvents*>(sink.get()), &cookie), S_OK);
    }
    // Detaching first lets the tracker drop its sinks and its profile connection before the
    // fixture's members go.
    void TearDown() override {
        if (tracker) tracker->Detach();
        tracker = nullptr;
    }
    com_ptr<IAcquireSetting> add(const char16_t* name, const char16_t* path) {
        auto s = bound_setting(name, path);
        EXPECT_EQ(profile->Add(s.get()), S_OK);
        return s;
    }
    void track() {
        ASSERT_EQ(CPropSinks::Create(profile.get(), &source->events, &tracker), S_OK);
        // Anything logged until now is cleared, so each test sees only what follows tracking.
        log.clear();
    }

    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    vstest::event_log log;
    com_ptr<vstest::CEventfulProfile> profile;
    com_ptr<vstest::CActiveEventSource> source;
    com_ptr<vstest::CActiveSink> sink;
    com_ptr<CPropSinks> tracker;
    DWORD cookie = 0;
};

TEST_F(Tracker, WatchesTheSettingsWithAHostObjectAndReportsTheirRealChanges) {
    add(u"gain", u"Camera.Gain");
    add(u"unbound", u"");
    add(u"x", u"Stage.X");
    track();
    EXPECT_EQ(tracker->sink_count(), 2u) << "no sink for a setting without host object";
    EXPECT_TRUE(tracker->listens_to_profile());

    // Entries read label:Event(category,profile,setting), so each watched property gives exactly
    // one entry here.
    hardware(u"Camera.Gain", 7);
    hardware(u"Stage.X", 3.5);
    hardware(u"Camera.Exposure", 0.25);  // same object as the gain, property not watched
    EXPECT_EQ(log,
              (vstest::event_log{"v:OnProfileValueChange(Light,Day,gain)", "v:OnProfileValueChange(Light,Day,x)"}));
}

TEST_F(Tracker, ReportsOnlyDifferencesFromTheLastValueSeen) {
    auto gain = add(u"gain", u"Camera.Gain");
    platform::unique_variant stored;
    ASSERT_EQ(gain->get_Value(&stored), S_OK);
    // Because the gain is stored as VT_I4, lVal is its value, and lVal + 1 and lVal + 2 are sure
    // to differ from it.
    ASSERT_EQ(stored.vt, VT_I4);
    track();

    // The last value starts as the stored value: the host setting it again is no change.
    hardware(u"Camera.Gain", stored.lVal);
    EXPECT_TRUE(log.empty());
    // Two equal changes: one event.
    hardware(u"Camera.Gain", stored.lVal + 1);
    hardware(u"Camera.Gain", stored.lVal + 1);
    EXPECT_EQ(log.size(), 1u);

    // Changes while events are suppressed still move the last value, and are not told later.
    log.clear();
    // Worked through with stored value s: s + 2 arrives while events are off, s + 2 again
    // afterwards equals it, and the return to s differs, so the log holds one event.
    ASSERT_EQ(source->events.put_EnableEvents(VARIANT_FALSE), S_OK);
    hardware(u"Camera.Gain", stored.lVal + 2);
    ASSERT_EQ(source->events.put_EnableEvents(VARIANT_TRUE), S_OK);
    hardware(u"Camera.Gain", stored.lVal + 2);
    EXPECT_TRUE(log.empty());
    hardware(u"Camera.Gain", stored.lVal);
    EXPECT_EQ(log, (vstest::event_log{"v:OnProfileValueChange(Light,Day,gain)"}));
}

TEST_F(Tracker, WatchesAProfileOnlyUpToTheFirstItemItCannotGive) {
    add(u"gain", u"Camera.Gain");
    add(u"x", u"Stage.X");
    // Item fails from position 2 on. Tracking stops at the first failure, so only gain, at
    // position 1, gets a sink and the Stage.X change goes unheard.
    profile->fail_item_from = 2;
    track();
    EXPECT_EQ(tracker->sink_count(), 1u);
    hardware(u"Stage.X", 9);
    hardware(u"Camera.Gain", 9);
    EXPECT_EQ(log, (vstest::event_log{"v:OnProfileValueChange(Light,Day,gain)"}));
}

TEST_F(Tracker, FollowsSettingsAddedRemovedAndClearedWithTheCategoryOfTheLastConnect) {
    auto gain = add(u"gain", u"Camera.Gain");
    track();

    // The category changes after the tracker connected. As the expected log shows, the add event
    // still carries Light, while the events after it carry Night.
    profile->set_category(u"Night");
    auto x = add(u"x", u"Stage.X");
    EXPECT_EQ(tracker->sink_count(), 2u) << "the new setting is watched";
    hardware(u"Stage.X", 4);
    ASSERT_EQ(profile->Remove(gain.get()), S_OK);
    EXPECT_EQ(tracker->sink_count(), 1u);
    hardware(u"Camera.Gain", 4);  // no longer watched
    ASSERT_EQ(profile->Clear(), S_OK);
    EXPECT_EQ(tracker->sink_count(), 0u);
    hardware(u"Stage.X", 5);
    EXPECT_EQ(log, (vstest::event_log{"v:OnAddSetting(Light,Day,x)", "v:OnProfileValueChange(Night,Day,x)",
                                      "v:OnRemoveSetting(Night,Day,gain)", "v:OnClearProfile(Night,Day)"}));

    // Membership events are gated like value changes.
    log.clear();
    ASSERT_EQ(source->events.put_EnableEvents(VARIANT_FALSE), S_OK);
    // With events off the new setting is still joined, so sink_count goes from 0 to 1 while
    // nothing is logged.
    add(u"z", u"Stage.Z");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(tracker->sink_count(), 1u);
}

TEST_F(Tracker, ParameterSinkHearsChangesAndLeavesAParameterThatGoesAway) {
    // A path into the host's parameters yields an IMipParameter object. The two connection counts
    // check that it is watched through IMipParameterEvents and not through IPropertyNotifySink.
    auto voltage = add(u"voltage", u"Parameters('Voltage')");
    track();
    ASSERT_EQ(tracker->sink_count(), 1u);
    com_ptr<IDispatch> parameter;
    ASSERT_EQ(voltage->get_Object(parameter.put()), S_OK);
    ASSERT_TRUE(parameter.try_as<IMipParameter>());
    EXPECT_EQ(connections_on(parameter.get(), IID_IMipParameterEvents), 1);
    EXPECT_EQ(connections_on(parameter.get(), IID_IPropertyNotifySink), 0);

    hardware(u"Parameters('Voltage')", 20);
    EXPECT_EQ(log, (vstest::event_log{"v:OnProfileValueChange(Light,Day,voltage)"}));

    ASSERT_EQ(vsrec::hardware_remove_parameter(u"Voltage"), S_OK);
    EXPECT_FALSE(tracker->sink_at(0)->connected()) << "DISPID 3 unadvises";
    EXPECT_EQ(tracker->sink_count(), 1u) << "the sink stays, unconnected";
    EXPECT_EQ(connections_on(parameter.get(), IID_IMipParameterEvents), 0);
    vsrec::reset_instrument();
}

TEST(ParameterSink, AnswersOnlyItsEventInterfaceAndNoTypeInformation) {
    vstest::LiveObjectScope live_objects;
    // Built with null arguments, so only its interface answers and its dispatch replies are
    // checked here.
    auto sink = platform::make<acquiremode::CMipParamSink>(nullptr, nullptr);
    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IMipParameterEvents", IID_IMipParameterEvents, S_OK},
        {"IDispatch", IID_IDispatch, E_NOINTERFACE},
        {"IPropertyNotifySink", IID_IPropertyNotifySink, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        com_ptr<IUnknown> p;
        EXPECT_EQ(sink->QueryInterface(c.iid, p.put_void()), c.expected) << c.name;
    }
    UINT count = 7;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Value")};
    com_ptr<ITypeInfo> info;
    EXPECT_EQ(sink->GetTypeInfoCount(&count), E_FAIL);
    EXPECT_EQ(sink->GetTypeInfo(0, 0, info.put()), E_FAIL);
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_FAIL);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // DISPIDs it does not handle are acknowledged with S_OK and no effect, even with nothing
    // behind the sink.
    for (DISPID unknown : {0, 2, 4, -1})
        EXPECT_EQ(sink->Invoke(unknown, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(Tracker, SinksKeepSettingsAProfileDropsSilentlyUntilTheTrackerRebuilds) {
    add(u"gain", u"Camera.Gain");
    track();
    // The profile is now empty while the sink still holds the setting, so the change is still
    // reported. Connect then rebuilds from the empty profile and the sink goes.
    profile->drop_silently();  // the profile's own reference goes; no event tells the tracker
    hardware(u"Camera.Gain", 11);
    EXPECT_EQ(log, (vstest::event_log{"v:OnProfileValueChange(Light,Day,gain)"}));
    ASSERT_EQ(tracker->Connect(), S_OK);
    EXPECT_EQ(tracker->sink_count(), 0u);
}

TEST_F(Tracker, ADetachedTrackerTellsNothingAndConnectsNothingAgain) {
    auto gain = add(u"gain", u"Camera.Gain");
    track();
    com_ptr<IDispatch> camera;
    ASSERT_EQ(gain->get_Object(camera.put()), S_OK);
    tracker->Detach();
    EXPECT_EQ(tracker->sink_count(), 0u);
    EXPECT_FALSE(tracker->listens_to_profile());
    EXPECT_EQ(connections_on(camera.get(), IID_IPropertyNotifySink), 0);
    // Neither this host change nor the setting added next is heard by the detached tracker, and
    // Connect afterwards builds no sink.
    hardware(u"Camera.Gain", 12);
    add(u"x", u"Stage.X");
    ASSERT_EQ(tracker->Connect(), S_OK);
    EXPECT_EQ(tracker->sink_count(), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(Tracker, AClientDroppingTheTrackerFromInsideTheEventEndsItSafely) {
    add(u"gain", u"Camera.Gain");
    track();
    // Runs inside the sink's event handler, so the running call is left as the only thing holding
    // the tracker, and it must still return normally.
    sink->during_event = [this] {
        if (tracker) tracker->Detach();
        tracker = nullptr;  // the last reference outside the running call
    };
    hardware(u"Camera.Gain", 13);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(tracker);
    // The tracker is gone, so this change reaches no one and the log stays at one entry.
    hardware(u"Camera.Gain", 14);
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
