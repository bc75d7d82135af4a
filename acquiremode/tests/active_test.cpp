// The active profiles against the simulated host, with the "hardware" changing values: the
// AutoApply gate, replacement by category, the events of Add and Remove in their order to
// both kinds of sinks, Item and the lookups, Rebind, Clear, the end of the singleton, and the
// all-profiles object taking profiles out of the active set.
#include <string>

#include <gtest/gtest.h>

#include "active/acquire_active_profiles.h"
#include "platform/storage.h"
#include "platform/typeinfo.h"
#include "recorder/host.h"
#include "support/active_fixture.h"
#include "support/eventful_profile.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using vstest::event_log;

[[maybe_unused]] ::testing::Environment* const g_host = ::testing::AddGlobalTestEnvironment(new vstest::InProcessHost);
[[maybe_unused]] ::testing::Environment* const g_classes =
    ::testing::AddGlobalTestEnvironment(new vstest::ActiveClasses);

using vstest::active_profiles;

acquiremode::CAcquireActiveProfiles& object_of(IAcquireActiveProfiles* a) {
    return *static_cast<acquiremode::CAcquireActiveProfiles*>(a);
}

// A profile named `name` of `category`, with settings "name=path" bound to the host.
com_ptr<IAcquireProfile> new_profile(const char16_t* name, const char16_t* category,
                                     std::initializer_list<std::pair<const char16_t*, const char16_t*>> settings = {}) {
    com_ptr<IAcquireProfile> p;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireProfile, nullptr, CLSCTX_ALL, IID_IAcquireProfile, p.put_void()), S_OK);
    if (!p) return p;
    unique_bstr n(SysAllocString(name)), c(SysAllocString(category));
    EXPECT_EQ(p->put_Name(n.get()), S_OK);
    EXPECT_EQ(p->put_Category(c.get()), S_OK);
    for (const auto& [setting_name, path] : settings) {
        unique_bstr sn(SysAllocString(setting_name)), sp(SysAllocString(path));
        com_ptr<IAcquireSetting> s;
        EXPECT_EQ(p->AddNew(sn.get(), sp.get(), s.put()), S_OK) << platform::utf16_to_utf8(path);
    }
    return p;
}

void hardware(const char16_t* path, double value) {
    std::u16string error;
    ASSERT_EQ(vsrec::hardware_set(path, value, &error), S_OK) << platform::utf16_to_utf8(error);
}

double host_number(const char16_t* path) {
    platform::unique_variant v;
    EXPECT_EQ(vsrec::hardware_get(path, &v), S_OK);
    platform::unique_variant d;
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_R8), S_OK);
    return d.dblVal;
}

LONG count_of(IAcquireActiveProfiles* a) {
    LONG n = -1;
    EXPECT_EQ(a->get_Count(&n), S_OK);
    return n;
}

using vstest::i4;

using Active = vstest::ActiveEventsFixture;

