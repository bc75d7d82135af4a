// The active profiles in their stored forms, against the simulated host: a restored set enters
// through Add, so each restored profile is applied and raises Add's three events once, in Add's
// order, with one active profile per category; with AutoApply off nothing is restored; the
// record is the version alone and the dirty state is the set's own flag.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storage.h"
#include "platform/stream.h"
#include "recorder/host.h"
#include "support/active_fixture.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using vstest::event_log;

[[maybe_unused]] ::testing::Environment* const g_host = ::testing::AddGlobalTestEnvironment(new vstest::InProcessHost);
[[maybe_unused]] ::testing::Environment* const g_classes =
    ::testing::AddGlobalTestEnvironment(new vstest::ActiveClasses);

template <class I>
com_ptr<I> create(REFCLSID clsid) {
    com_ptr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), p.put_void()), S_OK);
    return p;
}

template <class I, class T>
com_ptr<I> as(const com_ptr<T>& p) {
    auto q = p.template try_as<I>();
    EXPECT_TRUE(q);
    return q;
}

// A profile of `category` whose one setting, bound to `path`, holds `value`.
com_ptr<IAcquireProfile> new_profile(const char16_t* name, const char16_t* category, const char16_t* path, LONG value) {
    auto p = create<IAcquireProfile>(CLSID_AcquireProfile);
    unique_bstr n(SysAllocString(name)), c(SysAllocString(category)), sp(SysAllocString(path));
    EXPECT_EQ(p->put_Name(n.get()), S_OK);
    EXPECT_EQ(p->put_Category(c.get()), S_OK);
    com_ptr<IAcquireSetting> s;
    EXPECT_EQ(p->AddNew(n.get(), sp.get(), s.put()), S_OK);
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    EXPECT_EQ(s->put_Value(v), S_OK);
    return p;
}

// A storage holding `profiles` in the collections' stored layout (the same for a list and the
// active profiles), written through a profile list.
com_ptr<IStorage> stored_profiles(std::initializer_list<com_ptr<IAcquireProfile>> profiles) {
    auto list = create<IAcquireProfiles>(CLSID_AcquireProfiles);
    for (const auto& p : profiles) EXPECT_EQ(list->Add(p.get()), S_OK);
    com_ptr<IStorage> storage;
    EXPECT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    EXPECT_EQ(as<IPersistStorage>(list)->Save(storage.get(), TRUE), S_OK);
    return storage;
}

double host_number(const char16_t* path) {
    platform::unique_variant v, d;
    EXPECT_EQ(vsrec::hardware_get(path, &v), S_OK);
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_R8), S_OK);
    return d.dblVal;
}

LONG count_of(IAcquireActiveProfiles* a) {
    LONG n = -1;
    EXPECT_EQ(a->get_Count(&n), S_OK);
    return n;
}

// Add's three events for one profile, to the vtable sink and then the dispatch sink each.
event_log add_events(const std::string& category, const std::string& name) {
    const std::string v = "(" + category + "," + name + ")", d = "(DISPATCH:" + name + ",BSTR:" + category + ")";
    return {"v:BeforeProfileApply" + v, "d:3" + d, "v:AfterProfileApply" + v, "d:4" + d,
            "v:OnProfileChange" + v,    "d:1" + d};
}

class ActivePersistence : public vstest::ActiveEventsFixture {
protected:
    // The active profile at `position`, by name.
    std::u16string name_at(LONG position) {
        VARIANT index{};
        index.vt = VT_I4;
        index.lVal = position;
        com_ptr<IAcquireProfile> p;
        EXPECT_EQ(active->get_Item(index, p.put()), S_OK);
        unique_bstr name;
        if (p) {
            EXPECT_EQ(p->get_Name(name.put()), S_OK);
        }
        return std::u16string(name.view());
    }
};

