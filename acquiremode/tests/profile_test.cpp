// The profile through its interfaces and through IDispatch by name, against the simulated host:
// finding settings (names before paths, null names apart from empty ones), Add and Remove with
// their events and the changed flag, AddNew, Apply with a failing setting, copies and their
// event order, the default mark per category and the all-profiles object, the messages, and
// no references left behind.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "module/class_table.h"
#include "profiles/acquire_profile.h"
#include "settings/acquire_setting.h"
#include "settings/indexed_acquire_setting.h"
#include "support/eventful_profile.h"
#include "support/profile_classes.h"
#include "support/test_sinks.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// Registers the simulated host registry as a gtest global environment; gtest owns the object it is
// given, and the variable exists only so the registration runs during static initialization,
// before the tests start.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
// Registered after the host registry, and gtest sets environments up in the order they were added,
// so the profile classes are set up with the host already in place; the tests below reach the
// registration cookies of these classes through ProfileClasses::cookies.
[[maybe_unused]] ::testing::Environment* const g_classes =
    ::testing::AddGlobalTestEnvironment(new vstest::ProfileClasses);

using vstest::bstr_arg;
using vstest::i4;
using vstest::r8;
using vstest::take_error;
using vstest::text;

// gtest messages and SCOPED_TRACE take narrow strings, so UTF-16 labels and keys are converted
// before being printed.
std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// Used after a call that should fail with a message: hands the expected text, the profile's class
// and its ProgID to expect_raised, so the message must come from the profile class under that
// identity.
void expect_profile_error(const char16_t* message) {
    vstest::expect_raised(message, CLSID_AcquireProfile, u"Vostra.Korrin.Acquire.Profile.1");
}

// The helpers wrap each getter in an EXPECT on its HRESULT, so a test body can use the returned
// value directly and still sees a failing call reported.
class ProfileTest : public vstest::ProfileFixture {
protected:
    // With a null name or category, the profile is made without them, which leaves them reading as
    // null.
    static com_ptr<IAcquireProfile> new_profile(const char16_t* name = nullptr, const char16_t* category = nullptr) {
        return vstest::new_profile(name, category);
    }
    static com_ptr<IAcquireSetting> new_setting(const char16_t* name, const char16_t* path = nullptr) {
        return vstest::new_setting(name, path);
    }
    // A static_cast from the interface to the implementation, valid only for profiles this module
    // made itself; it reaches the test hooks set_changed, set_loading and IsDirty.
    static CAcquireSettings* impl(IAcquireProfile* p) { return static_cast<CAcquireSettings*>(p); }
    static bool modified(IAcquireProfile* p) {
        // The seed 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that returns S_OK
        // without writing, or that writes any other non-zero value, fails the next check.
        VARIANT_BOOL b = 7;
        EXPECT_EQ(p->get_IsModified(&b), S_OK);
        EXPECT_TRUE(b == VARIANT_TRUE || b == VARIANT_FALSE);
        return b == VARIANT_TRUE;
    }
    static LONG count(IAcquireProfile* p) {
        // A getter that returned S_OK without writing would show -1 here instead of passing as an
        // empty profile.
        LONG n = -1;
        EXPECT_EQ(p->get_Count(&n), S_OK);
        return n;
    }
    // i4 wraps the position as a VT_I4 argument; positions start at 1, as item(p, 2) after two
    // adds shows.
    static com_ptr<IAcquireSetting> item(IAcquireProfile* p, LONG position) {
        com_ptr<IAcquireSetting> s;
        EXPECT_EQ(p->get_Item(i4(position), s.put()), S_OK);
        return s;
    }
    static std::u16string name_of(IAcquireSetting* s) {
        unique_bstr n;
        EXPECT_EQ(s->get_Name(n.put()), S_OK);
        return std::u16string(n.view());
    }
    // The member pointer lets one helper read either Name or Category; it must be declared
    // noexcept to match the getters' type.
    static std::u16string profile_text(IAcquireProfile* p, HRESULT (IAcquireProfile1::*get)(BSTR*) noexcept) {
        unique_bstr n;
        EXPECT_EQ((p->*get)(n.put()), S_OK);
        // A null BSTR views as empty, so without this check a null result would pass as "".
        EXPECT_TRUE(n) << "expected a string, read null";
        return std::u16string(n.view());
    }
    static bool reads_null(IAcquireProfile* p, HRESULT (IAcquireProfile1::*get)(BSTR*) noexcept) {
        // True only when the getter succeeds and hands back a null BSTR, which these tests keep
        // apart from an empty string.
        unique_bstr n(SysAllocString(u"stale"));
        EXPECT_EQ((p->*get)(n.put()), S_OK);
        return !n;
    }
    static VARIANT_BOOL is_default(IAcquireProfile* p) {
        // Seeded with 7 so the caller can tell a missing write from VARIANT_FALSE.
        VARIANT_BOOL b = 7;
        EXPECT_EQ(p->get_IsDefaultProfile(&b), S_OK);
        return b;
    }
    // Connects a sink that logs the profile's events as "sink:<event>"; the connection's cookie.
    static DWORD listen(IAcquireProfile* p, vstest::event_log& log) {
        // The log is reached through a raw pointer, so it must outlive the connection; the sink
        // stays alive after this function returns because the connection point holds its own
        // reference to it.
        auto sink = platform::make<vstest::CProfileSink>();
        sink->label = "sink";
        sink->log = &log;
        com_ptr<IConnectionPoint> point;
        EXPECT_EQ(com_ptr<IAcquireProfile>(p).try_as<IConnectionPointContainer>()->FindConnectionPoint(
                      IID_IAcquireProfileEvents, point.put()),
                  S_OK);
        DWORD cookie = 0;
        // The cookie is needed only for Unadvise; most tests drop it and leave the sink connected
        // until the profile goes away.
        EXPECT_EQ(point->Advise(static_cast<IAcquireProfileEvents*>(sink.get()), &cookie), S_OK);
        return cookie;
    }
};

