// A setting's display text after Retrieve and across what follows it: the text
// of every kind of host property as the value check gives it, read through the
// interface and late-bound; the text stays that of the retrieved value when the
// value, the binding or the host change afterwards (ResetToSaved, a rejected
// value, a new path, a hardware change); a copy and a put text take it over.
// The way a property's values are checked follows its binding: a new path, an
// emptied path or Clear and the next bind check by the new property.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "recorder/host.h"
#include "settings/acquire_setting.h"
#include "settings/value_checking.h"
#include "support/setting_class.h"
#include "support/simulated_host.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_class =
    ::testing::AddGlobalTestEnvironment(new vstest::SettingClassObject);

std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

using vstest::i4;

HRESULT put_path(IAcquireSetting* s, const char16_t* path) {
    unique_bstr p(path ? SysAllocString(path) : nullptr);
    return s->put_Path(p.get());
}
com_ptr<IAcquireSetting> bound_setting(const char16_t* path) {
    auto s = vstest::new_setting();
    if (s) {
        EXPECT_TRUE(SUCCEEDED(put_path(s.get(), path))) << utf8(path);
    }
    return s;
}
std::u16string display_of(IAcquireSetting* s) {
    unique_bstr text;
    EXPECT_EQ(s->get_DisplayString(text.put()), S_OK);
    return std::u16string(text.view());
}
// The text as a late-bound caller (and the stored forms) read it.
std::u16string display_by_name(IAcquireSetting* s) {
    unique_variant v;
    EXPECT_EQ(vstest::get_property(s, u"DisplayString", &v), S_OK);
    return v.vt == VT_BSTR ? std::u16string(platform::bstr_view(v.bstrVal)) : u"<not a string>";
}

class SettingDisplayText : public ::testing::Test {
protected:
    // The host's objects that live as long as the process are made before any test counts objects.
    static void SetUpTestSuite() { ASSERT_TRUE(vstest::new_host_root()); }
    void SetUp() override { vsrec::reset_instrument(); }
    void TearDown() override { vsrec::reset_instrument(); }
    vstest::LiveObjectScope live_objects;
};

TEST_F(SettingDisplayText, RetrieveGivesTheTextOfEveryKindOfProperty) {
    struct Case {
        const char16_t* path;
        std::function<void()> arrange;  // the hardware's value, when not the start-up one
        std::u16string expected;
    };
    const Case cases[] = {
        {u"Camera.Gain", [] { ASSERT_EQ(vsrec::hardware_set(u"Camera.Gain", 42.0), S_OK); }, u"42"},
        {u"Camera.Exposure", [] { ASSERT_EQ(vsrec::hardware_set(u"Camera.Exposure", 0.125), S_OK); }, u"0.125"},
        {u"Camera.Name", [] { ASSERT_EQ(vsrec::hardware_set(u"Camera.Name", std::u16string_view(u"It's me")), S_OK); },
         u"It's me"},
        {u"Camera.Cooling", [] { ASSERT_EQ(vsrec::hardware_set(u"Camera.Cooling", 1.0), S_OK); }, u"True"},
        {u"Acquisition.Averages", [] { ASSERT_EQ(vsrec::hardware_set(u"Acquisition.Averages", 64.0), S_OK); }, u"64"},
        {u"Acquisition.Zoom", [] { ASSERT_EQ(vsrec::hardware_set(u"Acquisition.Zoom", 2.5), S_OK); }, u"2.5"},
        // The allowed values and the host parameter are asked for the text.
        {u"Camera.Binning", [] { ASSERT_EQ(vsrec::hardware_set(u"Camera.Binning", 2.0), S_OK); }, u"vsBinning2x2"},
        {u"Filter.Position", [] { ASSERT_EQ(vsrec::hardware_set(u"Filter.Position", 2.0), S_OK); }, u"GFP 525/50"},
        {u"Parameters('Voltage')", [] { ASSERT_EQ(vsrec::hardware_set(u"Parameters('Voltage')", 7.5), S_OK); },
         u"7.5 V"},
        {u"Lasers(2).Power", [] { ASSERT_EQ(vsrec::hardware_set(u"Lasers(2).Power", 33.5), S_OK); }, u"33.5"},
        // An array has no text.
        {u"Camera.Roi", nullptr, u""},
    };
    for (const Case& c : cases) {
        if (c.arrange) c.arrange();
        auto s = bound_setting(c.path);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->Retrieve(), S_OK) << utf8(c.path);
        EXPECT_EQ(display_of(s.get()), c.expected) << utf8(c.path);
        EXPECT_EQ(display_by_name(s.get()), c.expected) << utf8(c.path) << ", late-bound";
        // A second retrieve of another value: the text follows it.
        ASSERT_EQ(s->Retrieve(), S_OK);
        EXPECT_EQ(display_of(s.get()), c.expected) << utf8(c.path) << ", again";
    }
    auto gain = bound_setting(u"Camera.Gain");
    ASSERT_EQ(gain->Retrieve(), S_OK);
    ASSERT_EQ(vsrec::hardware_set(u"Camera.Gain", 43.0), S_OK);
    EXPECT_EQ(display_of(gain.get()), u"42") << "the text of the value retrieved, not of the host's present one";
    ASSERT_EQ(gain->Retrieve(), S_OK);
    EXPECT_EQ(display_of(gain.get()), u"43");
}

