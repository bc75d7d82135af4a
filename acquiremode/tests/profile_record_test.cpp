// A profile written as macro text to the simulated host's recorder: only while
// the recorder records (its state exactly 1), every setting in order with the
// recorder given or the host's own, settings that fail or record nothing passed
// over; a profile of mixed settings recorded, the instrument reset and the
// macro replayed gives every property its recorded value back; AddNew over an
// array-valued host property gives an indexed setting, and a clone of that
// profile keeps every setting, the indexed one with its elements.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "recorder/host.h"
#include "settings/indexed_acquire_setting.h"
#include "settings/recording.h"
#include "settings/variant_equals.h"
#include "support/profile_classes.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;
using vstest::i4;
using vstest::r8;
using vstest::text;

// These register the simulated host and the profile classes for every test in this file.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_classes =
    ::testing::AddGlobalTestEnvironment(new vstest::ProfileClasses);

// UTF-8 copies for gtest's failure messages.
std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }

// The getter is passed as a member-function pointer, so one helper serves Name, Path and
// DisplayString.
std::u16string text_of(IAcquireSetting* s, HRESULT (IAcquireSetting::*get)(BSTR*) noexcept) {
    unique_bstr b;
    EXPECT_EQ((s->*get)(b.put()), S_OK);
    // A null BSTR shows as "<null>", so it differs from an empty name.
    return b ? std::u16string(b.view()) : u"<null>";
}
LONG long_of(IAcquireSetting* s, HRESULT (IAcquireSetting::*get)(LONG*) noexcept) {
    // 12345 is a marker value that shows if the getter leaves its out value unwritten.
    LONG v = 12345;
    EXPECT_EQ((s->*get)(&v), S_OK);
    return v;
}
// Looks up a 1-based position through whichever interface `collection` answers, profile first,
// then indexed setting. If it answers neither, the result is null.
com_ptr<IAcquireSetting> item(IDispatch* collection, LONG position) {
    com_ptr<IAcquireSetting> s;
    if (auto p = com_ptr<IDispatch>(collection).try_as<IAcquireProfile>()) {
        EXPECT_EQ(p->get_Item(i4(position), s.put()), S_OK);
    } else if (auto x = com_ptr<IDispatch>(collection).try_as<IIndexedAcquireSetting>()) {
        EXPECT_EQ(x->get_Item(i4(position), s.put()), S_OK);
    }
    return s;
}

class ProfileRecord : public vstest::ProfileFixture {
protected:
    // The base fixture is set up before the instrument is reset.
    void SetUp() override {
        vstest::ProfileFixture::SetUp();
        vsrec::reset_instrument();  // recorder text, state and fault codes too
        // This is the recorder a profile finds on its own. The test keeps it to set its properties
        // and to pass it in.
        ASSERT_EQ(acquiremode::FindHostRecorder(recorder.put()), S_OK);
        ASSERT_TRUE(recorder);
    }
    void TearDown() override {
        // The recorder is released before the instrument is reset.
        recorder = nullptr;
        vsrec::reset_instrument();
        vstest::ProfileFixture::TearDown();
    }
    // Puts a property of the host's recorder as a script would.
    void put_recorder(const char16_t* name, LONG value) {
        // The property is put by name through IDispatch, so a state such as -1 arrives as a script
        // would send it.
        ASSERT_EQ(vstest::put_property(recorder.get(), name, i4(value)), S_OK);
    }
    // What the host's recorder received since `before`.
    static std::u16string written_since(std::size_t before) {
        const std::u16string all = vsrec::recorder_text();
        // The text only grows between resets. If it ever shrinks, a marker is returned instead of
        // an out-of-range substring.
        return before <= all.size() ? all.substr(before) : u"<recorder text shrank>";
    }
    // A setting added by the profile's AddNew, with a value put when one is
    // given.
    static com_ptr<IAcquireSetting> add(IAcquireProfile* p, const char16_t* name, const char16_t* path,
                                        const VARIANT* value = nullptr) {
        com_ptr<IAcquireSetting> s;
        EXPECT_EQ(p->AddNew(text(name).get(), text(path).get(), s.put()), S_OK) << utf8(path);
        // Without a value, the setting keeps whatever AddNew gave it, which the replay test relies
        // on to take the host's current value.
        if (s && value) {
            EXPECT_EQ(s->put_Value(*value), S_OK) << utf8(path);
        }
        return s;
    }

