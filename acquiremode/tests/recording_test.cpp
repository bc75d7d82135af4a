// Macro recording of settings against the simulated host's recorder: the exact text of every
// form (display text with and without quotes, host parameters, values without display text,
// arrays of one, two and more dimensions, their variable names), quotes in paths and texts,
// what records nothing,
// the order and number of recorder calls (through a recorder of the test's own), the
// recording-state check of a profile's recording, and a recorded macro replayed against a
// reset instrument giving back every recorded value.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquiremode/interfaces.h"
#include "counting_unknown.h"
#include "module/class_table.h"
#include "recorder/host.h"
#include "settings/recording.h"
#include "settings/variant_equals.h"
#include "support/simulated_host.h"
#include "variant_builders.h"

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// Registers the class object for CLSID_AcquireSetting once for the whole test program and keeps
// the cookie so TearDown can revoke it; every CoCreateInstance made by setting() depends on this
// registration.
class SettingClass : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(acquiremode::register_class_object(CLSID_AcquireSetting, &cookie), S_OK); }
    void TearDown() override { (void)CoRevokeClassObject(cookie); }
    // Shared by SetUp and TearDown; static inline so the environment object needs no other state.
    static inline DWORD cookie = 0;
};
// Both environments are added during static initialization, and gtest sets environments up in the
// order they were added and tears them down in reverse, so the simulated host registry exists
// before the class object is registered and outlives it.
[[maybe_unused]] ::testing::Environment* const g_host =
    ::testing::AddGlobalTestEnvironment(new vstest::SimulatedHostRegistry);
[[maybe_unused]] ::testing::Environment* const g_class = ::testing::AddGlobalTestEnvironment(new SettingClass);

using vstest::boolean;
using vstest::i4;
using vstest::r8;
// Short alias so the case tables below can write str(u"...") for a BSTR variant.
unique_variant str(const char16_t* s) { return vstest::bstr(s); }

// An array of `type` with the given bounds (first dimension first); element i in storage
// order (the first dimension fastest) is `element(i)`.
unique_variant array(VARTYPE type, std::vector<SAFEARRAYBOUND> bounds,
                     const std::function<unique_variant(LONG)>& element) {
    // The filler lambda computes the element count as the product of every dimension's cElements,
    // for example bounds {{2,1},{2,0}} give 2 x 2 = 4 slots, and fills them in storage order
    // through the raw data pointer.
    return vstest::array(type, bounds, [&](SAFEARRAY* a) {
        ULONG count = 1;
        for (const auto& b : bounds) count *= b.cElements;
        void* data = nullptr;
        ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
        for (ULONG i = 0; i < count; ++i) {
            const unique_variant e = element(static_cast<LONG>(i));
            // VT_VARIANT slots get a VariantCopy of the element, VT_BSTR slots get a fresh
            // SysAllocString owned by the array, and any other type gets cbElements bytes copied
            // from the start of the element's value, which for VT_I4 is the 4-byte lVal.
            if (type == VT_VARIANT) (void)VariantCopy(static_cast<VARIANT*>(data) + i, &e);
            else if (type == VT_BSTR) static_cast<BSTR*>(data)[i] = SysAllocString(e.bstrVal);
            else std::memcpy(static_cast<char*>(data) + i * a->cbElements, &e.lVal, a->cbElements);
        }
        // Unaccessing after the loop balances the lock taken by SafeArrayAccessData, so the array
        // can later be copied or destroyed by the code under test.
        ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
    });
}

// A null text passes a null BSTR rather than an empty one, which the "null name" case needs; the
// unique_bstr frees the allocated string once the put returns.
HRESULT put_text(IAcquireSetting* s, HRESULT (IAcquireSetting::*put)(BSTR), const char16_t* text) {
    unique_bstr b(text ? SysAllocString(text) : nullptr);
    return (s->*put)(b.get());
}

