// The all-profiles singleton: one entry per profile object, lookups by name and category,
// its messages as rich errors, removal, and its life as a singleton.
#include <string>

#include <gtest/gtest.h>

#include "active/acquire_all_profiles.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "support/eventful_profile.h"
#include "support/simulated_host.h"

namespace {

using platform::com_ptr;
using vstest::CEventfulProfile;

// Written as the class's ProgID in the simulated registry; error_text expects every error object
// the class raises to name it as its source.
constexpr const char16_t* k_progid = u"Vostra.Korrin.Acquire.Profiles.All.1";

// Global environment that registers the class for the whole run: first the ProgID entry, then the
// class object, whose cookie TearDown passes back to CoRevokeClassObject.
class AllProfilesClass : public ::testing::Environment {
public:
    void SetUp() override {
        vstest::set_registry_default(u"CLSID\\" + platform::to_u16string(CLSID_AcquireAllProfiles) + u"\\ProgID",
                                     k_progid);
        ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireAllProfiles, &cookie), S_OK);
    }
    void TearDown() override { (void)CoRevokeClassObject(cookie); }
    DWORD cookie = 0;
};
// GoogleTest sets environments up in the order they are added and tears them down in reverse, so
// the simulated host registry exists before AllProfilesClass writes to it and still exists when
// the class object is revoked.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_class = ::testing::AddGlobalTestEnvironment(new AllProfilesClass);

// For this singleton class, each call returns the same object while any reference to it is held.
com_ptr<IAcquireAllProfiles> all_profiles() {
    com_ptr<IAcquireAllProfiles> all;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireAllProfiles, nullptr, CLSCTX_ALL, IID_IAcquireAllProfiles, all.put_void()),
              S_OK);
    return all;
}

// The thread's error description after a failure, or "(none)"; checks source and GUID on the way.
std::u16string error_text() {
    com_ptr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so each call consumes the
    // error of the last failure; S_FALSE means none was set.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"(none)";
    platform::unique_bstr text, source;
    GUID guid{};
    (void)info->GetDescription(text.put());
    (void)info->GetSource(source.put());
    (void)info->GetGUID(&guid);
    EXPECT_EQ(source.view(), k_progid);
    EXPECT_EQ(guid, CLSID_AcquireAllProfiles);
    return std::u16string(text.view());
}

LONG count_of(IAcquireAllProfiles* all) {
    // Starts at -1 so a get_Count that fails without writing is not taken for an empty list.
    LONG n = -1;
    EXPECT_EQ(all->get_Count(&n), S_OK);
    return n;
}

// Each test gets the singleton holding three profiles; Dusk's category "LIGHT" matches Day's
// "Light" only when case is ignored.
class AllProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        all = all_profiles();
        day = platform::make<CEventfulProfile>(u"Day", u"Light");
        night = platform::make<CEventfulProfile>(u"Night", u"Dark");
        dusk = platform::make<CEventfulProfile>(u"Dusk", u"LIGHT");
        for (auto* p : {day.get(), night.get(), dusk.get()}) ASSERT_EQ(all->Add(p), S_OK);
        (void)SetErrorInfo(0, nullptr);
    }
    vstest::LiveObjectScope live_objects;  // first member: checked after everything else is gone
    com_ptr<IAcquireAllProfiles> all;
    com_ptr<CEventfulProfile> day, night, dusk;
};

TEST_F(AllProfiles, ListsEachProfileObjectOnce) {
    // The same object a second time is refused with E_FAIL and a message, and the list stays at
    // three.
    EXPECT_EQ(all->Add(day.get()), E_FAIL);
    EXPECT_EQ(error_text(), u"An item with this name is already present");
    EXPECT_EQ(count_of(all.get()), 3);

    // A different object with an equal name and category is accepted, so duplicates are judged by
    // object, not by name.
    auto twin = platform::make<CEventfulProfile>(u"Day", u"Light");
    EXPECT_EQ(all->Add(twin.get()), S_OK) << "names need not be unique";
    // A null profile gets E_POINTER and raises no error object; the duplicate's error was already
    // consumed above.
    EXPECT_EQ(all->Add(nullptr), E_POINTER);
    EXPECT_EQ(error_text(), u"(none)");
    EXPECT_EQ(count_of(all.get()), 4);

    // Once taken out, the same object may come back.
    ASSERT_EQ(all->Remove(day.get()), S_OK);
    EXPECT_EQ(all->Add(day.get()), S_OK);
}