    com_ptr<IMipRecorder> recorder;
};

TEST_F(ProfileRecord, RecordsOnlyWhileTheRecorderStateIsExactlyOne) {
    auto p = vstest::new_profile(u"P");
    const VARIANT five = i4(5), half = r8(0.5);
    add(p.get(), u"G", u"Camera.Gain", &five);
    add(p.get(), u"E", u"Camera.Exposure", &half);
    // Each recorded assignment is a tab, "path = value" and a carriage return, in the order the
    // settings were added.
    const std::u16string both = u"\tCamera.Gain = 5\r\tCamera.Exposure = 0.5\r";

    struct Case {
        LONG state;  // put as a script puts it; VARIANT_TRUE reads as -1
        bool given;  // the recorder handed over, or the host's found by the profile
        std::u16string expected;
    };
    // Only state 1 writes anything. -1, 0 and 2 write nothing, both with the recorder passed in
    // and with a null argument, where the profile finds the host's recorder.
    const Case cases[] = {{1, true, both},  {1, false, both}, {-1, true, u""},
                          {-1, false, u""}, {0, false, u""},  {2, true, u""}};
    for (const Case& c : cases) {
        put_recorder(u"State", c.state);
        // The length is taken before each call, so only that call's text is compared.
        const std::size_t before = vsrec::recorder_text().size();
        EXPECT_EQ(p->Record(c.given ? recorder.get() : nullptr), S_OK) << c.state;
        EXPECT_EQ(written_since(before), c.expected) << "state " << c.state << (c.given ? ", given" : ", found");
        EXPECT_EQ(vsrec::recorder_state(), c.state) << "recording does not change the state";
    }

    // Late-bound, with the recorder as an object argument.
    put_recorder(u"State", 1);
    const std::size_t before = vsrec::recorder_text().size();
    // The recorder is passed as a VT_DISPATCH argument.
    const unique_variant arg = vstest::dispatch(recorder.get());
    unique_variant result;
    EXPECT_EQ(vstest::call_by_name(p.try_as<IDispatch>().get(), u"Record", DISPATCH_METHOD, {arg}, &result), S_OK);
    EXPECT_EQ(written_since(before), both);
}

// Declared here for the next test and defined after hardware_value.
unique_variant long_array(std::initializer_list<LONG> elements);

// Settings whose recording fails or gives nothing are passed over; the profile
// answers S_OK.
TEST_F(ProfileRecord, SettingsThatFailOrRecordNothingDoNotStopTheOthers) {
    // The host's Camera.Roi becomes a four-element array before AddNew, so the Roi setting takes
    // that array as its value.
    ASSERT_EQ(vsrec::hardware_set(u"Camera.Roi", long_array({1, 2, 3, 4})), S_OK);
    auto p = vstest::new_profile(u"P");
    const VARIANT five = i4(5), half = r8(0.5), one = i4(1);
    add(p.get(), u"G", u"Camera.Gain", &five);
    add(p.get(), u"Roi",
        u"Camera.Roi");                           // retrieved: an array, which asks for a variable number
    add(p.get(), u"U", u"Camera.Nothing", &one);  // unbound: E_FAIL
    add(p.get(), u"S", u"Camera.SerialNumber");   // hidden: S_FALSE
    add(p.get(), u"Gains", u"Camera.Gains");      // indexed: records nothing
    add(p.get(), u"E", u"Camera.Exposure", &half);

    struct Case {
        const char* name;
        const char16_t* fault;  // a fault point of the host's recorder, or none
        std::u16string expected;
    };
    // With variable number 7, the array is declared as "Roi7(0 To 3)", each element is assigned,
    // and then the array is assigned to the property. Gain and Exposure surround it in Add order.
    const Case cases[] = {
        {"no fault", nullptr,
         u"\tCamera.Gain = 5\r\tDim Roi7(0 To 3)\r\tRoi7(0) = 1\r\tRoi7(1) = "
         u"2\r\tRoi7(2) = 3\r\tRoi7(3) = 4\r"
         u"\tCamera.Roi = Roi7\r\tCamera.Exposure = 0.5\r"},
        {"the variable number fails: the array alone is left out", u"NewVariableFailCode",
         u"\tCamera.Gain = 5\r\tCamera.Exposure = 0.5\r"},
        {"every write fails", u"WriteFailCode", u""},
    };
    for (const Case& c : cases) {
        // Each case starts from a reset instrument. The no-fault case writes text, so Start must
        // leave the recorder in its recording state.
        vsrec::reset_instrument();
        ASSERT_EQ(recorder->Start(), S_OK);
        // Makes the next variable number 7, which gives the "Roi7" name in the expected text.
        put_recorder(u"NextVariableNumber", 7);
        // E_ACCESSDENIED is put into the named fault point, so that recorder call fails.
        if (c.fault) put_recorder(c.fault, static_cast<LONG>(E_ACCESSDENIED));
        const std::size_t before = vsrec::recorder_text().size();
        // Whatever fails, the profile still answers S_OK.
        EXPECT_EQ(p->Record(nullptr), S_OK) << c.name;
        EXPECT_EQ(written_since(before), c.expected) << c.name;
    }
}

