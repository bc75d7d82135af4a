// The macro recorder: found through the exported application pointer, its state, variable
// numbers and written text; and replay of recorded macro text against the instrument.
#include <dlfcn.h>

#include "host/host_contract.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using platform::com_ptr;

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        use_in_process_host();
        vsrec::reset_instrument();
        // As a component finds it: the application pointer by symbol name, then "Recorder".
        auto app = static_cast<IDispatch**>(dlsym(RTLD_DEFAULT, host_contract::k_application_symbol));
        ASSERT_TRUE(app && *app);
        recorder = object(*app, u"Recorder");
        ASSERT_TRUE(recorder);
        root = new_root();
    }
    // Runs macro text through the recorder's Replay by name; the error text on failure.
    HRESULT replay(std::u16string_view text, std::u16string* error = nullptr) {
        const var macro(text);
        // The macro travels as the single argument of a method call. On failure the invoke helper
        // places the exception text in error.
        return invoke(recorder.get(), u"Replay", DISPATCH_METHOD, {macro}, nullptr, nullptr, error);
    }
    var value_at(std::u16string_view path) {
        var v;
        // Reads the instrument directly by path, bypassing the object model, so replay results are
        // checked independently of IDispatch gets.
        EXPECT_EQ(vsrec::hardware_get(path, &v), S_OK) << platform::utf16_to_utf8(path);
        return v;
    }
    com_ptr<IDispatch> recorder, root;
};

TEST_F(Recorder, ContractSlotsAnswerAsTheComponentReliesOn) {
    auto r = recorder.try_as<IMipRecorder>();
    ASSERT_TRUE(r);
    // Starts at 5 so that a get_State that fails to write its result is caught.
    LONG state = 5;
    EXPECT_EQ(r->get_State(&state), S_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(call(recorder.get(), u"Start"), S_OK);
    EXPECT_EQ(r->get_State(&state), S_OK);
    EXPECT_EQ(state, 1);
    // Another non-zero state, as some hosts answer while recording.
    EXPECT_EQ(put(recorder.get(), u"State", var(LONG(-1))), S_OK);
    EXPECT_EQ(r->get_State(&state), S_OK);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(vsrec::recorder_state(), -1);
    EXPECT_EQ(r->Stop(), S_OK);
    EXPECT_EQ(vsrec::recorder_state(), 0);

    // The argument carries the count of numbers requested in and the first reserved number out. So
    // second is first plus 1 and third is second plus 3. If first were 1, second would be 2 and
    // third 5.
    LONG first = 1, second = 3, third = 1;
    EXPECT_EQ(r->NewVariableNumber(&first), S_OK);
    EXPECT_EQ(r->NewVariableNumber(&second), S_OK);  // asks for three
    EXPECT_EQ(r->NewVariableNumber(&third), S_OK);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 3);

    platform::unique_bstr a(std::u16string_view(u"\tCamera.Gain = 5\r")), b(std::u16string_view(u"\tStage.X = 1\r"));
    EXPECT_EQ(r->Write(a.get()), S_OK);
    EXPECT_EQ(r->Write(b.get()), S_OK);
    var text;
    ASSERT_EQ(get(recorder.get(), u"Text", &text), S_OK);
    // Write appends each text as given, with no separator added, so the lines keep their own tab
    // and carriage return.
    EXPECT_EQ(text_of(text), u"\tCamera.Gain = 5\r\tStage.X = 1\r");
    EXPECT_EQ(call(recorder.get(), u"Clear"), S_OK);
    EXPECT_EQ(vsrec::recorder_text(), u"");
}