// Creates a setting and puts name, path and value in that order; checks use EXPECT rather than
// ASSERT because gtest's ASSERT only works in functions returning void, and a failed creation
// returns an empty pointer that callers stop on with ASSERT_TRUE.
com_ptr<IAcquireSetting> setting(const char16_t* name, const char16_t* path, const VARIANT& value) {
    com_ptr<IAcquireSetting> s;
    EXPECT_EQ(CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), s.put_void()),
              S_OK);
    if (!s) return s;
    EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Name, name), S_OK);
    EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_Path, path), S_OK);
    // The path is streamed in UTF-8 so a failing put names the path that was refused.
    EXPECT_EQ(s->put_Value(value), S_OK) << platform::utf16_to_utf8(path);
    return s;
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        root = vstest::new_host_root();  // loads the host, as binding a setting would
        // Resetting the instrument makes each test start from the same values, and the recorder
        // found afterwards is the host recorder that Record(nullptr) and RecordSettings(...,
        // nullptr) are expected to write to.
        vsrec::reset_instrument();
        ASSERT_EQ(acquiremode::FindHostRecorder(recorder.put()), S_OK);
    }
    // What the host's recorder received since `before`.
    std::u16string written_since(std::size_t before) {
        const std::u16string text = vsrec::recorder_text();
        // The recorder's text only grows, so the suffix after `before` is what one action wrote;
        // if the text got shorter, a marker that matches no expectation is returned instead of
        // letting substr throw std::out_of_range.
        return before <= text.size() ? text.substr(before) : u"<recorder text shrank>";
    }
    // The number the recorder hands out next, without taking it from the component.
    LONG next_variable_number() {
        // The call consumes one number here and predicts the following one as n + 1; if it hands
        // out 3, the setting's Record is expected to name its array variable with 4.
        LONG n = 1;
        EXPECT_EQ(recorder->NewVariableNumber(&n), S_OK);
        return n + 1;
    }
    // Holding the host root keeps the host loaded for the whole test.
    com_ptr<IDispatch> root;
    com_ptr<IMipRecorder> recorder;
};