// Values the instrument does not start with, made by the hardware; the profile
// retrieves them.
struct hardware_value {
    const char16_t* name;
    const char16_t* path;
    unique_variant value;
};

// A one-dimensional VT_I4 array with lower bound 0. For example, {1, 2, 3, 4} fills indexes 0 to 3
// in order.
unique_variant long_array(std::initializer_list<LONG> elements) {
    return vstest::array(VT_I4, {{static_cast<ULONG>(elements.size()), 0}},
                         [&](SAFEARRAY* a) { vstest::put_all<LONG>(a, elements); });
}
// A rows × columns VT_R8 array whose two dimensions both start at `lower`.
unique_variant double_grid(LONG rows, LONG columns, LONG lower) {
    return vstest::array(VT_R8, {{static_cast<ULONG>(rows), lower}, {static_cast<ULONG>(columns), lower}},
                         [&](SAFEARRAY* a) {
                             for (LONG r = 0; r < rows; ++r)
                                 for (LONG c = 0; c < columns; ++c) {
                                     LONG at[2] = {lower + r, lower + c};
                                     // Each value encodes its place. With (2, 3, 1), element (1,1)
                                     // holds 0.5 and element (2,3) holds 12.5.
                                     double x = 10.0 * r + c + 0.5;
                                     (void)SafeArrayPutElement(a, at, &x);
                                 }
                         });
}
// A VT_BSTR array with lower bound 1.
unique_variant string_list(std::initializer_list<const char16_t*> elements) {
    return vstest::array(VT_BSTR, {{static_cast<ULONG>(elements.size()), 1}}, [&](SAFEARRAY* a) {
        LONG i = 1;
        for (const char16_t* e : elements) {
            // SafeArrayPutElement copies a BSTR, so this one can be freed at the end of each turn.
            unique_bstr b(SysAllocString(e));
            (void)SafeArrayPutElement(a, &i, b.get()), ++i;
        }
    });
}
// `x` converted to the type `vt`.
unique_variant converted(VARTYPE vt, double x) {
    // Goes through a double, so converted(VT_BOOL, 1) gives VARIANT_TRUE and converted(VT_I2, 64)
    // gives 64. A failed change is not checked.
    unique_variant v = r8(x);
    (void)VariantChangeType(&v, &v, 0, vt);
    return v;
}