TEST_F(ProfileTest, ANewProfileAndItsInterfaces) {
    auto p = new_profile();
    ASSERT_TRUE(p);
    EXPECT_TRUE(modified(p.get())) << "never saved nor loaded";
    EXPECT_EQ(count(p.get()), 0);
    EXPECT_TRUE(reads_null(p.get(), &IAcquireProfile1::get_Name)) << "a name never set is null, not empty";
    EXPECT_TRUE(reads_null(p.get(), &IAcquireProfile1::get_Category));
    // A profile that was never given a project hands back a null IDispatch with S_OK.
    com_ptr<IDispatch> project;
    EXPECT_EQ(p->get_Project(project.put()), S_OK);
    EXPECT_FALSE(project);
    EXPECT_EQ(is_default(p.get()), VARIANT_FALSE);
    // Seeded with a non-boolean value so a getter that did not write would be caught.
    VARIANT_BOOL applied = 7;
    EXPECT_EQ(p->get_IsApplied(&applied), S_OK);
    EXPECT_EQ(applied, VARIANT_FALSE);
    EXPECT_EQ(p->put_IsApplied(3), S_OK);
    EXPECT_EQ(p->get_IsApplied(&applied), S_OK);
    EXPECT_EQ(applied, VARIANT_TRUE) << "any non-zero value is true";

    // Null out pointers.
    EXPECT_EQ(p->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(p->get_Category(nullptr), E_POINTER);
    EXPECT_EQ(p->get_Project(nullptr), E_POINTER);
    EXPECT_EQ(p->get_IsDefaultProfile(nullptr), E_POINTER);
    EXPECT_EQ(p->get_IsApplied(nullptr), E_POINTER);
    // Add treats a null setting the same way the getters treat a null out pointer.
    EXPECT_EQ(p->Add(nullptr), E_POINTER);

    // Interfaces, error support and the one connection point.
    for (const IID& iid : {uuidof<IAcquireProfile1>(), uuidof<IAcquireProfile2>(), uuidof<IAcquireProfile>(),
                           IID_IDispatch, uuidof<ISupportErrorInfo>(), uuidof<IConnectionPointContainer>()}) {
        com_ptr<IUnknown> answer;
        // The IID goes into the failure message, so a failing iteration names the interface it
        // asked for.
        EXPECT_EQ(p->QueryInterface(iid, answer.put_void()), S_OK) << utf8(platform::to_u16string(iid));
    }
    auto support = p.try_as<ISupportErrorInfo>();
    // Only the full IAcquireProfile interface claims error info; a caller using IAcquireProfile1
    // gets S_FALSE and is not told to look for a message.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IAcquireProfile>()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(uuidof<IAcquireProfile1>()), S_FALSE);
    auto container = p.try_as<IConnectionPointContainer>();
    com_ptr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IAcquireProfileEvents, point.put()), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IAcquireProfileEvents);
    com_ptr<IConnectionPoint> none;
    // The profile offers one connection point only; asking for the setting event interface yields
    // CONNECT_E_NOCONNECTION.
    EXPECT_EQ(container->FindConnectionPoint(DIID__IAcquireSettingEvents, none.put()), CONNECT_E_NOCONNECTION);
}

TEST_F(ProfileTest, NamePutsDetectChangeCaseSensitivelyWhileFindIgnoresCase) {
    auto p = new_profile(u"A");
    auto setting = new_setting(u"A");
    // The setting named "A" is what Find later reaches with the lowercase key "a".
    ASSERT_EQ(p->Add(setting.get()), S_OK);

    // Each row starts from a saved profile (changed flag clear) named "A" in category "c".
    struct row {
        // Points at either put_Name or put_Category, so one table covers both properties.
        HRESULT (IAcquireProfile1::*put)(BSTR) noexcept;
        const char16_t* value;  // null: a null string
        // Whether the put must set the changed flag; comparison is exact, so "a" over "A", "C"
        // over "c" and null over either are changes.
        bool changes;
    } rows[] = {
        {&IAcquireProfile1::put_Name, u"A", false},       {&IAcquireProfile1::put_Name, u"a", true},
        {&IAcquireProfile1::put_Name, u"", true},         {&IAcquireProfile1::put_Name, nullptr, true},
        {&IAcquireProfile1::put_Category, u"c", false},   {&IAcquireProfile1::put_Category, u"C", true},
        {&IAcquireProfile1::put_Category, nullptr, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value ? utf8(r.value) : "null");
        ASSERT_EQ(p->put_Name(text(u"A").get()), S_OK);
        ASSERT_EQ(p->put_Category(text(u"c").get()), S_OK);
        // Cleared after the two restoring puts, since they may themselves set the flag: after the
        // row that put "a", putting "A" back is a change.
        impl(p.get())->set_changed(false);
        EXPECT_FALSE(modified(p.get())) << "with the flag clear, the unmodified setting decides";
        // text(nullptr) yields a null BSTR, so the null rows put a real null rather than "".
        EXPECT_EQ((p.get()->*r.put)(text(r.value).get()), S_OK);
        EXPECT_EQ(modified(p.get()), r.changes);
    }
    // An empty name after a null one is a change too, and each reads back as it was put.
    impl(p.get())->set_changed(false);
    EXPECT_EQ(p->put_Name(text(u"").get()), S_OK);
    EXPECT_TRUE(modified(p.get()));
    // profile_text fails on a null result, so this reading proves the name is "" and not null.
    EXPECT_EQ(profile_text(p.get(), &IAcquireProfile1::get_Name), u"");
    EXPECT_EQ(p->put_Name(nullptr), S_OK);
    // Putting null afterwards reads back null again, so both states survive a round trip.
    EXPECT_TRUE(reads_null(p.get(), &IAcquireProfile1::get_Name));

    com_ptr<IAcquireSetting> found;
    // Find compares setting names without case, unlike the Name puts above, so "a" reaches the
    // setting named "A"; the profile's own name takes no part.
    EXPECT_EQ(p->Find(text(u"a").get(), found.put()), S_OK);
    EXPECT_EQ(found.get(), setting.get());

    // The settings alone decide once the profile's own flag is clear.
    impl(p.get())->set_changed(false);
    EXPECT_FALSE(modified(p.get()));
    // IsDirty agrees with IsModified: S_FALSE while neither the profile's flag nor any setting
    // reports a change.
    EXPECT_EQ(impl(p.get())->IsDirty(), S_FALSE);
    VARIANT five = i4(5);
    // Changing a setting's value alone makes the profile report modified, although the profile's
    // own flag is still clear.
    ASSERT_EQ(setting->put_Value(five), S_OK);
    EXPECT_TRUE(modified(p.get()));
    EXPECT_EQ(impl(p.get())->IsDirty(), S_OK);
}