TEST_F(Recording, EveryFormGivesItsExactText) {
    struct Case {
        const char* name;
        const char16_t* setting_name;
        const char16_t* path;
        unique_variant value;
        const char16_t* display;  // put after the value when not null ("" clears it)
        HRESULT expected_hr;
        std::u16string expected;  // '@' stands for the variable number
    };
    // Seven dimensions of one element each, lower bound 0, a form that must record nothing.
    const auto seven_dims = [] {
        return array(VT_I4, std::vector<SAFEARRAYBOUND>(7, {1, 0}), [](LONG) { return i4(1); });
    };
    const Case cases[] = {
        {"display text with an apostrophe, value a string", u"N", u"Camera.Name", str(u"Bob's camera"), nullptr, S_OK,
         u"\tCamera.Name = \"Bob's camera\"\r"},
        {"display text with double quotes: doubled inside the quotes", u"N", u"Camera.Name", str(u"\"A\" cam"), nullptr,
         S_OK, u"\tCamera.Name = \"\"\"A\"\" cam\"\r"},
        {"number with display text 5", u"G", u"Camera.Gain", i4(5), nullptr, S_OK, u"\tCamera.Gain = 5\r"},
        {"boolean", u"C", u"Camera.Cooling", boolean(true), nullptr, S_OK, u"\tCamera.Cooling = True\r"},
        {"enumeration by its constant", u"B", u"Camera.Binning", i4(2), nullptr, S_OK,
         u"\tCamera.Binning = vsBinning2x2\r"},
        {"host parameter: its display text, text index quoted", u"V", u"Parameters('Voltage')", r8(12.5), nullptr, S_OK,
         u"\tParameters(\"Voltage\").DisplayString = \"12.5 V\"\r"},
        {"display text put by hand", u"E", u"Camera.Exposure", r8(0.5), u"half", S_OK, u"\tCamera.Exposure = half\r"},
        {"no display text: the value as text", u"E", u"Camera.Exposure", r8(0.25), u"", S_OK,
         u"\tCamera.Exposure = 0.25\r"},
        {"no display text: a string unquoted", u"N", u"Camera.Name", str(u"abc"), u"", S_OK, u"\tCamera.Name = abc\r"},
        {"one dimension", u"Gain", u"Camera.Gain", array(VT_I4, {{2, 0}}, [](LONG i) { return i4(10 * (i + 1)); }),
         nullptr, S_OK, u"\tDim Gain@(0 To 1)\r\tGain@(0) = 10\r\tGain@(1) = 20\r\tCamera.Gain = Gain@\r"},
        // Storage order runs the first dimension fastest: (1,0)=0 (2,0)=1 (1,1)=2 (2,1)=3.
        {"two dimensions, the last varying fastest", u"M", u"Camera.Roi",
         array(VT_I4, {{2, 1}, {2, 0}}, [](LONG i) { return i4(i); }), nullptr, S_OK,
         u"\tDim M@(1 To 2,0 To 1)\r\tM@(1,0) = 0\r\tM@(1,1) = 2\r\tM@(2,0) = 1\r\tM@(2,1) = 3\r\tCamera.Roi = M@\r"},
        {"strings and variants unquoted, apostrophes kept", u"S", u"Camera.Roi",
         array(VT_VARIANT, {{3, -1}}, [](LONG i) { return i == 0   ? str(u"it's")
                                                          : i == 1 ? r8(1.5)
                                                                   : vstest::null(); }),
         nullptr, S_OK, u"\tDim S@(-1 To 1)\r\tS@(-1) = it's\r\tS@(0) = 1.5\r\tS@(1) = \r\tCamera.Roi = S@\r"},
        {"string array", u"T", u"Camera.Roi", array(VT_BSTR, {{1, 5}}, [](LONG) { return str(u"x y"); }), nullptr, S_OK,
         u"\tDim T@(5 To 5)\r\tT@(5) = x y\r\tCamera.Roi = T@\r"},
        // An array variable's name is an identifier made of the setting's name.
        {"name with a blank and an apostrophe", u"Roi area's", u"Camera.Roi",
         array(VT_I4, {{1, 0}}, [](LONG) { return i4(4); }), nullptr, S_OK,
         u"\tDim Roiareas@(0 To 0)\r\tRoiareas@(0) = 4\r\tCamera.Roi = Roiareas@\r"},
        {"name starting with a digit", u"2nd_roi", u"Camera.Roi", array(VT_I4, {{1, 0}}, [](LONG) { return i4(4); }),
         nullptr, S_OK, u"\tDim V2nd_roi@(0 To 0)\r\tV2nd_roi@(0) = 4\r\tCamera.Roi = V2nd_roi@\r"},
        {"null name", nullptr, u"Camera.Roi", array(VT_I4, {{1, 0}}, [](LONG) { return i4(4); }), nullptr, S_OK,
         u"\tDim Value@(0 To 0)\r\tValue@(0) = 4\r\tCamera.Roi = Value@\r"},
        {"name of nothing but signs", u"\u00e9 -", u"Camera.Roi", array(VT_I4, {{1, 0}}, [](LONG) { return i4(4); }),
         nullptr, S_OK, u"\tDim Value@(0 To 0)\r\tValue@(0) = 4\r\tCamera.Roi = Value@\r"},
        {"seven dimensions: nothing", u"X", u"Camera.Roi", seven_dims(), nullptr, S_OK, u""},
        {"a value without text form: nothing", u"D", u"Camera.Detector", vstest::null(), nullptr, S_OK, u""},
        {"hidden: nothing", u"H", u"Camera.SerialNumber", str(u"123"), nullptr, S_FALSE, u""},
        {"unbound: nothing", u"U", u"No.Such.Path", i4(1), nullptr, E_FAIL, u""},
    };
    // Each case builds a fresh setting and records it into the host recorder; Record gets nullptr
    // as its recorder, and the text the host recorder received is compared with the case's
    // expectation.
    for (const Case& c : cases) {
        auto s = setting(c.setting_name, c.path, c.value);
        ASSERT_TRUE(s) << c.name;
        // Display text is put only after the value; the empty string clears it, so the value's own
        // text form is what gets recorded.
        if (c.display) {
            EXPECT_EQ(put_text(s.get(), &IAcquireSetting::put_DisplayString, c.display), S_OK) << c.name;
        }
        // The number is predicted before Record runs, so Record's own NewVariableNumber call is
        // the one that hands it out.
        const LONG number = next_variable_number();
        const std::size_t before = vsrec::recorder_text().size();
        EXPECT_EQ(s->Record(nullptr), c.expected_hr) << c.name;

        std::u16string expected = c.expected;
        const std::u16string n = platform::utf8_to_utf16(std::to_string(number));
        // The search restarts after the inserted digits, so in "Gain@(0)" with number 4 each '@'
        // becomes "4" and the next search starts just past it; digits never contain '@', so the
        // loop ends.
        for (std::size_t at = expected.find(u'@'); at != std::u16string::npos; at = expected.find(u'@', at + n.size()))
            expected.replace(at, 1, n);
        EXPECT_EQ(written_since(before), expected) << c.name;
    }
}

// A recorder of the test's own: it logs each call and can fail or answer as told.
class CFakeRecorder final : public platform::implements<CFakeRecorder, IMipRecorder> {
public:
    // Every call received, in order, as text; compared whole, so an extra or missing call fails.
    std::vector<std::u16string> calls;
    // Answer to get_State; only 1 lets RecordSettings record.
    LONG state = 1;
    // Number handed out by NewVariableNumber, so the "Gain3" names in the expectations come from
    // this default.
    LONG number = 3;
    HRESULT number_result = S_OK;
    HRESULT write_result = S_OK;