TEST_F(AllProfiles, ItemAndLookupsFindOrSayWhyNot) {
    auto i4 = [](LONG n) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    };
    platform::unique_variant by_name, by_number, nonsense;
    // The unique_variants own the three BSTRs; the Case rows hold plain copies of these VARIANTs
    // and only borrow the strings.
    by_name.vt = by_number.vt = nonsense.vt = VT_BSTR;
    by_name.bstrVal = SysAllocString(u"nIGHT");
    // No profile is named "2", so the string is read as position 2, which is Night in the order
    // Day, Night, Dusk.
    by_number.bstrVal = SysAllocString(u"2");
    nonsense.bstrVal = SysAllocString(u"Noon");

    struct Case {
        const char* what;
        VARIANT index;
        IAcquireProfile* expected;  // null: "No such item present"
    };
    const Case cases[] = {
        {"name without regard to case", by_name, night.get()},
        {"a number in a string", by_number, night.get()},
        {"position 3", i4(3), dusk.get()},
        {"position 0", i4(0), nullptr},
        {"past the end", i4(4), nullptr},
        {"neither a name nor a number", nonsense, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com_ptr<IAcquireProfile> p;
        if (c.expected) {
            EXPECT_EQ(all->get_Item(c.index, p.put()), S_OK);
            EXPECT_EQ(p.get(), c.expected);
        } else {
            EXPECT_EQ(all->get_Item(c.index, p.put()), E_FAIL);
            EXPECT_EQ(error_text(), u"No such item present");
        }
    }
    // Without an out pointer, Item still fails with E_FAIL and the same message rather than
    // E_POINTER.
    EXPECT_EQ(all->get_Item(i4(1), nullptr), E_FAIL);
    EXPECT_EQ(error_text(), u"No such item present");

    platform::unique_bstr noon(SysAllocString(u"Noon")), light(SysAllocString(u"light"));
    com_ptr<IAcquireProfile> p;
    EXPECT_EQ(all->Find(noon.get(), p.put()), E_FAIL);
    // Find's message differs from Item's by its lowercase first letter, and the comparison is
    // exact.
    EXPECT_EQ(error_text(), u"no such item present");
    EXPECT_EQ(all->FindCategory(noon.get(), p.put()), E_FAIL);
    EXPECT_EQ(error_text(), u"no such item present");
    // "light" matches Day and Dusk alike when case is ignored; Day wins because it was added
    // first.
    EXPECT_EQ(all->FindCategory(light.get(), p.put()), S_OK);
    EXPECT_EQ(p.get(), day.get()) << "the first listed of that category";
    EXPECT_EQ(all->FindCategory(light.get(), nullptr), S_OK);
}

TEST_F(AllProfiles, RemoveTakesOutListedProfilesAndRebindReachesEveryProfile) {
    const ULONG held = day->refs();
    EXPECT_EQ(all->Remove(day.get()), S_OK);
    // Remove drops exactly the one reference the list held.
    EXPECT_EQ(day->refs(), held - 1);
    // A second Remove of the same object, and Remove of null, fail with E_FAIL but raise no error
    // object.
    EXPECT_EQ(all->Remove(day.get()), E_FAIL);
    EXPECT_EQ(error_text(), u"(none)");
    EXPECT_EQ(all->Remove(nullptr), E_FAIL);
    EXPECT_EQ(count_of(all.get()), 2);

    // Rebind reaches each listed profile once; Day, already removed, is not called.
    EXPECT_EQ(all->Rebind(), S_OK);
    EXPECT_EQ(day->rebinds, 0);
    EXPECT_EQ(night->rebinds, 1);
    EXPECT_EQ(dusk->rebinds, 1);
}

TEST_F(AllProfiles, IsASingletonThatStartsEmptyAfterItsLastRelease) {
    EXPECT_EQ(all_profiles().get(), all.get());
    const ULONG held = day->refs();
    // The fixture held the only reference, so the list ends and releases its profiles; the next
    // creation makes a new, empty one.
    all = nullptr;
    EXPECT_EQ(day->refs(), held - 1) << "the ended list released its profiles";
    all = all_profiles();
    EXPECT_EQ(count_of(all.get()), 0);

    vstest::CountingUnknown outer;
    // out starts non-null so the check below shows that the refused creation clears it.
    void* out = &outer;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireAllProfiles, &outer, CLSCTX_ALL, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AllProfiles, AnswersErrorSupportAndOffersNoConnectionPoint) {
    auto support = all.try_as<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAcquireAllProfiles), S_OK);
    // Rich errors are reported only for IAcquireAllProfiles, even though the object does answer
    // IDispatch.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_TRUE(all.try_as<IDispatch>());

    auto container = all.try_as<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    // The object is a connection point container but offers a point for none of these three
    // interfaces, and leaves the out pointer null.
    for (const IID& iid :
         {DIID__IAcquireAllProfilesEvents, IID_IAcquireActiveProfilesEvents, IID_IPropertyNotifySink}) {
        com_ptr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(iid, point.put()), CONNECT_E_NOCONNECTION);
        EXPECT_FALSE(point);
    }
}

}  // namespace
