// acqmode record FILE PROFILE: the macro text the profile writes to the host's recorder.
#include <cstdio>

#include <fmt/format.h>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "host_root.h"
#include "platform/late_bound.h"
#include "registration.h"
#include "session.h"

namespace acqmode {
namespace {

struct record_args {
    std::string file, profile;
};

// Reads property `name` of a host object late-bound (or calls method `name` with `flags`).
HRESULT late_bound(IDispatch* object, std::u16string_view name, VARIANT* result, std::string* why,
                   WORD flags = DISPATCH_PROPERTYGET) {
    std::u16string message;
    const HRESULT hr = platform::invoke_late_bound(object, name, flags, nullptr, 0, nullptr, result, &message);
    if (FAILED(hr) && why) *why = message.empty() ? code_text(hr) : utf8(message);
    return hr;
}

std::u16string recorder_text(IDispatch* recorder) {
    platform::unique_variant text;
    std::string why;
    if (FAILED(late_bound(recorder, u"Text", &text, &why)))
        throw failure("the recorder's text: " + why, exit_environment);
    return text.vt == VT_BSTR ? std::u16string(platform::bstr_view(text.bstrVal)) : std::u16string();
}

void record(const record_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profile = file.find(a.profile);

    // The recorder of the host's application object, which the root object shows as Application.
    platform::unique_variant application, recorder_value;
    std::string why;
    if (FAILED(late_bound(host_root(), u"Application", &application, &why)) || application.vt != VT_DISPATCH ||
        !application.pdispVal || FAILED(late_bound(application.pdispVal, u"Recorder", &recorder_value, &why)) ||
        recorder_value.vt != VT_DISPATCH || !recorder_value.pdispVal)
        throw failure("the host has no recorder" + (why.empty() ? std::string() : ": " + why), exit_environment);
    IDispatch* recorder = recorder_value.pdispVal;

    // The profile records only while the recorder is recording; its state is put back after.
    platform::unique_variant state;
    (void)late_bound(recorder, u"State", &state, nullptr);
    std::u16string before = recorder_text(recorder);
    platform::unique_variant ignored;
    if (FAILED(late_bound(recorder, u"Start", &ignored, &why, DISPATCH_METHOD)))
        throw failure("the recorder cannot start: " + why, exit_environment);
    clear_error();
    HRESULT hr = profile->Record(nullptr);
    std::u16string after = recorder_text(recorder);
    if (state.vt != VT_EMPTY)
        (void)platform::invoke_late_bound(recorder, u"State", DISPATCH_PROPERTYPUT, nullptr, 0, &state, nullptr);
    check(hr, where(file, profile.get()), exit_environment);
    std::u16string text = after.size() >= before.size() && after.compare(0, before.size(), before) == 0
                              ? after.substr(before.size())
                              : after;
    std::string out = utf8(text);
    // Macro statements end in a carriage return alone; a terminal wants line feeds. Their
    // tabs stay; other control characters (in stored strings) are escaped.
    std::string line;
    for (std::size_t i = 0; i <= out.size(); ++i) {
        if (i < out.size() && out[i] != '\r' && out[i] != '\n') {
            line += out[i];
            continue;
        }
        if (i < out.size() && out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ++i;
        if (i < out.size() || !line.empty()) std::printf("%s\n", terminal_text(line, true).c_str());
        line.clear();
    }
}

}  // namespace

void add_record_command(tools::command_set& commands) {
    auto a = std::make_shared<record_args>();
    auto* cmd = commands.app().add_subcommand("record", "Prints the macro text the profile records");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    commands.runs(cmd, [a] {
        record(*a);
        return exit_ok;
    });
}

}  // namespace acqmode