TEST_F(ProfileRecord, AReplayedRecordingGivesTheInstrumentBackItsRecordedState) {
    // The values span many types and path forms: nested properties, an indexed laser, a quoted
    // key, a channel index, and arrays with lower bounds 0 and 1 and with two dimensions.
    hardware_value values[] = {
        {u"Gain", u"Camera.Gain", i4(321)},
        {u"Exposure", u"Camera.Exposure", r8(0.125)},
        {u"Name", u"Camera.Name", vstest::bstr(u"Cam 2")},
        {u"Cooling", u"Camera.Cooling", converted(VT_BOOL, 1)},
        {u"Binning", u"Camera.Binning", i4(4)},
        {u"Filter", u"Filter.Position", i4(2)},
        {u"Voltage", u"Parameters('Voltage')", r8(7.5)},
        {u"Power", u"Lasers(2).Power", r8(33.5)},
        {u"Green", u"Channel(2)", i4(42)},
        {u"Averages", u"Acquisition.Averages", converted(VT_I2, 64)},
        {u"Zoom", u"Acquisition.Zoom", converted(VT_R4, 2.5)},
        {u"Roi", u"Camera.Roi", long_array({8, 16, 32, 64})},
        {u"Pattern", u"Acquisition.Pattern", double_grid(2, 3, 1)},
        {u"Labels", u"Acquisition.Labels", string_list({u"red", u"green", u"blue"})},
    };
    // The host is given each value before AddNew, so the profile retrieves it from the host.
    for (const auto& v : values) {
        std::u16string error;
        ASSERT_EQ(vsrec::hardware_set(v.path, v.value, &error), S_OK) << utf8(v.path) << ": " << utf8(error);
    }

    auto p = vstest::new_profile(u"Mixed");
    // No value is passed, so each setting takes the host value set above.
    for (const auto& v : values) ASSERT_TRUE(add(p.get(), v.name, v.path)) << utf8(v.path);
    add(p.get(), u"Gains",
        u"Camera.Gains");  // an indexed setting among them records nothing
    // 14 plain settings plus Gains make 15.
    LONG count = 0;
    ASSERT_EQ(p->get_Count(&count), S_OK);
    ASSERT_EQ(count, static_cast<LONG>(std::size(values)) + 1);

    // Start puts the recorder in recording, so Record writes.
    ASSERT_EQ(recorder->Start(), S_OK);
    const std::size_t before = vsrec::recorder_text().size();
    ASSERT_EQ(p->Record(nullptr), S_OK);
    const std::u16string macro = written_since(before);
    ASSERT_FALSE(macro.empty());

    // First check: the reset must change every value. Otherwise the later match would prove
    // nothing about the replay.
    vsrec::reset_instrument();
    auto each_plain_setting = [&](auto&& check) {
        // Positions 1 to 14 are the plain settings in values order. Gains, at position 15, is
        // skipped.
        for (LONG i = 1; i <= static_cast<LONG>(std::size(values)); ++i) {
            auto s = item(p.try_as<IDispatch>().get(), i);
            ASSERT_TRUE(s);
            unique_variant current, recorded;
            ASSERT_EQ(s->get_CurrentValue(&current), S_OK) << utf8(text_of(s.get(), &IAcquireSetting::get_Path));
            ASSERT_EQ(s->get_Value(&recorded), S_OK);
            check(text_of(s.get(), &IAcquireSetting::get_Path), current, recorded);
        }
    };
    each_plain_setting([](const std::u16string& path, const VARIANT& current, const VARIANT& recorded) {
        EXPECT_FALSE(acquiremode::VariantEquals(&current, &recorded)) << utf8(path) << ": the reset must change it";
    });

    std::u16string error;
    // The recorded macro is replayed on the reset instrument. Each current value must then equal
    // the value that was recorded.
    ASSERT_EQ(vsrec::replay_macro(macro, &error), S_OK) << utf8(error) << "\n" << utf8(macro);
    each_plain_setting([](const std::u16string& path, const VARIANT& current, const VARIANT& recorded) {
        EXPECT_TRUE(acquiremode::VariantEquals(&current, &recorded)) << utf8(path);
    });
}