TEST_F(SettingDisplayText, TheTextStaysThatOfTheRetrievedValueWhateverFollows) {
    ASSERT_EQ(vsrec::hardware_set(u"Camera.Gain", 42.0), S_OK);
    struct Case {
        const char* name;
        std::function<void(IAcquireSetting*)> after_retrieve;
        std::u16string expected;
    };
    const Case cases[] = {
        {"ResetToSaved does not recompute it", [](IAcquireSetting* s) { ASSERT_EQ(s->ResetToSaved(), S_OK); }, u"42"},
        {"a rejected value leaves it",
         [](IAcquireSetting* s) {
             unique_bstr word(SysAllocString(u"many"));
             VARIANT v{};
             v.vt = VT_BSTR;
             v.bstrVal = word.get();
             ASSERT_EQ(s->put_Value(v), acquiremode::E_VALUE_NOT_CONVERTIBLE);
             (void)SetErrorInfo(0, nullptr);
         },
         u"42"},
        {"a path to a boolean property keeps the number's text",
         [](IAcquireSetting* s) { ASSERT_EQ(put_path(s, u"Camera.Cooling"), S_OK); }, u"42"},
        {"an emptied path keeps it", [](IAcquireSetting* s) { ASSERT_EQ(put_path(s, u""), S_OK); }, u"42"},
        {"Rebind keeps it", [](IAcquireSetting* s) { ASSERT_EQ(s->Rebind(), S_OK); }, u"42"},
        {"a text put replaces it",
         [](IAcquireSetting* s) {
             unique_bstr text(SysAllocString(u"forty-two"));
             ASSERT_EQ(s->put_DisplayString(text.get()), S_OK);
         },
         u"forty-two"},
        {"an accepted value gives its own", [](IAcquireSetting* s) { ASSERT_EQ(s->put_Value(i4(7)), S_OK); }, u"7"},
        {"Clear empties it", [](IAcquireSetting* s) { ASSERT_EQ(s->Clear(), S_OK); }, u""},
    };
    for (const Case& c : cases) {
        auto s = bound_setting(u"Camera.Gain");
        ASSERT_EQ(s->put_Value(i4(5)), S_OK);
        static_cast<CAcquireSetting*>(s.get())->RememberSavedValue();  // as a save does
        ASSERT_EQ(s->Retrieve(), S_OK);
        c.after_retrieve(s.get());
        EXPECT_EQ(display_of(s.get()), c.expected) << c.name;
    }

    // A copy takes the retrieved text over.
    auto s = bound_setting(u"Camera.Gain");
    ASSERT_EQ(s->Retrieve(), S_OK);
    com_ptr<IAcquireSetting> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    EXPECT_EQ(display_of(clone.get()), u"42");
}

// The check follows the property bound now, never one bound before.
TEST_F(SettingDisplayText, ValuesAreCheckedByThePropertyBoundNow) {
    struct Case {
        const char* name;
        std::function<void(IAcquireSetting*)> rebind;  // from Camera.Gain, once a value was checked there
    };
    const Case cases[] = {
        {"a new path", [](IAcquireSetting* s) { ASSERT_EQ(put_path(s, u"Camera.Binning"), S_OK); }},
        {"an emptied path, then a new one",
         [](IAcquireSetting* s) {
             ASSERT_EQ(put_path(s, nullptr), S_OK);
             ASSERT_EQ(put_path(s, u"Camera.Binning"), S_OK);
         }},
        {"Clear, then a new path",
         [](IAcquireSetting* s) {
             ASSERT_EQ(s->Clear(), S_OK);
             ASSERT_EQ(put_path(s, u"Camera.Binning"), S_OK);
         }},
        {"a copy of a setting bound elsewhere",
         [](IAcquireSetting* s) {
             auto other = bound_setting(u"Camera.Binning");
             ASSERT_EQ(s->CopyFrom(other.get()), S_OK);
         }},
    };
    for (const Case& c : cases) {
        auto s = bound_setting(u"Camera.Gain");
        ASSERT_EQ(s->put_Value(i4(3)), S_OK) << "a number for a number property";
        ASSERT_EQ(s->Retrieve(), S_OK);
        c.rebind(s.get());
        EXPECT_EQ(s->put_Value(i4(3)), acquiremode::E_VALUE_NOT_IN_LIST) << c.name << ": 3 is no binning";
        (void)SetErrorInfo(0, nullptr);
        EXPECT_EQ(s->put_Value(i4(4)), S_OK) << c.name;
        EXPECT_EQ(display_of(s.get()), u"vsBinning4x4") << c.name;
    }
    // And back from an enumeration to a number: 3 is a number again.
    auto s = bound_setting(u"Camera.Binning");
    ASSERT_EQ(s->put_Value(i4(2)), S_OK);
    ASSERT_EQ(put_path(s.get(), u"Camera.Gain"), S_OK);
    EXPECT_EQ(s->put_Value(i4(3)), S_OK);
    EXPECT_EQ(display_of(s.get()), u"3");
}

}  // namespace
