// The state file shared between processes: another process's changes reach this one's sinks
// as hardware changes, processes writing at once lose nothing, and a damaged file is survived.
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host/host_contract.h"
#include "platform/propbag.h"
#include "recorder/host.h"
#include "support/host_support.h"

// Declared so that posix_spawn can hand the writer this process's own environment variables,
// including any set by the test environment before the tests run.
extern char** environ;

namespace {

using namespace vstest;
using platform::com_ptr;

// Starts the writer process on this program's state file; returns its process id.
pid_t start_writer(const std::vector<std::string>& assignments) {
    const std::string program = std::string(VS_BIN_DIR) + "/recorder_state_writer";
    // posix_spawn takes non-const argument strings, hence the casts; the pointers stay valid
    // because `program` and `assignments` outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : assignments) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // If the spawn fails, the expectation records it and `pid` is returned as it stands.
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0) << program;
    return pid;
}

// Returns the writer's exit code: 0 when every assignment was applied and written, 1 when some
// failed, 2 for an argument without '='. It returns -1 when waitpid fails or the writer did not
// exit normally.
int wait_writer(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a writer to completion, so its last write is in the file before the caller looks.
int run_writer(const std::vector<std::string>& assignments) { return wait_writer(start_writer(assignments)); }

// Reads a value through the hardware calls as a double. Any failure gives -1e300, which no
// expected value in these tests equals, so the comparison fails instead of matching by chance.
double number_at(std::u16string_view path) {
    var v;
    if (FAILED(vsrec::hardware_get(path, &v))) return -1e300;
    var d;
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return -1e300;
    return d.dblVal;
}

class StateFile : public ::testing::Test {
protected:
    // Each test starts from the reset instrument, with the file holding that state and nothing
    // pending.
    void SetUp() override {
        use_in_process_host();
        ASSERT_FALSE(vsrec::instrument_state_file().empty()) << "the tests keep the state in a file of their own";
        vsrec::reset_instrument();
        // The reset state is written out before any writer starts, so a writer begins from it and
        // not from an earlier test's file.
        ASSERT_EQ(vsrec::flush_instrument_state(), S_OK);
        // The change descriptor must already exist for waiting and polling to work.
        ASSERT_GE(vsrec::instrument_change_fd(), 0);
        (void)vsrec::apply_pending_changes();
    }
    // Applies what other processes wrote until `done` holds (or five seconds pass).
    template <class F>
    bool wait_until(F done) {
        // `done` is checked before each wait. The last check is returned, so the caller's
        // assertion reports whether the condition finally held.
        for (int i = 0; i < 50 && !done(); ++i) (void)vsrec::wait_for_instrument_changes(100);
        return done();
    }
};

TEST_F(StateFile, AnotherProcesssChangesReachTheSinksAsHardwareChanges) {
    auto root = new_root();
    auto camera = object(root.get(), u"Camera");
    auto voltage = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
    ASSERT_TRUE(camera && voltage);
    auto camera_sink = platform::make<RecordingSink>();
    auto voltage_sink = platform::make<RecordingSink>(IID_IMipParameterEvents);
    Advised on_camera(camera.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(camera_sink.get()));
    Advised on_voltage(voltage.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(voltage_sink.get()));
    ASSERT_EQ(on_camera.hr, S_OK);
    ASSERT_EQ(on_voltage.hr, S_OK);

    // The writer applies and writes the three values in this order. run_writer returns only after
    // it exits.
    ASSERT_EQ(run_writer({"Camera.Gain=77", "Camera.Name=Side port", "Parameters('Voltage')=20"}), 0);
    // Nothing arrives until this thread asks: the objects are this thread's.
    EXPECT_TRUE(camera_sink->changed.empty());
    // Applying happens inside wait_for_instrument_changes on this thread; the loop ends once the
    // voltage event and both camera changes have arrived.
    ASSERT_TRUE(wait_until([&] { return !voltage_sink->invoked.empty() && camera_sink->changed.size() >= 2; }));

    const DISPID gain = dispid_of(camera.get(), u"Gain"), name = dispid_of(camera.get(), u"Name");
    // The camera hears Gain before Name, the order the writer set them in.
    EXPECT_EQ(camera_sink->changed, (std::vector<DISPID>{gain, name}));
    // The parameter's sink is reached through Invoke with the parameter-changed event, not through
    // OnChanged.
    EXPECT_EQ(voltage_sink->invoked, std::vector<DISPID>{host_contract::DISPID_MipParameterChanged});
    var v;
    ASSERT_EQ(get(camera.get(), u"Gain", &v), S_OK);
    EXPECT_EQ(v.lVal, 77);
    ASSERT_EQ(get(camera.get(), u"Name", &v), S_OK);
    EXPECT_EQ(text_of(v), u"Side port");
    ASSERT_EQ(get(voltage.get(), u"Value", &v), S_OK);
    EXPECT_EQ(v.dblVal, 20.0);

    // Read again with nothing new: nobody hears anything.
    camera_sink->changed.clear();
    // S_FALSE from apply_pending_changes means nothing new was applied.
    EXPECT_EQ(vsrec::apply_pending_changes(), S_FALSE);
    EXPECT_TRUE(camera_sink->changed.empty());
}

TEST_F(StateFile, TheRootObjectOffersThePendingChangesPairLateBound) {
    auto root = new_root(), another_root = new_root();
    auto camera = object(root.get(), u"Camera");
    ASSERT_TRUE(camera);
    auto sink = platform::make<RecordingSink>();
    Advised on_camera(camera.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(sink.get()));
    ASSERT_EQ(on_camera.hr, S_OK);

    var handle;
    // ChangeHandle is the change descriptor, a non-negative integer that a client can poll.
    ASSERT_EQ(get(root.get(), u"ChangeHandle", &handle), S_OK);
    ASSERT_EQ(handle.vt, VT_I4);
    ASSERT_GE(handle.lVal, 0);
    EXPECT_TRUE(FAILED(put(root.get(), u"ChangeHandle", var(LONG{3})))) << "read-only";

    ASSERT_EQ(run_writer({"Camera.Gain=91"}), 0);
    pollfd readable{handle.lVal, POLLIN, 0};
    // Becomes readable once the writer's change is in the file, waiting up to ten seconds.
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    EXPECT_TRUE(sink->changed.empty()) << "nothing arrives until a client asks";
    // Any root object delivers what is pending for every object of the process.
    var changed;
    // ApplyPendingChanges returns a boolean: true when something was applied.
    ASSERT_EQ(call(another_root.get(), u"ApplyPendingChanges", {}, &changed), S_OK);
    EXPECT_EQ(changed.vt, VT_BOOL);
    EXPECT_EQ(changed.boolVal, VARIANT_TRUE);
    EXPECT_EQ(sink->changed, std::vector<DISPID>{dispid_of(camera.get(), u"Gain")});
    EXPECT_EQ(number_at(u"Camera.Gain"), 91);
    // The same call on the first root finds nothing left, since the other root already applied
    // everything.
    ASSERT_EQ(call(root.get(), u"ApplyPendingChanges", {}, &changed), S_OK);
    EXPECT_EQ(changed.boolVal, VARIANT_FALSE) << "nothing new";
}

TEST_F(StateFile, ThisProcesssChangesReachAnotherProcessAndSurviveItsWrites) {
    ASSERT_EQ(vsrec::hardware_set(u"Stage.X", 12.5), S_OK);
    // Flushed so that the writer's starting state includes X = 12.5.
    ASSERT_EQ(vsrec::flush_instrument_state(), S_OK);
    // The writer starts from the file (X = 12.5) and writes only what it changed.
    ASSERT_EQ(run_writer({"Stage.Y=-3"}), 0);
    // Y arriving shows the writer's change got here, and X still being 12.5 shows the writer did
    // not overwrite it with a stale value.
    ASSERT_TRUE(wait_until([] { return number_at(u"Stage.Y") == -3; }));
    EXPECT_EQ(number_at(u"Stage.X"), 12.5);
    // A second writer that changes X sees Y as the first left it.
    ASSERT_EQ(run_writer({"Stage.X=1"}), 0);
    ASSERT_TRUE(wait_until([] { return number_at(u"Stage.X") == 1; }));
    EXPECT_EQ(number_at(u"Stage.Y"), -3);
}

TEST_F(StateFile, ProcessesWritingAtOnceLoseNothing) {
    std::vector<std::string> first, second;
    // The first writer gets 6 laser assignments and then 4 stage ones, such as
    // "Lasers(1).Power=41"; the second gets 8 camera assignments and then 3 channel ones.
    for (int i = 1; i <= 3; ++i) {
        const std::string laser = "Lasers(" + std::to_string(i) + ")";
        first.push_back(laser + ".Power=" + std::to_string(40 + i));
        first.push_back(laser + ".Wavelength=" + std::to_string(600 + i));
    }
    for (int i = 0; i < 4; ++i) {
        second.push_back("Camera.Gains(" + std::to_string(i) + ")=" + std::to_string(200 + i));
        second.push_back("Camera.Detector.Gain(" + std::to_string(i) + ")=" + std::to_string(10 + i));
    }
    for (const char* axis : {"X", "Y", "Z", "Position"}) first.push_back(std::string("Stage.") + axis + "=7");
    for (const char* channel : {"Red", "Green", "Blue"}) second.push_back(std::string("Channel('") + channel + "')=9");
    // Each writes the file after every change; both start at once.
    const pid_t a = start_writer(first), b = start_writer(second);
    ASSERT_EQ(wait_writer(a), 0);
    ASSERT_EQ(wait_writer(b), 0);

    std::vector<std::pair<std::u16string, double>> expected;
    for (const auto& list : {first, second})
        for (const auto& item : list) {
            // Each assignment is split at '=', for example "Camera.Gains(0)=200" gives path
            // Camera.Gains(0) and value 200.0.
            const std::size_t eq = item.find('=');
            expected.emplace_back(platform::utf8_to_utf16(item.substr(0, eq)), std::stod(item.substr(eq + 1)));
        }
    // Waits only for the last expected entry, Channel('Blue') = 9; the apply after it picks up
    // anything still pending before all 21 values are checked.
    ASSERT_TRUE(wait_until([&] { return number_at(expected.back().first) == expected.back().second; }));
    (void)vsrec::apply_pending_changes();
    for (const auto& [path, value] : expected) EXPECT_EQ(number_at(path), value) << platform::utf16_to_utf8(path);
}

TEST_F(StateFile, DamagedOrRefusedContentIsSurvived) {
    const std::string file = vsrec::instrument_state_file();
    {
        std::ofstream out(file, std::ios::trunc);
        // A property element without its end, so the file does not parse as a whole.
        out << "<propertybag><property name=\"Camera.Gain\" type=\"I4\">12";  // cut short
    }
    // Nothing is taken from a file that does not parse, and Gain keeps its reset value of 1.
    EXPECT_EQ(vsrec::apply_pending_changes(), S_FALSE);
    EXPECT_EQ(number_at(u"Camera.Gain"), 1);
    // A value the instrument refuses stays out of it; the others are taken.
    {
        std::ofstream out(file, std::ios::trunc);
        // Gain 5000 is refused by the instrument, while Exposure 0.5 is accepted.
        out << "<propertybag><property name=\"Camera.Gain\" type=\"I4\">5000</property>"
               "<property name=\"Camera.Exposure\" type=\"R8\">0.5</property></propertybag>";
    }
    // S_OK because at least one value, Exposure, was applied.
    EXPECT_EQ(vsrec::apply_pending_changes(), S_OK);
    EXPECT_EQ(number_at(u"Camera.Gain"), 1);
    EXPECT_EQ(number_at(u"Camera.Exposure"), 0.5);
    // A writer replaces the damage with whole values.
    ASSERT_EQ(run_writer({"Camera.Gain=3"}), 0);
    ASSERT_TRUE(wait_until([] { return number_at(u"Camera.Gain") == 3; }));
    EXPECT_EQ(number_at(u"Camera.Exposure"), 0.5);
}

TEST_F(StateFile, EveryKindOfValueGoesThroughTheFile) {
    std::u16string error;
    ASSERT_EQ(vsrec::replay_macro(u"Dim A1(1 To 2)\nA1(1) = Cy5\nA1(2) = Cy3\nAcquisition.Labels = A1\n"
                                  u"Acquisition.Font.Name = \"Mono\"\nAcquisition.Cost = 12.5\n",
                                  &error),
              S_OK)
        << platform::utf16_to_utf8(error);
    // The flushed file holds the whole state, including values the macro never touched, such as
    // StartTime and Averages.
    ASSERT_EQ(vsrec::flush_instrument_state(), S_OK);
    const std::string file = vsrec::instrument_state_file();
    com_ptr<IPropertyBag> bag;
    ASSERT_EQ(platform::load_property_bag(file.c_str(), nullptr, bag.put()), S_OK);
    struct Stored {
        std::u16string_view path;
        VARTYPE vt;
        std::u16string_view text;  // as the platform converts it to text (arrays: none)
    };
    for (const Stored& s :
         {Stored{u"Acquisition.Labels", VT_ARRAY | VT_BSTR, u""}, Stored{u"Acquisition.Font.Name", VT_BSTR, u"Mono"},
          Stored{u"Acquisition.Cost", VT_CY, u"12.5"}, Stored{u"Acquisition.StartTime", VT_DATE, u""},
          Stored{u"Acquisition.Averages", VT_I2, u"1"}, Stored{u"Acquisition.Pattern", VT_ARRAY | VT_R8, u""},
          Stored{u"Channel(\"Red\")", VT_I4, u"50"}}) {
        SCOPED_TRACE(platform::utf16_to_utf8(s.path));
        var v;
        ASSERT_EQ(bag->Read(std::u16string(s.path).c_str(), &v, nullptr), S_OK);
        EXPECT_EQ(v.vt, s.vt);
        // An empty expected text means that only the stored type is checked.
        if (!s.text.empty()) {
            EXPECT_EQ(as_text(v), s.text);
        }
    }

    // Values written by someone else, arrays included, are applied.
    var labels;
    labels.vt = VT_ARRAY | VT_BSTR;
    // A one-element vector with lower bound 0.
    labels.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    static_cast<BSTR*>(labels.parray->pvData)[0] = SysAllocString(u"Only");
    var cost;
    cost.vt = VT_CY;
    // A currency value is scaled by 10000, so 70000 stands for 7.
    cost.cyVal.int64 = 70000;
    ASSERT_EQ(bag->Write(u"Acquisition.Labels", &labels), S_OK);
    ASSERT_EQ(bag->Write(u"Acquisition.Cost", &cost), S_OK);
    // Saving replaces the file as another process would, so the next apply sees it as an outside
    // change.
    ASSERT_EQ(platform::save_property_bag(bag.get(), file.c_str()), S_OK);
    EXPECT_EQ(vsrec::apply_pending_changes(), S_OK);
    var now;
    ASSERT_EQ(vsrec::hardware_get(u"Acquisition.Cost", &now), S_OK);
    EXPECT_EQ(as_text(now), u"7");
    ASSERT_EQ(vsrec::hardware_get(u"Acquisition.Labels", &now), S_OK);
    ASSERT_EQ(now.vt, VT_ARRAY | VT_BSTR);
    LONG lo = -1, hi = -1;
    ASSERT_EQ(SafeArrayGetLBound(now.parray, 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(now.parray, 1, &hi), S_OK);
    // Equal bounds mean the applied array holds exactly one element.
    EXPECT_EQ(hi - lo, 0);
    EXPECT_EQ(std::u16string(static_cast<BSTR*>(now.parray->pvData)[0]), u"Only");
}

}  // namespace
