// The profile list through its interfaces and through IDispatch by name: lookups by name and
// category, IsModified with its S_FALSE answer, the project handed to the profiles and taken
// back, whole-list operations that go on past a failing profile, and no references left behind.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "profiles/acquire_profile.h"
#include "profiles/profile_list.h"
#include "support/profile_classes.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// These register the simulated host and the profile classes for every test in this file.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_classes =
    ::testing::AddGlobalTestEnvironment(new vstest::ProfileClasses);

using vstest::bstr_arg;
using vstest::text;

// Checks the last raised error against `message`, with the list's class id and its ProgID as the
// source.
void expect_list_error(const char16_t* message) {
    vstest::expect_raised(message, CLSID_AcquireProfiles, u"Vostra.Korrin.Acquire.Profiles.1");
}

class ProfileListTest : public vstest::ProfileFixture {
protected:
    // Lists are made through CoCreateInstance, so each goes through the registered class.
    static com_ptr<IAcquireProfiles> new_list() {
        com_ptr<IAcquireProfiles> l;
        EXPECT_EQ(
            CoCreateInstance(CLSID_AcquireProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireProfiles>(), l.put_void()),
            S_OK);
        return l;
    }
    // The category defaults to the empty string. vstest::new_profile is called directly when the
    // name itself must be null.
    static com_ptr<IAcquireProfile> new_profile(const char16_t* name, const char16_t* category = u"") {
        return vstest::new_profile(name, category);
    }
    // Null when the profile holds no project.
    static com_ptr<IDispatch> project_of(IAcquireProfile* p) {
        com_ptr<IDispatch> project;
        EXPECT_EQ(p->get_Project(project.put()), S_OK);
        return project;
    }
    // IsModified's result and answer.
    static std::pair<HRESULT, VARIANT_BOOL> modified(IAcquireProfiles* l) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer the call leaves
        // unwritten shows in the pair.
        VARIANT_BOOL b = 7;
        const HRESULT hr = l->get_IsModified(&b);
        return {hr, b};
    }
    static void save_state(IAcquireProfiles* l, std::initializer_list<IAcquireProfile*> profiles) {
        // The casts reach the implementation classes and hold only for objects those classes
        // created. This clears the list's flag and each given profile's flag, so IsModified starts
        // from "nothing changed".
        static_cast<CAcquireSettingsList*>(l)->set_changed(false);
        for (auto* p : profiles) static_cast<CAcquireSettings*>(p)->set_changed(false);
    }

    // An object to stand for a project.
    com_ptr<vstest::CTestSetting> project_object = platform::make<vstest::CTestSetting>(u"project", u"");
    // A raw IDispatch view of project_object, which keeps it alive for the fixture's lifetime.
    IDispatch* project = static_cast<IDispatch*>(project_object.get());
};