    // The IDispatch part is not needed by the code under test in these cases, so each method
    // refuses with E_NOTIMPL.
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return E_NOTIMPL;
    }
    // Start, Stop and get_Text are not called on this recorder in any case here.
    HRESULT Start() noexcept override { return E_NOTIMPL; }
    HRESULT Stop() noexcept override { return E_NOTIMPL; }
    HRESULT get_Text(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT get_State(LONG* p) noexcept override {
        calls.push_back(u"State");
        *p = state;
        return S_OK;
    }
    HRESULT NewVariableNumber(LONG* p) noexcept override {
        // The logged value is what the caller passed in, so "NewVariableNumber(1)" checks the
        // incoming value too; on failure *p is left as the caller set it.
        calls.push_back(u"NewVariableNumber(" + platform::utf8_to_utf16(std::to_string(*p)) + u")");
        if (SUCCEEDED(number_result)) *p = number;
        return number_result;
    }
    HRESULT Write(BSTR text) noexcept override {
        // The whole text of one Write is logged as one entry, which shows that an array and its
        // assignment go out in a single call.
        calls.push_back(u"Write " + std::u16string(platform::bstr_view(text)));
        return write_result;
    }
};

TEST_F(Recording, RecorderCallsAndTheirFailures) {
    struct Case {
        const char* name;
        const char16_t* path;
        unique_variant value;
        // Null leaves the fake with its defaults: state 1, number 3, every call succeeding.
        std::function<void(CFakeRecorder&)> arrange;
        HRESULT expected_hr;
        std::vector<std::u16string> expected_calls;
    };
    // A two-element array holding 10 and 20, built fresh for each case that needs it.
    const auto pair = [] { return array(VT_I4, {{2, 0}}, [](LONG i) { return i4(10 * (i + 1)); }); };
    const Case cases[] = {
        {"the example array, the recorder handing out 3",
         u"Camera.Gain",
         pair(),
         nullptr,
         S_OK,
         {u"NewVariableNumber(1)",
          u"Write \tDim Gain3(0 To 1)\r\tGain3(0) = 10\r\tGain3(1) = 20\r\tCamera.Gain = Gain3\r"}},
        {"a failing write is the result",
         u"Camera.Gain",
         i4(5),
         [](CFakeRecorder& r) { r.write_result = E_ACCESSDENIED; },
         E_ACCESSDENIED,
         {u"Write \tCamera.Gain = 5\r"}},
        {"a failing variable number writes nothing",
         u"Camera.Gain",
         pair(),
         [](CFakeRecorder& r) { r.number_result = E_OUTOFMEMORY; },
         E_OUTOFMEMORY,
         {u"NewVariableNumber(1)"}},
        {"hidden: no call at all", u"Camera.SerialNumber", str(u"1"), nullptr, S_FALSE, {}},
        {"unbound: no call at all", u"", i4(1), nullptr, E_FAIL, {}},
        {"no text form: no call at all", u"Camera.Detector", vstest::null(), nullptr, S_OK, {}},
    };
    // Each case gets its own fake, so the logged calls start empty and its arranged failures do
    // not leak into later cases.
    for (const Case& c : cases) {
        vstest::LiveObjectScope scope;
        auto fake = platform::make<CFakeRecorder>();
        if (c.arrange) c.arrange(*fake);
        auto s = setting(u"Gain", c.path, c.value);
        ASSERT_TRUE(s) << c.name;
        // Recording one setting with an explicit recorder asks no State, so no case expects a
        // State entry; the failing number stops before any Write, and a failing Write's result is
        // returned as is.
        EXPECT_EQ(s->Record(fake.get()), c.expected_hr) << c.name;
        EXPECT_EQ(fake->calls, c.expected_calls) << c.name;
    }
}

