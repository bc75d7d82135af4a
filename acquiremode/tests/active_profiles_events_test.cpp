// The active profiles' events: the seven raise operations to vtable and dispatch sinks,
// the dispatch argument layout, and the suppression count behind EnableEvents.
#include <functional>
#include <string>

#include "counting_unknown.h"
#include "support/test_collections.h"
#include "support/test_sinks.h"

namespace {

using platform::com_ptr;
using vstest::event_log;

class ActiveProfilesEventsTest : public ::testing::Test {
protected:
    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    event_log log;
    com_ptr<vstest::CActiveEventSource> source = platform::make<vstest::CActiveEventSource>();
    acquiremode::active_profiles_events& events = source->events;
    com_ptr<vstest::CTestProfile> profile = platform::make<vstest::CTestProfile>(u"Live");
    com_ptr<vstest::CTestSetting> setting = platform::make<vstest::CTestSetting>(u"Gain", u"Camera.Gain");
    platform::unique_bstr category{std::u16string_view(u"Camera")};

    template <class Sink>
    com_ptr<Sink> connect(const IID& iid, const char* label) {
        auto s = platform::make<Sink>();
        s->label = label;
        s->log = &log;
        com_ptr<IConnectionPoint> cp;
        EXPECT_EQ(source->FindConnectionPoint(iid, cp.put()), S_OK);
        DWORD cookie = 0;
        if (cp) {
            EXPECT_EQ(cp->Advise(s.get(), &cookie), S_OK);
        }
        return s;
    }
    com_ptr<vstest::CActiveSink> vtable_sink(const char* label) {
        return connect<vstest::CActiveSink>(IID_IAcquireActiveProfilesEvents, label);
    }
    com_ptr<vstest::CDispatchSink> dispatch_sink(const char* label) {
        return connect<vstest::CDispatchSink>(DIID__IAcquireActiveProfilesEvents, label);
    }
    // Sets EnableEvents and reads it back.
    bool enable(VARIANT_BOOL value) {
        EXPECT_EQ(events.put_EnableEvents(value), S_OK);
        VARIANT_BOOL now = 1;
        EXPECT_EQ(events.get_EnableEvents(&now), S_OK);
        EXPECT_TRUE(now == VARIANT_TRUE || now == VARIANT_FALSE);
        return now == VARIANT_TRUE;
    }
};

// Each raise operation with what a vtable sink and a dispatch sink hear; dispatch arguments
// are listed in the array's order, which is the reverse of the parameters'.
struct raise_row {
    const char* name;
    std::function<void(acquiremode::active_profiles_events&, BSTR, IAcquireProfile*, IAcquireSetting*)> raise;
    bool gated;
    const char* vtable_heard;
    const char* dispatch_heard;
};
const raise_row raise_table[] = {
    {"FireProfileChange", [](auto& e, BSTR c, auto* p, auto*) { e.FireProfileChange(c, p); }, false,
     "V:OnProfileChange(Camera,Live)", "D:1(DISPATCH:Live,BSTR:Camera)"},
    {"FireProfileValueChange", [](auto& e, BSTR c, auto* p, auto* s) { e.FireProfileValueChange(c, p, s); }, true,
     "V:OnProfileValueChange(Camera,Live,Gain)", "D:2(DISPATCH:Gain,DISPATCH:Live,BSTR:Camera)"},
    {"FireBeforeProfileApply", [](auto& e, BSTR c, auto* p, auto*) { e.FireBeforeProfileApply(c, p); }, false,
     "V:BeforeProfileApply(Camera,Live)", "D:3(DISPATCH:Live,BSTR:Camera)"},
    {"FireAfterProfileApply", [](auto& e, BSTR c, auto* p, auto*) { e.FireAfterProfileApply(c, p); }, false,
     "V:AfterProfileApply(Camera,Live)", "D:4(DISPATCH:Live,BSTR:Camera)"},
    {"FireRemoveSetting", [](auto& e, BSTR c, auto* p, auto* s) { e.FireRemoveSetting(c, p, s); }, true,
     "V:OnRemoveSetting(Camera,Live,Gain)", "D:5(DISPATCH:Gain,DISPATCH:Live,BSTR:Camera)"},
    {"FireAddSetting", [](auto& e, BSTR c, auto* p, auto* s) { e.FireAddSetting(c, p, s); }, true,
     "V:OnAddSetting(Camera,Live,Gain)", "D:6(DISPATCH:Gain,DISPATCH:Live,BSTR:Camera)"},
    {"FireClearProfile", [](auto& e, BSTR c, auto* p, auto*) { e.FireClearProfile(c, p); }, true,
     "V:OnClearProfile(Camera,Live)", "D:7(DISPATCH:Live,BSTR:Camera)"},
};

TEST_F(ActiveProfilesEventsTest, EachRaiseReachesVtableSinksThenDispatchSinks) {
    auto d = dispatch_sink("D");  // connected first, heard last: vtable sinks always go first
    auto v = vtable_sink("V");
    for (const auto& row : raise_table) {
        log.clear();
        row.raise(events, category.get(), profile.get(), setting.get());
        EXPECT_EQ(log, (event_log{row.vtable_heard, row.dispatch_heard})) << row.name;
    }
}

TEST_F(ActiveProfilesEventsTest, SuppressionDropsOnlyTheGatedEvents) {
    auto v = vtable_sink("V");
    auto d = dispatch_sink("D");
    ASSERT_FALSE(enable(VARIANT_FALSE));
    for (const auto& row : raise_table) {
        log.clear();
        row.raise(events, category.get(), profile.get(), setting.get());
        EXPECT_EQ(log.size(), row.gated ? 0u : 2u) << row.name;
    }
    ASSERT_TRUE(enable(VARIANT_TRUE));
    log.clear();
    events.FireClearProfile(category.get(), profile.get());
    EXPECT_EQ(log.size(), 2u) << "dropped events are not queued: only the new one arrives";
}

TEST_F(ActiveProfilesEventsTest, EnableEventsNests) {
    auto v = vtable_sink("V");
    auto value_change_heard = [&] {
        log.clear();
        events.FireProfileValueChange(category.get(), profile.get(), setting.get());
        return !log.empty();
    };
    EXPECT_TRUE(value_change_heard()) << "a new object starts enabled";

    struct step {
        VARIANT_BOOL put;
        bool reads_enabled;
    } steps[] = {
        {VARIANT_FALSE, false},
        {VARIANT_FALSE, false},
        {VARIANT_TRUE, false},  // one False still outstanding
        {VARIANT_TRUE, true},
        {VARIANT_TRUE, true},    // True while enabled changes nothing...
        {VARIANT_FALSE, false},  // ...so a single False disables again
        {1, true},               // any non-zero value is True
    };
    for (const auto& s : steps) {
        EXPECT_EQ(enable(s.put), s.reads_enabled) << "after putting " << s.put;
        EXPECT_EQ(value_change_heard(), s.reads_enabled);
    }
    EXPECT_EQ(events.get_EnableEvents(nullptr), E_POINTER);
}

TEST_F(ActiveProfilesEventsTest, AfterProfileApplyReachesDispatchSinksAsDispid4WithTwoArguments) {
    auto knows = dispatch_sink("knows");
    auto unknowing = dispatch_sink("unknowing");
    auto last = dispatch_sink("last");
    unknowing->knows_after_apply = false;  // fails the call: ignored
    events.FireAfterProfileApply(category.get(), profile.get());
    EXPECT_EQ(log, (event_log{"knows:4(DISPATCH:Live,BSTR:Camera)", "unknowing:4(DISPATCH:Live,BSTR:Camera) unknown",
                              "last:4(DISPATCH:Live,BSTR:Camera)"}));
}

TEST_F(ActiveProfilesEventsTest, EveryDispatchSinkGetsFreshArgumentsAndAClearedResult) {
    auto vandal = dispatch_sink("vandal");
    auto next = dispatch_sink("next");
    vandal->scribble_on_arguments = true;
    vandal->result = E_FAIL;
    events.FireProfileValueChange(category.get(), profile.get(), setting.get());
    events.FireProfileChange(category.get(), profile.get());
    EXPECT_EQ(log, (event_log{"vandal:2(DISPATCH:Gain,DISPATCH:Live,BSTR:Camera)",
                              "next:2(DISPATCH:Gain,DISPATCH:Live,BSTR:Camera)", "vandal:1(DISPATCH:Live,BSTR:Camera)",
                              "next:1(DISPATCH:Live,BSTR:Camera)"}))
        << "an 'unconventional' mark means a call was made with other flags, locale, result or arguments";
    EXPECT_EQ(profile->refs(), 1u);
    EXPECT_EQ(setting->refs(), 1u);
}

TEST_F(ActiveProfilesEventsTest, AProfileOfNothingAndANullCategoryTravelAsNull) {
    auto v = vtable_sink("V");
    auto d = dispatch_sink("D");
    events.FireProfileChange(nullptr, nullptr);
    events.FireRemoveSetting(category.get(), profile.get(), nullptr);
    EXPECT_EQ(log,
              (event_log{"V:OnProfileChange(null,nothing)", "D:1(DISPATCH:nothing,BSTR:null)",
                         "V:OnRemoveSetting(Camera,Live,nothing)", "D:5(DISPATCH:nothing,DISPATCH:Live,BSTR:Camera)"}));
}

TEST_F(ActiveProfilesEventsTest, SinksHearAPrivateCopyOfTheCategory) {
    BSTR heard = nullptr;
    struct spy final : platform::implements<spy, IAcquireActiveProfilesEvents> {
        BSTR* seen;
        explicit spy(BSTR* s) : seen(s) {}
        HRESULT OnProfileChange(BSTR c, IAcquireProfile*) noexcept override {
            *seen = c;
            return S_OK;
        }
        HRESULT OnProfileValueChange(BSTR, IAcquireProfile*, IAcquireSetting*) noexcept override { return S_OK; }
        HRESULT BeforeProfileApply(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
        HRESULT AfterProfileApply(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
        HRESULT OnRemoveSetting(BSTR, IAcquireProfile*, IAcquireSetting*) noexcept override { return S_OK; }
        HRESULT OnAddSetting(BSTR, IAcquireProfile*, IAcquireSetting*) noexcept override { return S_OK; }
        HRESULT OnClearProfile(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
    };
    auto s = platform::make<spy>(&heard);
    com_ptr<IConnectionPoint> cp;
    ASSERT_EQ(source->FindConnectionPoint(IID_IAcquireActiveProfilesEvents, cp.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(s.get(), &cookie), S_OK);
    events.FireProfileChange(category.get(), profile.get());
    EXPECT_NE(heard, nullptr);
    EXPECT_NE(heard, category.get()) << "the sinks get the delivery's own copy";
}

// The first sink drops the last reference to the source while it hears the event: the raise
// still reaches every later sink of both kinds, and the source ends only after it.
TEST_F(ActiveProfilesEventsTest, ARaiseKeepsItsSourceAliveWhenASinkDropsTheLastReference) {
    for (const auto& row : raise_table) {
        auto doomed = platform::make<vstest::CActiveEventSource>();
        acquiremode::active_profiles_events& doomed_events = doomed->events;
        auto join = [&](IUnknown* sink, const IID& iid) {
            com_ptr<IConnectionPoint> cp;
            ASSERT_EQ(doomed->FindConnectionPoint(iid, cp.put()), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(cp->Advise(sink, &cookie), S_OK);
        };
        auto first = platform::make<vstest::CActiveSink>(), second = platform::make<vstest::CActiveSink>();
        auto last = platform::make<vstest::CDispatchSink>();
        first->label = "first", second->label = "second", last->label = "last";
        first->log = second->log = last->log = &log;
        join(first.get(), IID_IAcquireActiveProfilesEvents);
        join(second.get(), IID_IAcquireActiveProfilesEvents);
        join(last.get(), DIID__IAcquireActiveProfilesEvents);
        first->during_event = [&] { doomed = nullptr; };

        log.clear();
        row.raise(doomed_events, category.get(), profile.get(), setting.get());
        EXPECT_FALSE(doomed);
        ASSERT_EQ(log.size(), 3u) << row.name;
        EXPECT_EQ(log[2].substr(0, 5), "last:") << row.name;
        EXPECT_EQ(last->refs(), 1u) << row.name << ": the source's end released its sinks";
    }
}

TEST_F(ActiveProfilesEventsTest, ConnectionPointsAreListedVtableFirst) {
    com_ptr<IEnumConnectionPoints> e;
    ASSERT_EQ(source->EnumConnectionPoints(e.put()), S_OK);
    IConnectionPoint* cps[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(2, cps, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    IID first{}, second{};
    EXPECT_EQ(cps[0]->GetConnectionInterface(&first), S_OK);
    EXPECT_EQ(cps[1]->GetConnectionInterface(&second), S_OK);
    EXPECT_EQ(first, IID_IAcquireActiveProfilesEvents);
    EXPECT_EQ(second, DIID__IAcquireActiveProfilesEvents);
    for (auto* cp : cps) cp->Release();

    // A sink must answer the connection point's own identifier: plain IDispatch is not enough.
    vstest::CountingUnknown plain_dispatch;
    com_ptr<IConnectionPoint> dispatch_point;
    ASSERT_EQ(source->FindConnectionPoint(DIID__IAcquireActiveProfilesEvents, dispatch_point.put()), S_OK);
    DWORD cookie = 5;
    EXPECT_EQ(dispatch_point->Advise(&plain_dispatch, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
}

}  // namespace