TEST_F(ProfileListTest, ANewListItsNameAndInterfaces) {
    auto l = new_list();
    ASSERT_TRUE(l);
    unique_bstr name;
    ASSERT_EQ(l->get_Name(name.put()), S_OK);
    // The name is fixed: it reads the same before and after an Add.
    EXPECT_EQ(name.view(), u"AcquireProfiles");
    auto p = new_profile(u"other");
    ASSERT_EQ(l->Add(p.get()), S_OK);
    ASSERT_EQ(l->get_Name(name.put()), S_OK);
    EXPECT_EQ(name.view(), u"AcquireProfiles") << "whatever the list holds";
    EXPECT_EQ(l->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(l->get_Project(nullptr), E_POINTER);
    EXPECT_EQ(l->Add(nullptr), E_POINTER);
    // Adding a profile the list already holds fails and raises the already-present error.
    EXPECT_EQ(l->Add(p.get()), E_FAIL);
    expect_list_error(acquiremode::msg_item_already_present);

    // Error info is declared for IAcquireProfiles, and S_FALSE is expected for IDispatch.
    auto support = l.try_as<ISupportErrorInfo>();
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IAcquireProfiles>()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    com_ptr<IConnectionPoint> point;
    // Neither event interface has a connection point on the list. Both lookups are expected to
    // answer CONNECT_E_NOCONNECTION.
    for (const IID& iid : {DIID__IAcquireProfilesEvents, IID_IAcquireProfileEvents})
        EXPECT_EQ(l.try_as<IConnectionPointContainer>()->FindConnectionPoint(iid, point.put()), CONNECT_E_NOCONNECTION);
}

TEST_F(ProfileListTest, IsModifiedAnswersSFalseWhenNothingChanged) {
    auto l = new_list();
    auto a = new_profile(u"a"), b = new_profile(u"b");
    // A new list counts as modified.
    EXPECT_EQ(modified(l.get()), (std::pair<HRESULT, VARIANT_BOOL>{S_OK, VARIANT_TRUE})) << "a new list";
    ASSERT_EQ(l->Add(a.get()), S_OK);
    ASSERT_EQ(l->Add(b.get()), S_OK);

    save_state(l.get(), {a.get(), b.get()});
    // With nothing changed, the answer is S_FALSE and VARIANT_FALSE is written out.
    EXPECT_EQ(modified(l.get()), (std::pair<HRESULT, VARIANT_BOOL>{S_FALSE, VARIANT_FALSE}));
    // A null out pointer still gives S_FALSE when nothing changed, not E_POINTER.
    EXPECT_EQ(l->get_IsModified(nullptr), S_FALSE);
    EXPECT_EQ(static_cast<CAcquireSettingsList*>(l.get())->IsDirty(), S_FALSE);

    ASSERT_EQ(b->put_Name(text(u"B").get()), S_OK);  // the second profile changes
    EXPECT_EQ(modified(l.get()), (std::pair<HRESULT, VARIANT_BOOL>{S_OK, VARIANT_TRUE}));

    save_state(l.get(), {a.get(), b.get()});
    auto c = new_profile(u"c");
    ASSERT_EQ(l->Add(c.get()), S_OK);
    // c's own flag is cleared, so only the Add itself can make the list modified.
    static_cast<CAcquireSettings*>(c.get())->set_changed(false);
    EXPECT_EQ(modified(l.get()), (std::pair<HRESULT, VARIANT_BOOL>{S_OK, VARIANT_TRUE})) << "right after Add";
    EXPECT_EQ(static_cast<CAcquireSettingsList*>(l.get())->IsDirty(), S_OK);

    save_state(l.get(), {a.get(), b.get(), c.get()});
    auto absent = new_profile(u"absent");
    // Removing a profile the list does not hold fails with E_FAIL and the no-such-item error.
    EXPECT_EQ(l->Remove(absent.get()), E_FAIL);
    expect_list_error(acquiremode::msg_no_such_item);
    EXPECT_EQ(modified(l.get()), (std::pair<HRESULT, VARIANT_BOOL>{S_OK, VARIANT_TRUE})) << "set by the failed Remove";
}

TEST_F(ProfileListTest, FindByNameFindCategoryAndItem) {
    auto l = new_list();
    auto abc = new_profile(u"ABC", u"x"), second = new_profile(u"second", u"y"), third = new_profile(u"third", u"X");
    // A profile with a null name, for the row that looks up a null key.
    auto nameless = vstest::new_profile(nullptr, u"z");
    for (auto* p : {abc.get(), second.get(), third.get(), nameless.get()}) ASSERT_EQ(l->Add(p), S_OK);

    struct row {
        const char* label;
        // A member-function pointer, so one loop can drive both Find and FindCategory.
        HRESULT (IAcquireProfiles::*find)(BSTR, IAcquireProfile**) noexcept;
        const char16_t* key;
        IAcquireProfile* expected;  // null: not found
    } rows[] = {
        {"name in another case", &IAcquireProfiles::Find, u"abc", abc.get()},
        {"a category is no name", &IAcquireProfiles::Find, u"y", nullptr},
        {"a null name finds the profile without one", &IAcquireProfiles::Find, nullptr, nameless.get()},
        {"an empty name is no null name", &IAcquireProfiles::Find, u"", nullptr},
        {"first of its category, in any case", &IAcquireProfiles::FindCategory, u"X", abc.get()},
        {"category", &IAcquireProfiles::FindCategory, u"Y", second.get()},
        {"a name is no category", &IAcquireProfiles::FindCategory, u"second", nullptr},
    };
    // Matching ignores case, and the first match in Add order wins. That is why "X" finds abc
    // (category "x") before third (category "X").
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        com_ptr<IAcquireProfile> found;
        const HRESULT hr = (l.get()->*r.find)(text(r.key).get(), found.put());
        EXPECT_EQ(found.get(), r.expected);
        if (r.expected) {
            EXPECT_EQ(hr, S_OK);
        } else {
            // On a miss the out pointer stays null and the lower-case message variant is raised.
            EXPECT_EQ(hr, E_FAIL);
            expect_list_error(acquiremode::msg_no_such_item_lower);
        }
    }

    auto d = l.try_as<IDispatch>();
    // Through IDispatch, the key "2" picks the item at position 2 (second). "THIRD" picks by name,
    // ignoring case. "fourth" matches nothing.
    unique_bstr two(SysAllocString(u"2")), name(SysAllocString(u"THIRD")), neither(SysAllocString(u"fourth"));
    struct item_row {
        BSTR key;
        IAcquireProfile* expected;
    } items[] = {{two.get(), second.get()}, {name.get(), third.get()}, {neither.get(), nullptr}};
    for (const auto& r : items) {
        SCOPED_TRACE(platform::utf16_to_utf8(platform::bstr_view(r.key)));
        unique_variant got;
        platform::unique_excepinfo excep;
        const HRESULT hr =
            vstest::call_by_name(d.get(), u"Item", DISPATCH_PROPERTYGET, {bstr_arg(r.key)}, &got, &excep);
        if (r.expected) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(got.pdispVal, static_cast<IDispatch*>(r.expected));
        } else {
            // A failure late-bound comes back as DISP_E_EXCEPTION. The EXCEPINFO carries
            // msg_no_such_item, not the lower-case variant that Find raises.
            EXPECT_EQ(hr, DISP_E_EXCEPTION);
            EXPECT_EQ(platform::bstr_view(excep.bstrDescription), acquiremode::msg_no_such_item);
            EXPECT_EQ(platform::bstr_view(excep.bstrSource), u"Vostra.Korrin.Acquire.Profiles.1");
        }
    }
    unique_variant by_find;
    // Find by name also works late-bound and gives back the same object.
    ASSERT_EQ(vstest::call_by_name(d.get(), u"Find", DISPATCH_METHOD, {bstr_arg(name.get())}, &by_find), S_OK);
    EXPECT_EQ(by_find.pdispVal, static_cast<IDispatch*>(third.get()));
}