TEST_F(Recording, SettingsRecordOnlyWhileTheStateIsExactlyOne) {
    struct Case {
        LONG state;
        bool records;
    };
    std::vector<com_ptr<IAcquireSetting>> settings{setting(u"G", u"Camera.Gain", i4(5)),
                                                   setting(u"H", u"Camera.SerialNumber", str(u"1")),
                                                   setting(u"E", u"Camera.Exposure", r8(0.5))};
    // Only state 1 records; -1, 0 and 2 each lead to a single State query and no writes, while
    // RecordSettings still returns S_OK, even though the hidden serial number setting alone would
    // give S_FALSE.
    for (const Case& c : {Case{1, true}, Case{-1, false}, Case{0, false}, Case{2, false}}) {
        auto fake = platform::make<CFakeRecorder>();
        fake->state = c.state;
        EXPECT_EQ(acquiremode::RecordSettings(settings, fake.get()), S_OK) << c.state;
        // State is asked once per RecordSettings call, not once per setting, and the hidden
        // setting adds no Write.
        std::vector<std::u16string> expected{u"State"};
        if (c.records)
            expected.insert(expected.end(), {u"Write \tCamera.Gain = 5\r", u"Write \tCamera.Exposure = 0.5\r"});
        EXPECT_EQ(fake->calls, expected) << c.state;
    }
    // The host's recorder, found by the component, with its state put by a script.
    const unique_variant minus_one = i4(-1);
    // The state is put through the recorder's scripting property, as a macro would, so the
    // component must read it from the host recorder it finds itself.
    ASSERT_EQ(vstest::put_property(recorder.get(), u"State", minus_one), S_OK);
    const std::size_t before = vsrec::recorder_text().size();
    EXPECT_EQ(acquiremode::RecordSettings(settings, nullptr), S_OK);
    EXPECT_EQ(written_since(before), u"");
    // `before` is not taken again, so the expected text spans both calls and proves the call made
    // while the state was -1 wrote nothing.
    ASSERT_EQ(recorder->Start(), S_OK);
    EXPECT_EQ(acquiremode::RecordSettings(settings, nullptr), S_OK);
    EXPECT_EQ(written_since(before), u"\tCamera.Gain = 5\r\tCamera.Exposure = 0.5\r");
}

// Names and texts with blanks, apostrophes and double quotes replay to the same values.
TEST_F(Recording, ReplayGivesTheInstrumentBackItsRecordedValues) {
    // Four elements: 8, 16, 32 and 48.
    const auto roi = [] { return array(VT_I4, {{4, 0}}, [](LONG i) { return i4(i == 0 ? 8 : 16 * i); }); };
    std::vector<com_ptr<IAcquireSetting>> settings{
        setting(u"Gain", u"Camera.Gain", i4(321)),
        setting(u"Exposure", u"Camera.Exposure", r8(0.125)),
        setting(u"Name", u"Camera.Name", str(u"Bob's \"best\" cam 2")),
        setting(u"Cooling", u"Camera.Cooling", boolean(true)),
        setting(u"Binning", u"Camera.Binning", i4(4)),
        setting(u"Filter", u"Filter.Position", i4(2)),
        setting(u"Voltage", u"Parameters('Voltage')", r8(7.5)),
        setting(u"Power", u"Lasers(2).Power", r8(33.5)),
        setting(u"Green", u"Channel(2)", i4(42)),
        setting(u"Roi area's", u"Camera.Roi", roi()),
    };
    ASSERT_EQ(recorder->Start(), S_OK);
    const std::size_t before = vsrec::recorder_text().size();
    ASSERT_EQ(acquiremode::RecordSettings(settings, nullptr), S_OK);
    const std::u16string macro = written_since(before);

    // Every current value is checked to differ from its recorded one after the reset; otherwise a
    // replay could pass without restoring anything.
    vsrec::reset_instrument();
    for (const auto& s : settings) {
        unique_bstr path;
        ASSERT_EQ(s->get_Path(path.put()), S_OK);
        unique_variant current, value;
        ASSERT_EQ(s->get_CurrentValue(&current), S_OK) << platform::utf16_to_utf8(path.view());
        ASSERT_EQ(s->get_Value(&value), S_OK);
        ASSERT_FALSE(acquiremode::VariantEquals(&current, &value)) << "the reset must change every recorded value";
    }
    std::u16string error;
    // On failure, both the replay error and the full macro are printed so the line that did not
    // run can be found.
    ASSERT_EQ(vsrec::replay_macro(macro, &error), S_OK) << platform::utf16_to_utf8(error) << "\n"
                                                        << platform::utf16_to_utf8(macro);
    // After the replay each setting's current value must equal the value it was given, array
    // included.
    for (const auto& s : settings) {
        unique_bstr path;
        ASSERT_EQ(s->get_Path(path.put()), S_OK);
        unique_variant current, value;
        ASSERT_EQ(s->get_CurrentValue(&current), S_OK);
        ASSERT_EQ(s->get_Value(&value), S_OK);
        EXPECT_TRUE(acquiremode::VariantEquals(&current, &value)) << platform::utf16_to_utf8(path.view());
    }
}

}  // namespace