TEST_F(Recorder, ApplicationIsReachableFromEveryRootAndShowsTheState) {
    auto app = object(root.get(), u"Application");
    ASSERT_TRUE(app);
    auto exported = *static_cast<IDispatch**>(dlsym(RTLD_DEFAULT, host_contract::k_application_symbol));
    // Both sides are compared as IUnknown, because COM identity is only defined on the IUnknown
    // pointer.
    EXPECT_EQ(app.try_as<IUnknown>().get(), platform::com_ptr<IDispatch>(exported).try_as<IUnknown>().get());
    ASSERT_EQ(vsrec::hardware_set(u"Stage.Z", 7.5), S_OK);
    var text;
    ASSERT_EQ(get(app.get(), u"StateText", &text), S_OK);
    // StateText lists instrument values as "path = value" lines, each ending in a line feed.
    EXPECT_NE(text_of(text).find(u"Stage.Z = 7.5\n"), std::u16string::npos);
    auto instrument = object(app.get(), u"Instrument");
    ASSERT_TRUE(instrument);
    EXPECT_TRUE(object(instrument.get(), u"Camera"));
}

TEST_F(Recorder, ReplayOfARecordedMacroLeavesTheInstrumentAsDescribed) {
    auto r = recorder.try_as<IMipRecorder>();
    ASSERT_EQ(r->Start(), S_OK);
    LONG n = 1;
    ASSERT_EQ(r->NewVariableNumber(&n), S_OK);
    // Reserving a number gives the array variable a name that can't clash with another recorded
    // variable.
    const std::u16string roi = u"Roi" + platform::utf8_to_utf16(std::to_string(n));
    // What recording writes: numbers, quoted strings (apostrophes became double quotes),
    // parameter display texts, constants, and an array through a declared variable.
    const std::u16string lines[] = {
        u"\tCamera.Gain = 17\r",
        u"\tCamera.Exposure = 0.125\r",
        u"\tCamera.Name = \"Bob\"s camera\"\r",
        u"\tCamera.Cooling = True\r",
        u"\tCamera.Binning = vsBinning2x2\r",
        u"\tLasers(2).Power = 33.5\r",
        u"\tChannel(\"Blue\") = 7\r",
        u"\tCamera.Detector.Gain(1) = 2.5\r",
        u"\tFilter.Position = GFP 525/50\r",
        u"\tParameters(\"Frequency\").DisplayString = \"800 Hz\"\r",
        u"\tDim " + roi + u"(0 To 3)\r",
        u"\t" + roi + u"(0) = 8\r",
        u"\t" + roi + u"(1) = 16\r",
        u"\t" + roi + u"(2) = 320\r",
        u"\t" + roi + u"(3) = 240\r",
        u"\tCamera.Roi = " + roi + u"\r",
    };
    for (const auto& line : lines) {
        platform::unique_bstr b(line);
        ASSERT_EQ(r->Write(b.get()), S_OK);
    }
    ASSERT_EQ(r->Stop(), S_OK);
    const std::u16string macro = vsrec::recorder_text();

    // The reset clears every value written while building the macro, so whatever the checks below
    // find came from replay.
    vsrec::reset_instrument();
    std::u16string error;
    ASSERT_EQ(replay(macro, &error), S_OK) << platform::utf16_to_utf8(error);

    EXPECT_EQ(value_at(u"Camera.Gain").lVal, 17);
    EXPECT_EQ(value_at(u"Camera.Exposure").dblVal, 0.125);
    // The recorded text keeps the embedded double quote as part of the string, so it must come
    // back in the stored name.
    EXPECT_EQ(text_of(value_at(u"Camera.Name")), u"Bob\"s camera");
    EXPECT_EQ(value_at(u"Camera.Cooling").boolVal, VARIANT_TRUE);
    EXPECT_EQ(value_at(u"Camera.Binning").lVal, 2);
    EXPECT_EQ(value_at(u"Lasers(2).Power").dblVal, 33.5);
    EXPECT_EQ(value_at(u"Channel('Blue')").lVal, 7);
    EXPECT_EQ(value_at(u"Camera.Detector.Gain(1)").dblVal, 2.5);
    EXPECT_EQ(value_at(u"Filter.Position").lVal, 2);
    // The display text "800 Hz" is parsed into the number 800.
    EXPECT_EQ(value_at(u"Parameters('Frequency')").dblVal, 800.0);
    var area = value_at(u"Camera.Roi");
    // The array declared 0 To 3 arrives as a zero-based VT_I4 array in the order it was filled.
    ASSERT_EQ(area.vt, VT_ARRAY | VT_I4);
    const LONG expected[] = {8, 16, 320, 240};
    for (LONG i = 0; i < 4; ++i) {
        LONG element = 0;
        ASSERT_EQ(SafeArrayGetElement(area.parray, &i, &element), S_OK);
        EXPECT_EQ(element, expected[i]);
    }
}