TEST_F(ProfileListTest, AListWithAProjectHandsItOverAndTakesItBack) {
    // An all-profiles object is served. The test expects a profile that leaves the list to leave
    // it too, and Clear to empty it.
    vstest::AllProfilesServed served;
    auto all = served.instance();
    auto l = new_list();
    auto kept = new_profile(u"kept"), leaving = new_profile(u"leaving"), late = new_profile(u"late");
    ASSERT_EQ(l->Add(kept.get()), S_OK);
    ASSERT_EQ(l->Add(leaving.get()), S_OK);

    // Putting the project on the list hands it to every profile the list already holds.
    ASSERT_EQ(l->put_Project(project), S_OK);
    com_ptr<IDispatch> held;
    ASSERT_EQ(l->get_Project(held.put()), S_OK);
    EXPECT_EQ(held.get(), project);
    // Drops the extra reference that get_Project gave.
    held.reset();
    EXPECT_EQ(project_of(kept.get()).get(), project) << "handed to every profile";
    EXPECT_EQ(project_of(leaving.get()).get(), project);
    ASSERT_EQ(l->Add(late.get()), S_OK);
    EXPECT_EQ(project_of(late.get()).get(), project) << "and to a profile that joins";

    ASSERT_EQ(l->Remove(leaving.get()), S_OK);
    // With a project on the list, Remove takes the project away from the profile that leaves.
    EXPECT_FALSE(project_of(leaving.get())) << "a profile that leaves loses the project";
    com_ptr<IAcquireProfile> found;
    EXPECT_EQ(all->Find(text(u"leaving").get(), found.put()), E_FAIL) << "and leaves the all-profiles object";
    (void)SetErrorInfo(0, nullptr);

    // The project is put to every profile again, also when it is the same one.
    ASSERT_EQ(kept->put_Project(nullptr), S_OK);
    // The profile's project was cleared by hand first, so this proves putting the same project
    // again reaches every profile once more.
    ASSERT_EQ(l->put_Project(project), S_OK);
    EXPECT_EQ(project_of(kept.get()).get(), project);

    // The flag is cleared first, so the IsDirty check below shows that Clear itself does not set
    // it.
    static_cast<CAcquireSettingsList*>(l.get())->set_changed(false);
    // Clear empties the list, takes the project from each profile it held, and empties the
    // all-profiles object.
    ASSERT_EQ(l->Clear(), S_OK);
    LONG n = -1;
    ASSERT_EQ(l->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(project_of(kept.get()));
    EXPECT_FALSE(project_of(late.get()));
    EXPECT_EQ(static_cast<CAcquireSettingsList*>(l.get())->IsDirty(), S_FALSE) << "Clear leaves the changed flag";
    ASSERT_EQ(all->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    // Drops the list's project before the test ends.
    ASSERT_EQ(l->put_Project(nullptr), S_OK);
}

TEST_F(ProfileListTest, AListWithoutAProjectLeavesTheProfilesProjectsAlone) {
    auto l = new_list();
    auto p = new_profile(u"p");
    // The profile's own project, set before the list, which has none, takes it in.
    ASSERT_EQ(p->put_Project(project), S_OK);
    ASSERT_EQ(l->Add(p.get()), S_OK);
    EXPECT_EQ(project_of(p.get()).get(), project);
    // A list without a project leaves each profile's project as it is, on Add, Remove and Clear
    // alike.
    ASSERT_EQ(l->Remove(p.get()), S_OK);
    EXPECT_EQ(project_of(p.get()).get(), project);

    ASSERT_EQ(l->Add(p.get()), S_OK);
    save_state(l.get(), {p.get()});
    ASSERT_EQ(l->Clear(), S_OK);
    EXPECT_EQ(project_of(p.get()).get(), project);
    VARIANT_BOOL answer = 7;
    // The flags were cleared just before, and Clear does not set them again.
    EXPECT_EQ(l->get_IsModified(&answer), S_FALSE) << "Clear leaves IsModified as it was";
    EXPECT_EQ(answer, VARIANT_FALSE);
    // Clears the profile's project before the test ends.
    ASSERT_EQ(p->put_Project(nullptr), S_OK);
}

TEST_F(ProfileListTest, ApplyGoesOnPastAFailingFirstProfile) {
    auto l = new_list();
    auto failing = new_profile(u"failing"), working = new_profile(u"working");
    com_ptr<IAcquireSetting> broken, gain;
    // The path "Faults.Fails" gives a setting whose apply fails. The lone failing->Apply confirms
    // that before the list is built.
    ASSERT_EQ(failing->AddNew(text(u"broken").get(), text(u"Faults.Fails").get(), broken.put()), S_OK);
    ASSERT_EQ(working->AddNew(text(u"gain").get(), text(u"Camera.Gain").get(), gain.put()), S_OK);
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 61;
    ASSERT_EQ(gain->put_Value(v), S_OK);
    ASSERT_EQ(broken->put_Value(v), S_OK);
    ASSERT_EQ(failing->Apply(), E_FAIL);
    ASSERT_EQ(l->Add(failing.get()), S_OK);
    ASSERT_EQ(l->Add(working.get()), S_OK);

    // The failing profile comes first, yet the list answers S_OK. The host's Camera.Gain then
    // shows that the second profile was applied.
    EXPECT_EQ(l->Apply(), S_OK);
    // The host's root object, used to read back what Apply wrote.
    auto root = vstest::new_host_root();
    unique_variant held;
    ASSERT_EQ(vstest::get_property(vstest::host_object(root.get(), u"Camera").get(), u"Gain", &held), S_OK);
    EXPECT_EQ(held.lVal, 61) << "the second profile was applied";
    // After Retrieve and Rebind, the working setting still holds 61, the value now on the host.
    EXPECT_EQ(l->Retrieve(), S_OK);
    EXPECT_EQ(l->Rebind(), S_OK);
    unique_variant retrieved;
    ASSERT_EQ(gain->get_Value(&retrieved), S_OK);
    EXPECT_EQ(retrieved.lVal, 61);
}

}  // namespace