TEST_F(ActivePersistence, RestoredSetRaisesAddsEventsOncePerProfileInAddsOrder) {
    auto_apply();
    {
        auto day = new_profile(u"Day", u"Light", u"Stage.X", 21);
        auto park = new_profile(u"Park", u"Stage", u"Stage.Y", 22);
        ASSERT_EQ(active->Add(day.get()), S_OK);
        ASSERT_EQ(active->Add(park.get()), S_OK);
    }
    com_ptr<IStorage> storage;
    ASSERT_EQ(platform::create_memory_storage(storage.put()), S_OK);
    ASSERT_EQ(as<IPersistStorage>(active)->Save(storage.get(), TRUE), S_OK);
    EXPECT_EQ(as<IPersistStorage>(active)->IsDirty(), S_FALSE);

    // A fresh active set (the last reference went), the host changed meanwhile.
    disconnect();
    vsrec::reset_instrument();
    connect();
    auto_apply();
    ASSERT_EQ(host_number(u"Stage.X"), 0);
    log.clear();

    ASSERT_EQ(as<IPersistStorage>(active)->Load(storage.get()), S_OK);
    event_log expected = add_events("Light", "Day");
    for (auto& line : add_events("Stage", "Park")) expected.push_back(line);
    EXPECT_EQ(log, expected);
    ASSERT_EQ(count_of(active.get()), 2);
    EXPECT_EQ(name_at(1), u"Day");
    EXPECT_EQ(name_at(2), u"Park");
    EXPECT_EQ(host_number(u"Stage.X"), 21);
    EXPECT_EQ(host_number(u"Stage.Y"), 22);
    EXPECT_EQ(as<IPersistStorage>(active)->IsDirty(), S_FALSE);

    // Restored profiles are tracked like any other.
    log.clear();
    std::u16string error;
    ASSERT_EQ(vsrec::hardware_set(u"Stage.Y", 5, &error), S_OK);
    EXPECT_EQ(log,
              (event_log{"v:OnProfileValueChange(Stage,Park,Park)", "d:2(DISPATCH:Park,DISPATCH:Park,BSTR:Stage)"}));
}

// A stored set that holds two profiles of one category (categories match without regard to
// case) keeps the later one: one active profile per category, the earlier one replaced without
// an event of its own beyond those of its own Add.
TEST_F(ActivePersistence, RestoredSetKeepsOneProfilePerCategory) {
    auto_apply();
    auto storage =
        stored_profiles({new_profile(u"Day", u"Light", u"Stage.X", 1), new_profile(u"Dusk", u"LIGHT", u"Stage.X", 2),
                         new_profile(u"Park", u"Stage", u"Stage.Y", 3)});
    log.clear();
    ASSERT_EQ(as<IPersistStorage>(active)->Load(storage.get()), S_OK);
    event_log expected = add_events("Light", "Day");
    for (const auto& [category, name] : {std::pair{"LIGHT", "Dusk"}, {"Stage", "Park"}})
        for (auto& line : add_events(category, name)) expected.push_back(line);
    EXPECT_EQ(log, expected);
    ASSERT_EQ(count_of(active.get()), 2);
    EXPECT_EQ(name_at(1), u"Dusk");
    EXPECT_EQ(name_at(2), u"Park");
    EXPECT_EQ(host_number(u"Stage.X"), 2);
}

TEST_F(ActivePersistence, WithAutoApplyOffNothingIsRestored) {
    auto storage = stored_profiles({new_profile(u"Day", u"Light", u"Stage.X", 31)});
    log.clear();
    // Each stored profile is made and loaded, then let go (the live-object count shows it).
    EXPECT_EQ(as<IPersistStorage>(active)->Load(storage.get()), S_OK);
    EXPECT_EQ(count_of(active.get()), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_NE(host_number(u"Stage.X"), 31);
}

TEST_F(ActivePersistence, RecordIsTheVersionAloneAndOnlyTheSetsOwnChangesMakeItDirty) {
    auto_apply();
    auto day = new_profile(u"Day", u"Light", u"Stage.X", 41);
    EXPECT_EQ(as<IPersistStreamInit>(active)->IsDirty(), S_OK);  // a new set counts as changed
    CLSID clsid{};
    EXPECT_EQ(as<IPersist>(active)->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AcquireActiveProfiles);
    EXPECT_FALSE(active.try_as<IPersistPropertyBag>());
    ASSERT_EQ(active->Add(day.get()), S_OK);

    com_ptr<IStream> stream;
    ASSERT_EQ(platform::create_memory_stream(stream.put()), S_OK);
    ASSERT_EQ(as<IPersistStreamInit>(active)->Save(stream.get(), TRUE), S_OK);
    std::span<const BYTE> bytes;
    ASSERT_EQ(platform::memory_stream_bytes(stream.get(), &bytes), S_OK);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end()), (std::vector<BYTE>{0x00, 0x03, 0x00, 0x00}));
    // The active profile is unsaved and so dirty itself; the set is not.
    EXPECT_EQ(as<IPersistStorage>(day)->IsDirty(), S_OK);
    EXPECT_EQ(as<IPersistStorage>(active)->IsDirty(), S_FALSE);
    ASSERT_EQ(active->Remove(day.get()), S_OK);
    EXPECT_EQ(as<IPersistStorage>(active)->IsDirty(), S_OK);
}

}  // namespace