// Each row's message must start with "Line N:" (counting from 1) and the failing line's text. The
// row covers one kind of failure: an unsupported statement, an unknown member, a value out of
// range, an index outside the declared bounds, reversed bounds, a parameter value out of range, or
// an unbalanced parenthesis.
TEST_F(Recorder, ReplayStopsAtTheFirstLineItCannotRunAndNamesIt) {
    struct Case {
        const char16_t* macro;
        const char16_t* named;  // expected at the start of the message
    };
    const Case cases[] = {
        {u"\tStage.X = 5\r\tPrint Stage.X\r\tStage.Y = 6\r", u"Line 2: Print Stage.X"},
        {u"\tStage.X = 5\r\tStage.Nowhere = 1\r", u"Line 2: Stage.Nowhere = 1"},
        {u"\tStage.X = 5\r\tCamera.Gain = 99999\r", u"Line 2: Camera.Gain = 99999"},
        {u"\tDim A1(0 To 1)\r\tA1(2) = 4\r", u"Line 2: A1(2) = 4"},
        {u"\tDim A1(3 To 1)\r", u"Line 1: Dim A1(3 To 1)"},
        {u"\tStage.X = 5\r\tParameters(\"Voltage\").DisplayString = \"99 V\"\r", u"Line 2: Parameters"},
        {u"\tStage.X = (5\r", u"Line 1: Stage.X = (5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.macro));
        // Resets before each row so every row starts from Stage.X and Stage.Y at 0.
        vsrec::reset_instrument();
        std::u16string error;
        EXPECT_TRUE(FAILED(replay(c.macro, &error)));
        // rfind with a start position of 0 only matches at the beginning, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind(c.named, 0), 0u) << platform::utf16_to_utf8(error);
        // The first row sets Stage.Y after its failing line, so Stage.Y at 0 proves replay stopped
        // there.
        EXPECT_EQ(value_at(u"Stage.Y").dblVal, 0.0) << "nothing after the failing line ran";
        if (std::u16string_view(c.macro).starts_with(u"\tStage.X = 5\r")) {
            EXPECT_EQ(value_at(u"Stage.X").dblVal, 5.0) << "the lines before it did";
        }
    }
}

TEST_F(Recorder, ReplayTakesTwoDimensionalArraysAndLineFeeds) {
    // A two-dimensional array reaches the host as one value; Roi takes only one dimension.
    std::u16string error;
    EXPECT_TRUE(FAILED(replay(u"\tDim M1(1 To 2,0 To 1)\r\tM1(1,0) = 1\r\tM1(2,1) = x\r\tCamera.Roi = M1\r", &error)));
    EXPECT_EQ(error.rfind(u"Line 4:", 0), 0u) << platform::utf16_to_utf8(error);
    // Lines may end in CR LF or a bare LF, may lack the leading tab, and may be blank. Numbers may
    // carry an exponent, so 2.5e1 gives 25.
    EXPECT_EQ(replay(u"Stage.Z = -3\r\nStage.Y = 2.5e1\n\n", &error), S_OK) << platform::utf16_to_utf8(error);
    EXPECT_EQ(value_at(u"Stage.Z").dblVal, -3.0);
    EXPECT_EQ(value_at(u"Stage.Y").dblVal, 25.0);
}

}  // namespace
