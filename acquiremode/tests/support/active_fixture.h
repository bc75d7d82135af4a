#pragma once
// Test programs of the active profiles against the simulated host played in this process: the
// component's classes served from the program, and a fixture that connects one vtable sink and
// one dispatch sink to the live active profiles, logging into one shared event log.
#include <gtest/gtest.h>

#include "counting_unknown.h"
#include "module/class_table.h"
#include "platform/activation.h"
#include "recorder/host.h"
#include "support/in_process_host.h"
#include "support/test_sinks.h"

namespace vstest {

// The setting, profile, profile list, active and all-profiles classes. What the process keeps
// once a setting has been bound is made here, before any test counts objects.
class ActiveClasses : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &cookies_[0]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireProfile, &cookies_[1]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireProfiles, &cookies_[2]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireActiveProfiles, &cookies_[3]), S_OK);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireAllProfiles, &cookies_[4]), S_OK);
        platform::com_ptr<IAcquireSetting> warm;
        ASSERT_EQ(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, IID_IAcquireSetting, warm.put_void()),
                  S_OK);
        for (const char16_t* path : {u"Camera.Gain", u"Stage.X", u"Stage.Y"}) {
            platform::unique_bstr p(SysAllocString(path));
            ASSERT_EQ(warm->put_Path(p.get()), S_OK);
            (void)warm->Retrieve();
        }
        (void)SetErrorInfo(0, nullptr);
    }
    void TearDown() override {
        for (DWORD cookie : cookies_) (void)CoRevokeClassObject(cookie);
    }

private:
    DWORD cookies_[5] = {};
};

inline platform::com_ptr<IAcquireActiveProfiles> active_profiles() {
    platform::com_ptr<IAcquireActiveProfiles> a;
    EXPECT_EQ(
        CoCreateInstance(CLSID_AcquireActiveProfiles, nullptr, CLSCTX_ALL, IID_IAcquireActiveProfiles, a.put_void()),
        S_OK);
    return a;
}

// The live active profiles with a vtable sink "v" and a dispatch sink "d" connected; the
// instrument starts from its reset state.
class ActiveEventsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        vsrec::reset_instrument();
        connect();
    }
    void TearDown() override { disconnect(); }

    // Takes the live instance (made afresh when none lives) and connects the two sinks to it.
    void connect() {
        active = active_profiles();
        ASSERT_TRUE(active);
        vtable_sink = platform::make<CActiveSink>();
        vtable_sink->label = "v";
        vtable_sink->log = &log;
        dispatch_sink = platform::make<CDispatchSink>();
        dispatch_sink->label = "d";
        dispatch_sink->log = &log;
        auto container = active.try_as<IConnectionPointContainer>();
        ASSERT_TRUE(container);
        ASSERT_EQ(container->FindConnectionPoint(IID_IAcquireActiveProfilesEvents, vtable_point.put()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IAcquireActiveProfilesEvents, dispatch_point.put()), S_OK);
        ASSERT_EQ(vtable_point->Advise(static_cast<IAcquireActiveProfilesEvents*>(vtable_sink.get()), &cookies[0]),
                  S_OK);
        ASSERT_EQ(dispatch_point->Advise(static_cast<IDispatch*>(dispatch_sink.get()), &cookies[1]), S_OK);
    }
    // Lets go of the instance and its connection points (the instance ends with the last reference).
    void disconnect() {
        vtable_point = nullptr;
        dispatch_point = nullptr;
        active = nullptr;
    }
    void auto_apply() { ASSERT_EQ(active->put_AutoApply(VARIANT_TRUE), S_OK); }

    LiveObjectScope live_objects;  // first member: checked after everything else is gone
    event_log log;
    platform::com_ptr<CActiveSink> vtable_sink;
    platform::com_ptr<CDispatchSink> dispatch_sink;
    platform::com_ptr<IAcquireActiveProfiles> active;
    platform::com_ptr<IConnectionPoint> vtable_point, dispatch_point;
    DWORD cookies[2] = {};
};

}  // namespace vstest