TEST_F(ProfileTest, FindAndValuePreferANameAnywhereOverAnEarlierPath) {
    auto p = new_profile();
    auto by_path = new_setting(u"first", u"x");  // an unresolvable path is kept as given
    auto by_name = new_setting(u"X");
    auto gain = new_setting(u"gain", u"Camera.Gain");
    // The order matters: by_path, whose path is "x", comes before by_name, whose name is "X".
    for (auto* s : {by_path.get(), by_name.get(), gain.get()}) ASSERT_EQ(p->Add(s), S_OK);
    // Different values let the Value checks below tell which of the two "x" settings was read or
    // written.
    VARIANT one = i4(1), two = i4(2);
    ASSERT_EQ(by_path->put_Value(one), S_OK);
    ASSERT_EQ(by_name->put_Value(two), S_OK);

    // Each key is matched against every name, ignoring case, before any path: "x" finds by_name
    // although by_path comes first with path "x"; "camera.gain" matches a whole path; "Camera"
    // matches neither a name nor a whole path; "" matches nothing.
    struct row {
        const char16_t* key;
        IAcquireSetting* expected;  // null: not found
    } rows[] = {
        {u"x", by_name.get()},    {u"FIRST", by_path.get()}, {u"camera.gain", gain.get()},
        {u"Gain", gain.get()},    {u"Camera", nullptr},      {u"", nullptr},
        {nullptr, by_name.get()},  // no name is null, so the first path never put is
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key ? utf8(r.key) : "null");
        com_ptr<IAcquireSetting> found;
        // text(r.key) passes a null BSTR for the null row, which must reach a setting whose path
        // was never put, not fail.
        const HRESULT hr = p->Find(text(r.key).get(), found.put());
        if (r.expected) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(found.get(), r.expected);
            // A successful Find leaves no error info behind for the next check to pick up.
            EXPECT_FALSE(take_error());
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_FALSE(found);
            expect_profile_error(acquiremode::msg_no_such_item);
        }
    }
    // Unlike the getters, Find accepts a null out pointer: the lookup still runs and reports
    // whether the setting exists.
    EXPECT_EQ(p->Find(text(u"gain").get(), nullptr), S_OK) << "found without handing it out";

    unique_variant v;
    // get_Value by key resolves "x" the same way Find does, so it reads by_name's 2, not by_path's
    // 1.
    EXPECT_EQ(p->get_Value(text(u"x").get(), &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2);
    VARIANT seven = i4(7);
    // put_Value resolves the key the same way and writes only to by_name; the next reads confirm
    // that by_path kept its 1.
    EXPECT_EQ(p->put_Value(text(u"x").get(), seven), S_OK);
    unique_variant after;
    EXPECT_EQ(by_name->get_Value(&after), S_OK);
    EXPECT_EQ(after.lVal, 7);
    unique_variant untouched;
    EXPECT_EQ(by_path->get_Value(&untouched), S_OK);
    EXPECT_EQ(untouched.lVal, 1);

    unique_variant missing;
    // A missing key fails with E_FAIL and the no-such-item message, for reading and writing alike.
    EXPECT_EQ(p->get_Value(text(u"nothing").get(), &missing), E_FAIL);
    expect_profile_error(acquiremode::msg_no_such_item);
    EXPECT_EQ(p->put_Value(text(u"nothing").get(), seven), E_FAIL);
    expect_profile_error(acquiremode::msg_no_such_item);
    // The setting's own answer is passed on: a value the bound property cannot take.
    unique_bstr word(SysAllocString(u"twelve"));
    // The failure code comes from the setting and is returned unchanged, not folded into E_FAIL.
    EXPECT_EQ(p->put_Value(text(u"gain").get(), bstr_arg(word.get())), host_contract::E_VALUE_NOT_CONVERTIBLE);
}

// A setting's Name and Path read as null until they are set, and lookups tell a null name from
// an empty one, through IDispatch as a script sees them.
TEST_F(ProfileTest, UnsetNamesReadAsNullAndLookupsTellNullFromEmpty) {
    // Both properties are put and read through IDispatch by name, the way a script reaches them.
    for (const char16_t* member : {u"Name", u"Path"}) {
        struct row {
            const char* label;
            std::optional<std::u16string> put;  // nothing: never put
        } rows[] = {{"unset", std::nullopt}, {"set to empty", u""}, {"set to text", u"Camera.Exposure"}};
        for (const auto& r : rows) {
            SCOPED_TRACE(utf8(member) + " " + r.label);
            // new_setting(nullptr) makes a setting with neither a name nor a path put.
            auto s = new_setting(nullptr);
            auto d = s.try_as<IDispatch>();
            unique_bstr put_text;
            if (r.put) {
                // The string is held in put_text so the BSTR stays valid for the whole dispatch
                // call.
                put_text = unique_bstr(*r.put);
                ASSERT_EQ(
                    vstest::call_by_name(d.get(), member, DISPATCH_PROPERTYPUT, {bstr_arg(put_text.get())}, nullptr),
                    S_OK);
            }
            unique_variant got;
            ASSERT_EQ(vstest::call_by_name(d.get(), member, DISPATCH_PROPERTYGET, {}, &got), S_OK);
            // Even when never put, the value comes back typed VT_BSTR with a null pointer, not as
            // VT_EMPTY.
            ASSERT_EQ(got.vt, VT_BSTR);
            if (!r.put) {
                EXPECT_EQ(got.bstrVal, nullptr);
            } else {
                ASSERT_NE(got.bstrVal, nullptr);
                EXPECT_EQ(platform::bstr_view(got.bstrVal), *r.put);
            }
        }
    }

    // Unnamed, empty-named and named settings, in both orders of the first two, so that a null
    // name taken for an empty one (or the reverse) finds the wrong setting.
    for (bool unnamed_first : {true, false}) {
        SCOPED_TRACE(unnamed_first ? "unnamed first" : "empty-named first");
        auto p = new_profile();
        auto unnamed = new_setting(nullptr);
        auto empty = new_setting(u"");
        auto named = new_setting(u"n");
        // Either order puts the named setting last, so only the first two positions swap between
        // passes.
        for (auto* s : unnamed_first ? std::vector{unnamed.get(), empty.get(), named.get()}
                                     : std::vector{empty.get(), unnamed.get(), named.get()})
            ASSERT_EQ(p->Add(s), S_OK);
        auto d = p.try_as<IDispatch>();
        // The keys are held here so the raw BSTRs in the rows stay valid for every call in the
        // loop.
        unique_bstr empty_key(SysAllocString(u"")), name_key(SysAllocString(u"N"));
        struct row {
            const char* label;
            BSTR key;
            IAcquireSetting* expected;
        } rows[] = {{"null", nullptr, unnamed.get()},
                    {"empty", empty_key.get(), empty.get()},
                    {"name", name_key.get(), named.get()}};
        for (const auto& r : rows) {
            // Find is invoked as a method and Item as a property get; both must send the null key
            // to the unnamed setting and the empty key to the empty-named one.
            for (const char16_t* member : {u"Find", u"Item"}) {
                SCOPED_TRACE(std::string(r.label) + " by " + utf8(member));
                unique_variant got;
                ASSERT_EQ(vstest::call_by_name(d.get(), member,
                                               member[0] == u'F' ? DISPATCH_METHOD : DISPATCH_PROPERTYGET,
                                               {bstr_arg(r.key)}, &got),
                          S_OK);
                ASSERT_EQ(got.vt, VT_DISPATCH);
                // Identity is compared through IDispatch, which the result carries; the
                // static_cast relies on IAcquireSetting deriving from IDispatch.
                EXPECT_EQ(got.pdispVal, static_cast<IDispatch*>(r.expected));
            }
        }
    }
}