TEST_F(ProfileRecord, AddNewOverAnArrayPropertyAndACloneThatKeepsEverything) {
    auto p = vstest::new_profile(u"With arrays", u"cat");
    const VARIANT gain = i4(77);
    add(p.get(), u"gain", u"Camera.Gain", &gain);
    // Camera.Gains and Camera.Offsets are array-valued on the host.
    auto gains = add(p.get(), u"gains", u"Camera.Gains");
    add(p.get(), u"offsets", u"Camera.Offsets");
    // An array-valued property gives an indexed setting.
    auto indexed = gains.try_as<IIndexedAcquireSetting>();
    ASSERT_TRUE(indexed) << "an array-valued property gives an indexed setting";
    EXPECT_EQ(long_of(gains.get(), &IAcquireSetting::get_Index), -2) << "counted from 0";
    // Elements arrive as loading adds them.
    const VARIANT ten = i4(10), twenty = i4(20);
    // The elements are added directly through the implementation class's Add, as a load would add
    // them.
    for (auto [name, path, value] :
         {std::tuple{u"g0", u"Camera.Gains(0)", &ten}, std::tuple{u"g1", u"Camera.Gains(1)", &twenty}}) {
        auto element = vstest::new_setting(name, path);
        ASSERT_EQ(element->put_Value(*value), S_OK);
        // The cast holds only for an object of the indexed setting class, which the check above
        // confirmed.
        ASSERT_EQ(static_cast<CIndexedAcquireSetting*>(indexed.get())->Add(element.get()), S_OK);
    }

    com_ptr<IAcquireProfile> clone;
    ASSERT_EQ(p->Clone(clone.put()), S_OK);
    ASSERT_TRUE(clone);
    unique_bstr name, category;
    EXPECT_EQ(clone->get_Name(name.put()), S_OK);
    EXPECT_EQ(clone->get_Category(category.put()), S_OK);
    EXPECT_EQ(name.view(), u"With arrays");
    EXPECT_EQ(category.view(), u"cat");
    LONG count = 0;
    ASSERT_EQ(clone->get_Count(&count), S_OK);
    // The clone keeps all three settings and the profile's name and category.
    ASSERT_EQ(count, 3);

    // Every setting: a copy of its own class, with name, path and binding.
    for (LONG i = 1; i <= 3; ++i) {
        // The same position in the original and in the clone.
        auto original = item(p.try_as<IDispatch>().get(), i), copy = item(clone.try_as<IDispatch>().get(), i);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), original.get()) << i;
        // At each position the copy has the same kind as the original, indexed or plain.
        EXPECT_EQ(static_cast<bool>(copy.try_as<IIndexedAcquireSetting>()),
                  static_cast<bool>(original.try_as<IIndexedAcquireSetting>()))
            << i;
        EXPECT_EQ(text_of(copy.get(), &IAcquireSetting::get_Name), text_of(original.get(), &IAcquireSetting::get_Name));
        EXPECT_EQ(text_of(copy.get(), &IAcquireSetting::get_Path), text_of(original.get(), &IAcquireSetting::get_Path));
        EXPECT_EQ(long_of(copy.get(), &IAcquireSetting::get_Index),
                  long_of(original.get(), &IAcquireSetting::get_Index));
        EXPECT_EQ(long_of(copy.get(), &IAcquireSetting::get_PropertyID),
                  long_of(original.get(), &IAcquireSetting::get_PropertyID));
        com_ptr<IDispatch> object;
        EXPECT_EQ(copy->get_Object(object.put()), S_OK);
        // Each copy is expected to be bound to a host object.
        EXPECT_TRUE(object) << "bound again: " << i;
    }
    // The plain setting's value and text.
    auto plain = item(clone.try_as<IDispatch>().get(), 1);
    unique_variant v;
    ASSERT_EQ(plain->get_Value(&v), S_OK);
    EXPECT_TRUE(acquiremode::VariantEquals(&v, &gain));
    // The display text of the integer 77 is "77".
    EXPECT_EQ(text_of(plain.get(), &IAcquireSetting::get_DisplayString), u"77");
    // The indexed setting's elements, cloned in order.
    auto copied = item(clone.try_as<IDispatch>().get(), 2).try_as<IIndexedAcquireSetting>();
    // Position 2 of the clone is the copied indexed setting.
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (LONG i = 1; i <= 2; ++i) {
        auto original = item(gains.get(), i), element = item(copied.get(), i);
        ASSERT_TRUE(element);
        EXPECT_NE(element.get(), original.get());
        EXPECT_EQ(text_of(element.get(), &IAcquireSetting::get_Name),
                  text_of(original.get(), &IAcquireSetting::get_Name));
        unique_variant value;
        ASSERT_EQ(element->get_Value(&value), S_OK);
        // The elements keep their order: element 1 holds 10 and element 2 holds 20, each as a new
        // object.
        EXPECT_TRUE(acquiremode::VariantEquals(&value, i == 1 ? &ten : &twenty)) << i;
    }
}

}  // namespace