TEST_F(Active, AppliesAndAnnouncesAProfileOnlyWhileAutoApplyIsOn) {
    auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
    VARIANT x = i4(42);
    unique_bstr name(SysAllocString(u"x"));
    ASSERT_EQ(day->put_Value(name.get(), x), S_OK);

    EXPECT_EQ(active->Add(day.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_NE(host_number(u"Stage.X"), 42);

    auto_apply();
    EXPECT_EQ(active->Add(day.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 1);
    EXPECT_EQ(host_number(u"Stage.X"), 42);
    EXPECT_EQ(log, (event_log{"v:BeforeProfileApply(Light,Day)", "d:3(DISPATCH:Day,BSTR:Light)",
                              "v:AfterProfileApply(Light,Day)", "d:4(DISPATCH:Day,BSTR:Light)",
                              "v:OnProfileChange(Light,Day)", "d:1(DISPATCH:Day,BSTR:Light)"}));

    // Then the host's changes of its settings are told, with the category.
    log.clear();
    hardware(u"Stage.X", 7);
    EXPECT_EQ(log, (event_log{"v:OnProfileValueChange(Light,Day,x)", "d:2(DISPATCH:x,DISPATCH:Day,BSTR:Light)"}));

    EXPECT_EQ(active->Add(nullptr), E_POINTER);
}

TEST_F(Active, ReplacesTheProfileOfTheSameCategoryWithoutAWordAboutIt) {
    auto_apply();
    auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
    auto dusk = new_profile(u"Dusk", u"LIGHT", {{u"y", u"Stage.Y"}});
    ASSERT_EQ(active->Add(day.get()), S_OK);
    log.clear();
    ASSERT_EQ(active->Add(dusk.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 1);
    for (const auto& line : log) EXPECT_EQ(line.find("Day"), std::string::npos) << line;
    EXPECT_EQ(object_of(active.get()).trackers().size(), 1u);

    log.clear();
    hardware(u"Stage.X", 8);  // the replaced profile is no longer watched
    EXPECT_TRUE(log.empty());

    // A profile whose category changed while it was active is replaced all the same, and
    // adding an active profile again keeps it listed once.
    auto night = new_profile(u"Night", u"Dark");
    ASSERT_EQ(active->Add(night.get()), S_OK);
    unique_bstr light(SysAllocString(u"light"));
    ASSERT_EQ(night->put_Category(light.get()), S_OK);
    ASSERT_EQ(active->Add(day.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 1);
    ASSERT_EQ(active->Add(day.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 1);
    EXPECT_EQ(object_of(active.get()).trackers().size(), 1u);
}

TEST_F(Active, AProfileWhoseFirstApplyFailsIsRetriedAndActiveAnyway) {
    auto_apply();
    auto shaky = platform::make<vstest::CEventfulProfile>(u"Shaky", u"Light");
    shaky->failing_applies = 1;
    ASSERT_EQ(active->Add(shaky.get()), S_OK);
    EXPECT_EQ(shaky->applies, 2);
    EXPECT_EQ(shaky->rebinds, 2);
    EXPECT_EQ(count_of(active.get()), 1);
    EXPECT_EQ(log[2], "v:AfterProfileApply(Light,Shaky)");

    // Failing for good changes nothing of that.
    shaky->failing_applies = 5;
    ASSERT_EQ(active->Add(shaky.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 1);
}

// A sink that adds, from inside an event of an Add, the same profile or another of its
// category: the outer Add, which returns last, decides. Its profile is active once, with one
// tracker; the other leaves with the event of a removal, before the outer announcement. Once
// the profile is removed and released, nothing still reaches it (Clear walks the trackers).
TEST_F(Active, AnAddFromInsideTheEventsOfAnAddLeavesOneEntryAndOneTracker) {
    auto_apply();
    struct reentry {
        const char* event;
        bool adds_other;
    } cases[] = {
        {"BeforeProfileApply", false},
        {"AfterProfileApply", false},
        {"BeforeProfileApply", true},
        {"AfterProfileApply", true},
    };
    double stage = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + (c.adds_other ? " adds another" : " adds the same"));
        auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
        auto dusk = new_profile(u"Dusk", u"light", {{u"y", u"Stage.Y"}});
        bool added = false;
        vtable_sink->during_event = [&] {
            if (added || log.back().rfind(std::string("v:") + c.event, 0) != 0) return;
            added = true;
            EXPECT_EQ(active->Add(c.adds_other ? dusk.get() : day.get()), S_OK);
        };
        log.clear();
        ASSERT_EQ(active->Add(day.get()), S_OK);
        vtable_sink->during_event = nullptr;
        ASSERT_TRUE(added);

        EXPECT_EQ(count_of(active.get()), 1);
        com_ptr<IAcquireProfile> first;
        EXPECT_EQ(active->get_Item(i4(1), first.put()), S_OK);
        EXPECT_EQ(first.get(), day.get());
        first = nullptr;
        const auto& trackers = object_of(active.get()).trackers();
        ASSERT_EQ(trackers.size(), 1u);
        EXPECT_EQ(trackers[0]->profile(), day.get());
        ASSERT_GE(log.size(), 4u);
        const event_log last_two(log.end() - 2, log.end());
        EXPECT_EQ(last_two, (event_log{"v:OnProfileChange(Light,Day)", "d:1(DISPATCH:Day,BSTR:Light)"}));
        if (c.adds_other) {
            const event_log removal(log.end() - 4, log.end() - 2);
            EXPECT_EQ(removal, (event_log{"v:OnProfileChange(light,nothing)", "d:1(DISPATCH:nothing,BSTR:light)"}));
        }

        log.clear();
        hardware(u"Stage.Y", ++stage);
        EXPECT_TRUE(log.empty()) << "the profile that left is not watched";
        hardware(u"Stage.X", ++stage);
        EXPECT_EQ(log.size(), 2u) << "watched once, told to each kind of sink";

        ASSERT_EQ(active->Remove(day.get()), S_OK);
        EXPECT_EQ(active->Remove(day.get()), E_FAIL) << "no second tracker";
        day = nullptr;
        dusk = nullptr;
        ASSERT_EQ(active->Clear(), S_OK);
    }
}

TEST_F(Active, RemoveTellsThatNoProfileIsActiveInTheCategory) {
    auto_apply();
    auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
    auto never = new_profile(u"Never", u"Light");
    ASSERT_EQ(active->Add(day.get()), S_OK);
    log.clear();
    EXPECT_EQ(active->Remove(never.get()), E_FAIL);
    EXPECT_EQ(active->Remove(nullptr), E_FAIL);
    EXPECT_TRUE(log.empty());

    ASSERT_EQ(active->Remove(day.get()), S_OK);
    EXPECT_EQ(log, (event_log{"v:OnProfileChange(Light,nothing)", "d:1(DISPATCH:nothing,BSTR:Light)"}));
    EXPECT_EQ(count_of(active.get()), 0);
    log.clear();
    hardware(u"Stage.X", 9);
    EXPECT_EQ(active->Remove(day.get()), E_FAIL);
    EXPECT_TRUE(log.empty());
}

TEST_F(Active, ItemAndLookupsAnswerWithPlainCodes) {
    auto_apply();
    auto day = new_profile(u"Day", u"Light");
    auto nameless = platform::make<vstest::CEventfulProfile>(u"", u"Dark");
    nameless->null_name = true;
    ASSERT_EQ(active->Add(day.get()), S_OK);
    ASSERT_EQ(active->Add(nameless.get()), S_OK);

    platform::unique_variant by_name, by_number, nonsense;
    by_name.vt = by_number.vt = nonsense.vt = VT_BSTR;
    by_name.bstrVal = SysAllocString(u"dAY");
    by_number.bstrVal = SysAllocString(u"2");
    nonsense.bstrVal = SysAllocString(u"Noon");
    struct Case {
        const char* what;
        VARIANT index;
        HRESULT expected;
        IAcquireProfile* profile;
    };
    const Case cases[] = {
        {"a name without regard to case", by_name, S_OK, day.get()},
        {"a number in a string", by_number, S_OK, nameless.get()},
        {"position 0", i4(0), E_INVALIDARG, nullptr},
        {"past the end", i4(3), E_INVALIDARG, nullptr},
        {"neither a name nor a number", nonsense, DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com_ptr<IAcquireProfile> p;
        EXPECT_EQ(active->get_Item(c.index, p.put()), c.expected);
        EXPECT_EQ(p.get(), c.profile);
        com_ptr<IErrorInfo> info;
        EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE) << "no error information";
    }
    EXPECT_EQ(active->get_Item(i4(1), nullptr), E_POINTER);

    com_ptr<IAcquireProfile> p;
    EXPECT_EQ(active->Find(nullptr, p.put()), S_OK);
    EXPECT_EQ(p.get(), nameless.get()) << "a null name finds the profile without one";
    unique_bstr empty(SysAllocString(u"")), dark(SysAllocString(u"DARK"));
    EXPECT_EQ(active->Find(empty.get(), p.put()), E_FAIL);
    EXPECT_EQ(active->FindCategory(dark.get(), p.put()), S_OK);
    EXPECT_EQ(p.get(), nameless.get());
}

TEST_F(Active, RebindGivesEveryProfileOneTrackerAndClearDropsThemAll) {
    auto_apply();
    auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
    auto night = new_profile(u"Night", u"Dark", {{u"y", u"Stage.Y"}});
    ASSERT_EQ(active->Add(day.get()), S_OK);
    ASSERT_EQ(active->Add(night.get()), S_OK);
    log.clear();
    ASSERT_EQ(active->Rebind(), S_OK);
    ASSERT_EQ(active->Rebind(), S_OK);
    EXPECT_TRUE(log.empty());
    const auto& trackers = object_of(active.get()).trackers();
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(trackers[0]->profile(), day.get());
    EXPECT_EQ(trackers[1]->profile(), night.get());
    hardware(u"Stage.Y", 3);
    EXPECT_EQ(log.size(), 2u) << "watched once, told to each kind of sink";

    ASSERT_EQ(active->Clear(), S_OK);
    EXPECT_EQ(count_of(active.get()), 0);
    EXPECT_TRUE(object_of(active.get()).trackers().empty());
    log.clear();
    hardware(u"Stage.Y", 4);
    unique_bstr z(SysAllocString(u"z")), path(SysAllocString(u"Stage.Z"));
    com_ptr<IAcquireSetting> s;
    ASSERT_EQ(night->AddNew(z.get(), path.get(), s.put()), S_OK);
    EXPECT_TRUE(log.empty()) << "a cleared profile is no longer watched";
}

// Settings loaded from a stored profile into a profile that is active are watched: a host
// change of a loaded setting is told.
TEST_F(Active, SettingsLoadedIntoAnActiveProfileAreWatched) {
    auto_apply();
    com_ptr<IStorage> storage;
    ASSERT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    {
        auto stored = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
        ASSERT_EQ(stored.try_as<IPersistStorage>()->Save(storage.get(), TRUE), S_OK);
    }
    auto day = new_profile(u"Day", u"Light");
    ASSERT_EQ(active->Add(day.get()), S_OK);
    ASSERT_EQ(day.try_as<IPersistStorage>()->Load(storage.get()), S_OK);
    LONG settings = 0;
    ASSERT_EQ(day->get_Count(&settings), S_OK);
    ASSERT_EQ(settings, 1);
    log.clear();
    hardware(u"Stage.X", 11);
    EXPECT_EQ(log, (event_log{"v:OnProfileValueChange(Light,Day,x)", "d:2(DISPATCH:x,DISPATCH:Day,BSTR:Light)"}));
}

TEST_F(Active, AddingASettingToAnActiveProfileWatchesIt) {
    auto_apply();
    auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
    ASSERT_EQ(active->Add(day.get()), S_OK);
    log.clear();
    unique_bstr z(SysAllocString(u"z")), path(SysAllocString(u"Stage.Z"));
    com_ptr<IAcquireSetting> s;
    ASSERT_EQ(day->AddNew(z.get(), path.get(), s.put()), S_OK);
    hardware(u"Stage.Z", 5);
    EXPECT_EQ(log, (event_log{"v:OnAddSetting(Light,Day,z)", "d:6(DISPATCH:z,DISPATCH:Day,BSTR:Light)",
                              "v:OnProfileValueChange(Light,Day,z)", "d:2(DISPATCH:z,DISPATCH:Day,BSTR:Light)"}));

    // With events suppressed, Add still raises its three events; value changes are dropped.
    log.clear();
    ASSERT_EQ(active->put_EnableEvents(VARIANT_FALSE), S_OK);
    ASSERT_EQ(active->Add(day.get()), S_OK);
    hardware(u"Stage.Z", 6);
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(Active, ReadsItsOwnPropertiesAndAsksItsProfilesWhetherModified) {
    auto_apply();
    unique_bstr name;
    ASSERT_EQ(active->get_Name(name.put()), S_OK);
    EXPECT_EQ(name.view(), u"ActiveProfiles");
    com_ptr<IDispatch> project;
    EXPECT_EQ(active->get_Project(project.put()), S_OK);
    EXPECT_FALSE(project);
    EXPECT_EQ(active->put_Project(static_cast<IDispatch*>(dispatch_sink.get())), E_FAIL);

    auto calm = platform::make<vstest::CEventfulProfile>(u"Calm", u"Dark");
    auto edited = platform::make<vstest::CEventfulProfile>(u"Edited", u"Light");
    ASSERT_EQ(active->Add(calm.get()), S_OK);
    ASSERT_EQ(active->Add(edited.get()), S_OK);
    VARIANT_BOOL modified = VARIANT_TRUE;
    EXPECT_EQ(active->get_IsModified(&modified), S_OK) << "S_OK, not S_FALSE, when none is modified";
    EXPECT_EQ(modified, VARIANT_FALSE);
    edited->modified = VARIANT_TRUE;
    EXPECT_EQ(active->get_IsModified(&modified), S_OK);
    EXPECT_EQ(modified, VARIANT_TRUE);

    auto day = new_profile(u"Day", u"Light", {{u"x", u"Stage.X"}});
    ASSERT_EQ(active->Add(day.get()), S_OK);
    unique_bstr x(SysAllocString(u"x"));
    // Retrieve and Apply reach every profile.
    hardware(u"Stage.X", 11);
    ASSERT_EQ(active->Retrieve(), S_OK);
    platform::unique_variant v;
    ASSERT_EQ(day->get_Value(x.get(), &v), S_OK);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(v.dblVal, 11);
    hardware(u"Stage.X", 12);
    ASSERT_EQ(active->Apply(), S_OK);
    EXPECT_EQ(host_number(u"Stage.X"), 11);
}

TEST_F(Active, StartsAfreshAfterTheLastReleaseAndClearsItsProjectlessProfilesAtTheEnd) {
    auto_apply();
    ASSERT_EQ(active->put_EnableEvents(VARIANT_FALSE), S_OK);
    auto loose = new_profile(u"Loose", u"Light", {{u"x", u"Stage.X"}});
    auto owned = new_profile(u"Owned", u"Dark", {{u"y", u"Stage.Y"}});
    ASSERT_EQ(owned->put_Project(static_cast<IDispatch*>(dispatch_sink.get())), S_OK);
    ASSERT_EQ(active->Add(loose.get()), S_OK);
    ASSERT_EQ(active->Add(owned.get()), S_OK);
    vtable_point = nullptr;
    dispatch_point = nullptr;
    active = nullptr;

    LONG n = -1;
    EXPECT_EQ(loose->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(owned->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    // The profiles outlive the active set: their trackers were detached, not left watching.
    log.clear();
    unique_bstr z(SysAllocString(u"z")), path(SysAllocString(u"Stage.Z"));
    com_ptr<IAcquireSetting> s;
    ASSERT_EQ(owned->AddNew(z.get(), path.get(), s.put()), S_OK);
    hardware(u"Stage.Y", 2);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(owned->put_Project(nullptr), S_OK);

    active = active_profiles();
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ(count_of(active.get()), 0);
    EXPECT_EQ(active->get_AutoApply(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ(active->get_EnableEvents(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
}

TEST_F(Active, AllProfilesTakesProfilesOutOfTheActiveSet) {
    auto_apply();
    com_ptr<IAcquireAllProfiles> all;
    ASSERT_EQ(CoCreateInstance(CLSID_AcquireAllProfiles, nullptr, CLSCTX_ALL, IID_IAcquireAllProfiles, all.put_void()),
              S_OK);
    auto listed = new_profile(u"Listed", u"Light");
    LONG n = 0;
    ASSERT_EQ(all->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1) << "a profile made while the list is held joins it";
    ASSERT_EQ(active->Add(listed.get()), S_OK);

    // Setting its Project to nothing takes it out of both.
    ASSERT_EQ(listed->put_Project(static_cast<IDispatch*>(dispatch_sink.get())), S_OK);
    log.clear();
    ASSERT_EQ(listed->put_Project(nullptr), S_OK);
    EXPECT_EQ(all->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(count_of(active.get()), 0);
    EXPECT_EQ(log, (event_log{"v:OnProfileChange(Light,nothing)", "d:1(DISPATCH:nothing,BSTR:Light)"}));

    // An active profile the list does not hold: E_FAIL, and deactivated all the same.
    auto unlisted = platform::make<vstest::CEventfulProfile>(u"Unlisted", u"Dark");
    ASSERT_EQ(active->Add(unlisted.get()), S_OK);
    log.clear();
    EXPECT_EQ(all->Remove(unlisted.get()), E_FAIL);
    EXPECT_EQ(count_of(active.get()), 0);
    EXPECT_EQ(log, (event_log{"v:OnProfileChange(Dark,nothing)", "d:1(DISPATCH:nothing,BSTR:Dark)"}));
}

}  // namespace