TEST_F(ProfileTest, AddRemoveAndClearRaiseTheirEventsAndSetTheChangedFlag) {
    auto p = new_profile();
    vstest::event_log log;
    // The sink is connected before any change so that the log records every event raised below.
    const DWORD cookie = listen(p.get(), log);
    auto a = new_setting(u"a"), b = new_setting(u"b"), absent = new_setting(u"absent");

    ASSERT_EQ(p->Add(a.get()), S_OK);
    ASSERT_EQ(p->Add(b.get()), S_OK);
    // The duplicate is recognized by the object itself, not by its name.
    EXPECT_EQ(p->Add(a.get()), E_FAIL) << "the same object twice";
    expect_profile_error(acquiremode::msg_item_already_present);
    EXPECT_EQ(count(p.get()), 2);

    // The flag is cleared first so the next check shows that the refused Remove sets it by itself.
    impl(p.get())->set_changed(false);
    EXPECT_EQ(p->Remove(absent.get()), E_FAIL);
    EXPECT_FALSE(take_error()) << "an absent setting is refused without a message";
    EXPECT_TRUE(modified(p.get())) << "the flag is set all the same";

    impl(p.get())->set_changed(false);
    ASSERT_EQ(p->Remove(a.get()), S_OK);
    EXPECT_TRUE(modified(p.get()));
    EXPECT_EQ(count(p.get()), 1);
    // A setting put back goes to the end of the list, after b, which is why it sits at position 2.
    ASSERT_EQ(p->Add(a.get()), S_OK) << "a removed setting may come back";
    EXPECT_EQ(item(p.get(), 2).get(), a.get());

    impl(p.get())->set_changed(false);
    // Clear raises a single OnClear rather than one removal event per setting, as the log below
    // shows.
    ASSERT_EQ(p->Clear(), S_OK);
    EXPECT_TRUE(modified(p.get()));
    EXPECT_EQ(count(p.get()), 0);

    // The refused duplicate Add and the refused Remove of an absent setting raise no events.
    EXPECT_EQ(log, (vstest::event_log{"sink:OnAddSetting(a)", "sink:OnAddSetting(b)", "sink:OnRemoveSetting(a)",
                                      "sink:OnAddSetting(a)", "sink:OnClear()"}));
    com_ptr<IConnectionPoint> point;
    ASSERT_EQ(p.try_as<IConnectionPointContainer>()->FindConnectionPoint(IID_IAcquireProfileEvents, point.put()), S_OK);
    // The cookie from listen ends the connection, so this sink hears nothing more from the
    // profile.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// Add refuses an object already in the list however it came in or left: through the profile's
// members or through the base's positional operations that the stored forms use.
TEST_F(ProfileTest, AddRefusesAnObjectAlreadyPresentHoweverTheListChanged) {
    auto x = new_setting(u"x"), y = new_setting(u"y");
    // Each row changes the list through the implementation's positional operations, not through
    // Add, and states whether x is in the list afterwards; positions start at 1, y being at 1.
    struct row {
        const char* label;
        std::function<HRESULT(CAcquireSettings*)> change;
        bool x_present;  // after the change
    } rows[] = {
        {"appended", [&](CAcquireSettings* p) { return p->AppendItem(x.get()); }, true},
        {"inserted at 1", [&](CAcquireSettings* p) { return p->InsertItemAt(1, x.get()); }, true},
        {"put over y", [&](CAcquireSettings* p) { return p->PutItemAt(1, x.get()); }, true},
        {"grown by SetCount", [&](CAcquireSettings* p) { return p->SetCount(3); }, false},
        {"x removed by position",
         [&](CAcquireSettings* p) {
             RETURN_IF_FAILED(p->AppendItem(x.get()));
             // x was appended at position 2, after y, so removing position 2 takes it out again.
             return p->RemoveItemAt(2);
         },
         false},
        {"x removed",
         [&](CAcquireSettings* p) {
             RETURN_IF_FAILED(p->AppendItem(x.get()));
             return p->RemoveItem(x.get());
         },
         false},
        {"shrunk by SetCount",
         [&](CAcquireSettings* p) {
             RETURN_IF_FAILED(p->AppendItem(x.get()));
             // Shrinking the count to 1 keeps y and drops the appended x.
             return p->SetCount(1);
         },
         false},
        {"cleared",
         [&](CAcquireSettings* p) {
             RETURN_IF_FAILED(p->AppendItem(x.get()));
             return p->Clear();
         },
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        auto p = new_profile();
        ASSERT_EQ(p->Add(y.get()), S_OK);
        // Run against the implementation right after y was added, so each row starts from the same
        // one-setting list.
        ASSERT_EQ(r.change(impl(p.get())), S_OK);
        // Add's duplicate check must follow every route: E_FAIL where x is still in the list, S_OK
        // where it never arrived or left again.
        EXPECT_EQ(p->Add(x.get()), r.x_present ? E_FAIL : S_OK);
        (void)SetErrorInfo(0, nullptr);
    }
}

TEST_F(ProfileTest, ARemovedSettingStaysAliveForItsEvent) {
    auto p = new_profile();
    vstest::event_log log;
    listen(p.get(), log);
    IAcquireSetting* only = nullptr;
    // AddNew hands the caller its own reference to the new setting.
    ASSERT_EQ(p->AddNew(text(u"only").get(), nullptr, &only), S_OK);
    only->Release();  // the profile holds the last reference
    // The Remove must keep the setting alive until the sink has read its name, or OnRemoveSetting
    // could not report "only".
    ASSERT_EQ(p->Remove(only), S_OK);
    EXPECT_EQ(log, (vstest::event_log{"sink:OnAddSetting(only)", "sink:OnRemoveSetting(only)"}));
}

TEST_F(ProfileTest, ApplyGoesOnPastAFailingSettingAndReportsIt) {
    auto p = new_profile();
    auto gain = new_setting(u"gain", u"Camera.Gain");
    // The middle setting's path is one whose apply fails, as the E_FAIL below shows.
    auto failing = new_setting(u"fails", u"Faults.Fails");
    auto exposure = new_setting(u"exposure", u"Camera.Exposure");
    for (auto* s : {gain.get(), failing.get(), exposure.get()}) ASSERT_EQ(p->Add(s), S_OK);
    VARIANT g = i4(23), f = i4(1), e = r8(0.25);
    ASSERT_EQ(gain->put_Value(g), S_OK);
    ASSERT_EQ(failing->put_Value(f), S_OK);
    ASSERT_EQ(exposure->put_Value(e), S_OK);

    // Apply tries every setting and reports the failure at the end rather than stopping at the
    // failing one.
    EXPECT_EQ(p->Apply(), E_FAIL);
    // A separate host root reads back what the host now holds, independent of the profile's own
    // settings.
    auto root = vstest::new_host_root();
    unique_variant held_gain, held_exposure;
    ASSERT_EQ(vstest::get_property(vstest::host_object(root.get(), u"Camera").get(), u"Gain", &held_gain), S_OK);
    ASSERT_EQ(vstest::get_property(vstest::host_object(root.get(), u"Camera").get(), u"Exposure", &held_exposure),
              S_OK);
    EXPECT_EQ(held_gain.lVal, 23);
    EXPECT_EQ(held_exposure.dblVal, 0.25) << "the setting after the failing one was applied too";

    // Retrieve and Rebind ignore the failing setting.
    EXPECT_EQ(p->Retrieve(), S_OK);
    EXPECT_EQ(p->Rebind(), S_OK);
    unique_variant retrieved;
    ASSERT_EQ(exposure->get_Value(&retrieved), S_OK);
    EXPECT_EQ(retrieved.dblVal, 0.25);

    ASSERT_EQ(failing->Clear(), S_OK);  // no path: nothing to apply
    (void)SetErrorInfo(0, nullptr);
    // With the failing setting emptied and the earlier message cleared, Apply succeeds.
    EXPECT_EQ(p->Apply(), S_OK);
}

TEST_F(ProfileTest, AddNewWithAndWithoutAPath) {
    auto root = vstest::new_host_root();
    auto camera = vstest::host_object(root.get(), u"Camera");
    // Gain is put on the host before the profile exists, so AddNew has a value to retrieve when
    // binding.
    ASSERT_EQ(vstest::put_property(camera.get(), u"Gain", i4(42)), S_OK);

    auto p = new_profile();
    vstest::event_log log;
    listen(p.get(), log);

    com_ptr<IAcquireSetting> plain;
    // A null path makes a plain setting that is not bound to the host.
    ASSERT_EQ(p->AddNew(text(u"n").get(), nullptr, plain.put()), S_OK);
    ASSERT_TRUE(plain);
    EXPECT_EQ(name_of(plain.get()), u"n");
    unique_bstr path;
    EXPECT_EQ(plain->get_Path(path.put()), S_OK);
    EXPECT_FALSE(path) << "no path was put";
    unique_variant never;
    EXPECT_EQ(plain->get_Value(&never), S_OK);
    EXPECT_EQ(never.vt, VT_EMPTY) << "never retrieved";

    com_ptr<IAcquireSetting> bound;
    ASSERT_EQ(p->AddNew(text(u"g").get(), text(u"Camera.Gain").get(), bound.put()), S_OK);
    unique_variant value;
    EXPECT_EQ(bound->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 42) << "retrieved from the host before it was added";

    // A path that cannot be resolved: added all the same, with an empty value and no stale message.
    com_ptr<IAcquireSetting> unbound;
    ASSERT_EQ(p->AddNew(text(u"u").get(), text(u"Camera.Nothing").get(), unbound.put()), S_OK);
    EXPECT_FALSE(take_error());

    // An array-valued property: an indexed setting stands for it, with the name and the path.
    com_ptr<IAcquireSetting> array;
    ASSERT_EQ(p->AddNew(text(u"gains").get(), text(u"Camera.Gains").get(), array.put()), S_OK);
    EXPECT_TRUE(array.try_as<IIndexedAcquireSetting>()) << "an indexed setting";
    EXPECT_EQ(name_of(array.get()), u"gains");
    unique_bstr array_path;
    EXPECT_EQ(array->get_Path(array_path.put()), S_OK);
    EXPECT_EQ(array_path.view(), u"Camera.Gains");
    // This is the fourth AddNew, so with positions starting at 1 the array setting sits at
    // position 4.
    EXPECT_EQ(item(p.get(), 4).get(), array.get());

    // Where that class cannot be made, the creation's failure comes back and nothing is added.
    ASSERT_EQ(CoRevokeClassObject(vstest::ProfileClasses::cookies[3]), S_OK);
    com_ptr<IAcquireSetting> refused;
    const HRESULT hr = p->AddNew(text(u"offsets").get(), text(u"Camera.Offsets").get(), refused.put());
    ASSERT_EQ(acquiremode::register_class_object(CLSID_IndexedAcquireSetting, &vstest::ProfileClasses::cookies[3]),
              S_OK);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(refused);
    // The count stays at 4: the failed creation added nothing to the list.
    EXPECT_EQ(count(p.get()), 4);

    // Late-bound, the path is optional.
    auto d = p.try_as<IDispatch>();
    unique_bstr late(SysAllocString(u"late"));
    unique_variant added;
    // Only the name is passed; through IDispatch the path argument may be omitted.
    ASSERT_EQ(vstest::call_by_name(d.get(), u"AddNew", DISPATCH_METHOD, {bstr_arg(late.get())}, &added), S_OK);
    ASSERT_EQ(added.vt, VT_DISPATCH);
    EXPECT_EQ(count(p.get()), 5);

    // Only the successful AddNew calls appear; the refused one raised no event.
    EXPECT_EQ(log, (vstest::event_log{"sink:OnAddSetting(n)", "sink:OnAddSetting(g)", "sink:OnAddSetting(u)",
                                      "sink:OnAddSetting(gains)", "sink:OnAddSetting(late)"}));
}

TEST_F(ProfileTest, CopyFromClearsOnceThenAddsClonesInSourceOrder) {
    auto source = new_profile(u"src", u"cat");
    auto a = new_setting(u"a", u"Camera.Gain"), b = new_setting(u"b");
    ASSERT_EQ(source->Add(a.get()), S_OK);
    ASSERT_EQ(source->Add(b.get()), S_OK);
    // The source is marked default so the check below can show that the mark does not travel with
    // a copy.
    ASSERT_EQ(source->put_IsDefaultProfile(VARIANT_TRUE), S_OK);

    auto target = new_profile(u"old");
    auto old = new_setting(u"old");
    ASSERT_EQ(target->Add(old.get()), S_OK);
    vstest::event_log log;
    listen(target.get(), log);

    // The flag is cleared so the check after the copy shows that CopyFrom itself marks the target
    // changed.
    impl(target.get())->set_changed(false);
    ASSERT_EQ(target->CopyFrom(source.get()), S_OK);
    // One OnClear removes "old", then one OnAddSetting per source setting, in the source's order.
    EXPECT_EQ(log, (vstest::event_log{"sink:OnClear()", "sink:OnAddSetting(a)", "sink:OnAddSetting(b)"}));
    EXPECT_FALSE(take_error()) << "the end of the source is no error of the copy";
    EXPECT_TRUE(modified(target.get()));
    EXPECT_EQ(profile_text(target.get(), &IAcquireProfile1::get_Name), u"src");
    EXPECT_EQ(profile_text(target.get(), &IAcquireProfile1::get_Category), u"cat");
    EXPECT_EQ(is_default(target.get()), VARIANT_FALSE) << "the default mark is not copied";
    ASSERT_EQ(count(target.get()), 2);
    EXPECT_NE(item(target.get(), 1).get(), a.get()) << "clones, not the source's settings";
    EXPECT_EQ(name_of(item(target.get(), 1).get()), u"a");
    EXPECT_EQ(name_of(item(target.get(), 2).get()), u"b");
    com_ptr<IDispatch> bound;
    // The clone of a, whose path is Camera.Gain, comes back bound to a host object.
    EXPECT_EQ(item(target.get(), 1)->get_Object(bound.put()), S_OK);
    EXPECT_TRUE(bound);

    // Onto itself: nothing changes and nothing is raised.
    log.clear();
    // Copying a profile onto itself clears nothing, so its settings are not lost.
    ASSERT_EQ(target->CopyFrom(target.get()), S_OK);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(count(target.get()), 2);
    EXPECT_EQ(profile_text(target.get(), &IAcquireProfile1::get_Name), u"src");
    // A null source is refused with E_POINTER.
    EXPECT_EQ(target->CopyFrom(nullptr), E_POINTER);

    // Clone: a new profile with the same names and a clone of every setting.
    com_ptr<IAcquireProfile> copy;
    // Clone makes a new profile rather than handing back the source.
    ASSERT_EQ(source->Clone(copy.put()), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_EQ(profile_text(copy.get(), &IAcquireProfile1::get_Name), u"src");
    ASSERT_EQ(count(copy.get()), 2);
    EXPECT_EQ(name_of(item(copy.get(), 2).get()), u"b");
    // The copy's settings are clones, not the source's own objects.
    EXPECT_NE(item(copy.get(), 2).get(), b.get());
}

TEST_F(ProfileTest, ItemByPositionNameAndNumberInAString) {
    auto p = new_profile();
    auto first = new_setting(u"first"), second = new_setting(u"second");
    ASSERT_EQ(p->Add(first.get()), S_OK);
    ASSERT_EQ(p->Add(second.get()), S_OK);
    auto d = p.try_as<IDispatch>();
    // "2" reads as a number and selects position 2, "FIRST" matches a name without case, and
    // "third" is neither a number nor a name.
    unique_bstr two(SysAllocString(u"2")), name(SysAllocString(u"FIRST")), neither(SysAllocString(u"third"));
    struct row {
        const char* label;
        VARIANT index;
        IAcquireSetting* expected;
    } rows[] = {{"\"2\"", bstr_arg(two.get()), second.get()},
                {"a name", bstr_arg(name.get()), first.get()},
                {"position 1", i4(1), first.get()},
                {"neither name nor number", bstr_arg(neither.get()), nullptr},
                {"position 3", i4(3), nullptr}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        unique_variant got;
        platform::unique_excepinfo excep;
        // excep receives the exception info, so a late-bound caller sees the message, the source
        // and the original code.
        const HRESULT hr = vstest::call_by_name(d.get(), u"Item", DISPATCH_PROPERTYGET, {r.index}, &got, &excep);
        if (r.expected) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(got.pdispVal, static_cast<IDispatch*>(r.expected));
        } else {
            // A failing Item reaches the caller as DISP_E_EXCEPTION, with E_FAIL kept in scode.
            EXPECT_EQ(hr, DISP_E_EXCEPTION);
            EXPECT_EQ(platform::bstr_view(excep.bstrDescription), acquiremode::msg_no_such_item);
            EXPECT_EQ(platform::bstr_view(excep.bstrSource), u"Vostra.Korrin.Acquire.Profile.1");
            EXPECT_EQ(excep.scode, E_FAIL);
        }
    }
}

TEST_F(ProfileTest, ResetToSavedStopsAtTheFirstFailingSetting) {
    auto p = new_profile();
    auto saved = new_setting(u"saved"), never = new_setting(u"never"), later = new_setting(u"later");
    VARIANT one = i4(1), two = i4(2);
    for (auto* s : {saved.get(), never.get(), later.get()}) {
        ASSERT_EQ(s->put_Value(one), S_OK);
        // Each setting is set to 1 and then to 2; only "never" keeps no remembered saved value, so
        // resetting it fails. The cast relies on the setting being this module's own.
        if (s != never.get()) static_cast<CAcquireSetting*>(s)->RememberSavedValue();
        ASSERT_EQ(s->put_Value(two), S_OK);
        ASSERT_EQ(p->Add(s), S_OK);
    }
    // ResetToSaved goes through the list in order and stops at the first failure, unlike Apply:
    // saved goes back to 1 while later keeps 2.
    EXPECT_EQ(p->ResetToSaved(), E_FAIL);
    unique_variant v1, v3;
    ASSERT_EQ(saved->get_Value(&v1), S_OK);
    ASSERT_EQ(later->get_Value(&v3), S_OK);
    EXPECT_EQ(v1.lVal, 1) << "reset before the failure";
    EXPECT_EQ(v3.lVal, 2) << "not reached";
    ASSERT_EQ(p->Remove(never.get()), S_OK);
    // With "never" removed, every remaining setting can be reset, and later goes back to 1.
    EXPECT_EQ(p->ResetToSaved(), S_OK);
    unique_variant v3_after;
    ASSERT_EQ(later->get_Value(&v3_after), S_OK);
    EXPECT_EQ(v3_after.lVal, 1);
}

TEST_F(ProfileTest, TheDefaultMarkIsOnePerCategoryAmongAllProfiles) {
    // The served all-profiles object is reachable only inside this scope.
    vstest::AllProfilesServed served;
    auto all = served.instance();  // held, so that it lists the profiles made from now on
    // a and b share category "c", c has "C", and the last two have no category at all.
    auto a = new_profile(u"A", u"c"), b = new_profile(u"B", u"c"), c = new_profile(u"C", u"C");
    auto none1 = new_profile(u"N1"), none2 = new_profile(u"N2");
    LONG listed = 0;
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    EXPECT_EQ(listed, 5) << "every profile joins when it is made";

    // a, c and none1 are marked first; b then takes the mark in a's category.
    for (auto* p : {a.get(), c.get(), none1.get()}) ASSERT_EQ(p->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    ASSERT_EQ(b->put_IsDefaultProfile(1), S_OK);  // any non-zero value is true
    EXPECT_EQ(is_default(b.get()), VARIANT_TRUE);
    EXPECT_EQ(is_default(a.get()), VARIANT_FALSE) << "same category";
    EXPECT_EQ(is_default(c.get()), VARIANT_TRUE) << "categories compare with case";
    ASSERT_EQ(none2->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    EXPECT_EQ(is_default(none1.get()), VARIANT_FALSE) << "profiles without a category share the empty one";
    EXPECT_FALSE(take_error());

    // A stored mark read while the profile loads follows the same rule.
    impl(a.get())->set_loading(true);
    ASSERT_EQ(a->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    impl(a.get())->set_loading(false);
    EXPECT_EQ(is_default(a.get()), VARIANT_TRUE);
    EXPECT_EQ(is_default(b.get()), VARIANT_FALSE);

    // Putting the mark it already has changes nothing; FALSE only clears this profile's own.
    ASSERT_EQ(b->put_IsDefaultProfile(VARIANT_FALSE), S_OK);
    EXPECT_EQ(is_default(a.get()), VARIANT_TRUE);
    // Clearing a's own mark moves nothing: c, in category "C", keeps its mark.
    ASSERT_EQ(a->put_IsDefaultProfile(VARIANT_FALSE), S_OK);
    EXPECT_EQ(is_default(c.get()), VARIANT_TRUE);

    // A changing put marks the profile changed, and each profile whose mark the walk cleared,
    // so that a container saving only changed objects keeps the marks; a put that changes
    // nothing marks nothing.
    auto saved = [&] {
        for (auto* p : {a.get(), b.get(), c.get()}) impl(p)->set_changed(false);
    };
    saved();
    // a's mark is already clear here, so this put is no change and a stays unmarked as changed.
    ASSERT_EQ(a->put_IsDefaultProfile(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(modified(a.get()));
    ASSERT_EQ(b->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(modified(b.get()));
    EXPECT_FALSE(modified(a.get())) << "its mark was already clear";
    saved();
    // a takes the mark back from b: both a and b are marked changed, and c, in another category,
    // is not.
    ASSERT_EQ(a->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(modified(a.get()));
    EXPECT_TRUE(modified(b.get())) << "its mark was cleared";
    EXPECT_FALSE(modified(c.get())) << "another category";

    // A null project takes each profile out of the all-profiles object, as the tests below show.
    for (auto* p : {a.get(), b.get(), c.get(), none1.get(), none2.get()}) ASSERT_EQ(p->put_Project(nullptr), S_OK);
}

TEST_F(ProfileTest, WithoutTheAllProfilesObjectOnlyTheProfilesOwnMarkChanges) {
    auto a = new_profile(u"A", u"c"), b = new_profile(u"B", u"c");
    // Without the all-profiles object nothing clears the other profile, so both a and b keep the
    // mark.
    ASSERT_EQ(a->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    ASSERT_EQ(b->put_IsDefaultProfile(VARIANT_TRUE), S_OK);
    EXPECT_EQ(is_default(a.get()), VARIANT_TRUE);
    EXPECT_EQ(is_default(b.get()), VARIANT_TRUE);
    // A CTestSetting serves as the project; only its IDispatch is used.
    auto project = platform::make<vstest::CTestSetting>(u"project", u"");
    EXPECT_EQ(a->put_Project(static_cast<IDispatch*>(project.get())), S_OK);
    EXPECT_EQ(a->put_Project(nullptr), S_OK);
}

TEST_F(ProfileTest, ProjectOfNothingTakesTheProfileOutOfAllProfiles) {
    vstest::AllProfilesServed served;
    auto all = served.instance();
    auto p = new_profile(u"p");
    auto other = new_profile(u"other");
    LONG listed = 0;
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    // Both profiles join the all-profiles object when they are made.
    ASSERT_EQ(listed, 2);

    auto project = platform::make<vstest::CTestSetting>(u"project", u"");
    IDispatch* project_dispatch = static_cast<IDispatch*>(project.get());
    ASSERT_EQ(p->put_Project(project_dispatch), S_OK);
    com_ptr<IDispatch> got;
    ASSERT_EQ(p->get_Project(got.put()), S_OK);
    EXPECT_EQ(got.get(), project_dispatch);
    got.reset();
    // The test's own reference plus the one the profile holds.
    EXPECT_EQ(project->refs(), 2u) << "the profile holds the project";
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    EXPECT_EQ(listed, 2) << "a project keeps it listed";

    // A null project releases the project and takes p out of the all-profiles object.
    ASSERT_EQ(p->put_Project(nullptr), S_OK);
    EXPECT_EQ(project->refs(), 1u);
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    EXPECT_EQ(listed, 1);
    com_ptr<IAcquireProfile> found;
    // Find by name no longer reaches p; its error info is cleared right after.
    EXPECT_EQ(all->Find(text(u"p").get(), found.put()), E_FAIL);
    (void)SetErrorInfo(0, nullptr);

    // Giving p a project again leaves it outside the all-profiles object.
    ASSERT_EQ(p->put_Project(project_dispatch), S_OK);
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    EXPECT_EQ(listed, 1) << "a project does not list it again";

    // The all-profiles object may hold the only reference to a profile that leaves it.
    ASSERT_EQ(other->put_Project(project_dispatch), S_OK);
    // detach hands over the test's reference without releasing it, so the next Release is the
    // test's last one.
    IAcquireProfile* only = other.detach();
    EXPECT_EQ(only->Release(), 1u) << "the all-profiles object's reference is the last";
    // Taking other out of the all-profiles object drops the last reference while the call is still
    // running on it.
    ASSERT_EQ(only->put_Project(nullptr), S_OK);
    EXPECT_EQ(project->refs(), 2u) << "the departed profile let its project go; the other still holds it";
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    EXPECT_EQ(listed, 0);
    // p lets its project go as well, leaving the test the only holder.
    ASSERT_EQ(p->put_Project(nullptr), S_OK);
}

TEST_F(ProfileTest, TheClassObjectAggregatesAndAStandAloneProfileJoinsAllProfiles) {
    vstest::AllProfilesServed served;
    auto all = served.instance();
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(acquiremode::create_class_object(CLSID_AcquireProfile, factory.put()), S_OK);
    vstest::CountingUnknown outer;
    com_ptr<IAcquireProfile> refused;
    // COM requires IID_IUnknown when a profile is created inside an outer object; any other IID is
    // refused with CLASS_E_NOAGGREGATION.
    EXPECT_EQ(factory->CreateInstance(&outer, uuidof<IAcquireProfile>(), refused.put_void()), CLASS_E_NOAGGREGATION);

    // An aggregated profile has no identity of its own to list.
    com_ptr<IUnknown> inner;
    // Asked for IID_IUnknown, aggregation succeeds and yields the inner unknown.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
    com_ptr<IAcquireProfile> plain;
    ASSERT_EQ(factory->CreateInstance(nullptr, uuidof<IAcquireProfile>(), plain.put_void()), S_OK);
    LONG listed = 0;
    ASSERT_EQ(all->get_Count(&listed), S_OK);
    // Only the plain profile is listed; the aggregated one did not join.
    EXPECT_EQ(listed, 1);
    com_ptr<IAcquireProfile> first;
    ASSERT_EQ(all->get_Item(i4(1), first.put()), S_OK);
    EXPECT_EQ(first.get(), plain.get());
    first.reset();
    inner.reset();
    // With the inner profile released, the outer object is back to its own reference: the
    // aggregate left none behind.
    EXPECT_EQ(outer.refs, 1u);

    auto project = platform::make<vstest::CTestSetting>(u"project", u"");
    ASSERT_EQ(plain->put_Project(static_cast<IDispatch*>(project.get())), S_OK);
    ASSERT_EQ(plain->put_Project(nullptr), S_OK);
}

// The lookups that ask a client's own object for its name walk a snapshot that holds the
// objects: one that empties the collection from there ends no walk on a stale position, and
// the lookup answers from the collection as it was when it began.
TEST_F(ProfileTest, LookupsSurviveAClientObjectThatEmptiesTheCollection) {
    struct lookup {
        const char* what;
        // Makes the collection of a first object that empties it when named and a second
        // named "wanted", held by the collection alone; then looks "wanted" up.
        std::function<HRESULT(com_ptr<IUnknown>& found)> run;
    } lookups[] = {
        {"profile",
         [](com_ptr<IUnknown>& found) {
             auto p = vstest::new_profile(u"P");
             auto first = platform::make<vstest::CTestSetting>(u"first", u"a");
             // while_named runs when the first object's name is read during a lookup; done makes
             // it empty the collection once only, and the raw pointer avoids a reference from the
             // setting back to its profile.
             first->while_named = [raw = p.get(), done = false]() mutable {
                 if (!std::exchange(done, true)) (void)raw->Clear();
             };
             EXPECT_EQ(p->Add(first.get()), S_OK);
             // The temporary is released at the end of the statement, leaving the collection the
             // only holder of "wanted".
             EXPECT_EQ(p->Add(platform::make<vstest::CTestSetting>(u"wanted", u"b").get()), S_OK);
             com_ptr<IAcquireSetting> s;
             const HRESULT hr = p->Find(text(u"wanted").get(), s.put());
             found = s.try_as<IUnknown>();
             return hr;
         }},
        {"profile list",
         [](com_ptr<IUnknown>& found) {
             // A fresh profile list made through the class registration, not one of the profiles
             // above.
             com_ptr<IAcquireProfiles> l;
             EXPECT_EQ(
                 CoCreateInstance(CLSID_AcquireProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireProfiles>(), l.put_void()),
                 S_OK);
             auto first = platform::make<vstest::CEventfulProfile>(u"first", u"c");
             first->while_named = [raw = l.get(), done = false]() mutable {
                 if (!std::exchange(done, true)) (void)raw->Clear();
             };
             EXPECT_EQ(l->Add(first.get()), S_OK);
             EXPECT_EQ(l->Add(platform::make<vstest::CEventfulProfile>(u"wanted", u"c").get()), S_OK);
             com_ptr<IAcquireProfile> p;
             const HRESULT hr = l->Find(text(u"wanted").get(), p.put());
             found = p.try_as<IUnknown>();
             return hr;
         }},
        {"indexed setting",
         [](com_ptr<IUnknown>& found) {
             com_ptr<IAcquireSetting> s;
             EXPECT_EQ(CoCreateInstance(CLSID_IndexedAcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(),
                                        s.put_void()),
                       S_OK);
             // The cast reaches the implementation's Add and SetCount, which the interface does
             // not offer.
             auto* indexed = static_cast<CIndexedAcquireSetting*>(s.get());
             auto first = platform::make<vstest::CTestSetting>(u"first", u"a");
             first->while_named = [indexed, done = false]() mutable {
                 // SetCount(0) empties the indexed setting's elements while the lookup is walking
                 // them.
                 if (!std::exchange(done, true)) (void)indexed->SetCount(0);
             };
             EXPECT_EQ(indexed->Add(first.get()), S_OK);
             EXPECT_EQ(indexed->Add(platform::make<vstest::CTestSetting>(u"wanted", u"b").get()), S_OK);
             com_ptr<IAcquireSetting> element;
             const HRESULT hr = indexed->Find(text(u"wanted").get(), element.put());
             found = element.try_as<IUnknown>();
             return hr;
         }},
    };
    for (const auto& l : lookups) {
        // Each lookup runs inside its own LiveObjectScope.
        vstest::LiveObjectScope scope;
        com_ptr<IUnknown> found;
        EXPECT_EQ(l.run(found), S_OK) << l.what;
        ASSERT_TRUE(found) << l.what;
        unique_bstr name;
        // found is a setting for two lookups and a profile for the list, so the name is read
        // through whichever interface it has.
        auto named = found.try_as<IAcquireSetting>();
        if (named) {
            EXPECT_EQ(named->get_Name(name.put()), S_OK);
        } else {
            auto profile = found.try_as<IAcquireProfile>();
            ASSERT_TRUE(profile) << l.what;
            EXPECT_EQ(profile->get_Name(name.put()), S_OK);
        }
        // Reading "wanted" shows the lookup answered with the second object, which the emptying
        // dropped from the collection but the snapshot kept alive.
        EXPECT_EQ(name.view(), u"wanted") << l.what;
    }
}

// Creation that fails leaves nothing behind: a profile asked for an interface it lacks is not
// listed among all profiles, and a copy that fails is not handed out.
TEST_F(ProfileTest, FailedCreationsLeaveNothingBehind) {
    vstest::AllProfilesServed served;
    auto all = served.instance();
    LONG before = -1;
    ASSERT_EQ(all->get_Count(&before), S_OK);
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(CLSID_AcquireProfile, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
        S_OK);
    com_ptr<IUnknown> lacking;
    // The profile does not implement IID_IAcquireActiveProfiles, so creation fails with
    // E_NOINTERFACE and hands back nothing.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAcquireActiveProfiles, lacking.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(lacking);
    LONG after = -1;
    ASSERT_EQ(all->get_Count(&after), S_OK);
    // The profile made and then discarded by the failed creation is not left in the all-profiles
    // object.
    EXPECT_EQ(after, before);

    vstest::LiveObjectScope scope;
    com_ptr<IAcquireSetting> indexed;
    ASSERT_EQ(CoCreateInstance(CLSID_IndexedAcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(),
                               indexed.put_void()),
              S_OK);
    // An element of the client's own that cannot be cloned fails the copy.
    ASSERT_EQ(static_cast<CIndexedAcquireSetting*>(indexed.get())
                  ->Add(platform::make<vstest::CTestSetting>(u"g0", u"Camera.Gains(0)").get()),
              S_OK);
    com_ptr<IAcquireSetting> clone;
    EXPECT_EQ(indexed->Clone(clone.put()), E_NOTIMPL);
    EXPECT_FALSE(clone) << "a failed copy is not handed out";
}

TEST_F(ProfileTest, MessagesReachALateBoundCaller) {
    auto p = new_profile();
    auto d = p.try_as<IDispatch>();
    // Member names resolve without case: the lowercase name finds the IsDefaultProfile member.
    EXPECT_EQ(vstest::dispid_of(d.get(), u"isdefaultprofile"), 21);
    unique_bstr missing(SysAllocString(u"missing"));
    platform::unique_excepinfo excep;
    unique_variant result;
    // A failed Find reaches the late-bound caller as DISP_E_EXCEPTION carrying the profile's
    // message and source.
    EXPECT_EQ(vstest::call_by_name(d.get(), u"Find", DISPATCH_METHOD, {bstr_arg(missing.get())}, &result, &excep),
              DISP_E_EXCEPTION);
    EXPECT_EQ(platform::bstr_view(excep.bstrDescription), acquiremode::msg_no_such_item);
    EXPECT_EQ(platform::bstr_view(excep.bstrSource), u"Vostra.Korrin.Acquire.Profile.1");

    unique_bstr name(SysAllocString(u"late"));
    // Putting Name through IDispatch and reading it back checks the property path a script uses.
    ASSERT_EQ(vstest::call_by_name(d.get(), u"Name", DISPATCH_PROPERTYPUT, {bstr_arg(name.get())}, nullptr), S_OK);
    unique_variant got;
    ASSERT_EQ(vstest::call_by_name(d.get(), u"Name", DISPATCH_PROPERTYGET, {}, &got), S_OK);
    EXPECT_EQ(platform::bstr_view(got.bstrVal), u"late");
    unique_variant applied;
    ASSERT_EQ(vstest::call_by_name(d.get(), u"IsApplied", DISPATCH_PROPERTYGET, {}, &applied), S_OK);
    // IsApplied reaches a late-bound caller as VT_BOOL.
    EXPECT_EQ(applied.vt, VT_BOOL);
}

}  // namespace
