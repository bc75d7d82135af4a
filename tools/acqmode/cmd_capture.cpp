// acqmode capture FILE PROFILE PATH... [--device NAME...] [--category C] [--default]: a profile read from the instrument.
#include <cstdio>

#include <fmt/format.h>

#include "actions.h"
#include "com_text.h"
#include "commands.h"
#include "device_capture.h"
#include "failure.h"
#include "profiles.h"
#include "progress.h"
#include "registration.h"
#include "session.h"

namespace acqmode {

std::string capture_profile(const capture_args& a) {
    profile_file file = read_or_start_profile_file(a.file);
    if (a.new_only && file.has(a.profile))
        throw failure(fmt::format("{}: a profile named '{}' is already there", a.file, a.profile));
    auto profile = new_profile();
    check(profile->put_Name(bstr(a.profile).get()), a.profile, exit_environment);
    std::string category = a.category;
    bool is_default = a.is_default;
    if (file.has(a.profile)) {
        // A replaced profile keeps its category and default mark unless new ones are given.
        auto old = file.find(a.profile);
        if (category.empty()) category = profile_category(old.get());
        is_default = is_default || profile_is_default(old.get());
    }
    if (!category.empty()) check(profile->put_Category(bstr(category).get()), a.profile, exit_environment);

    progress meter("capturing", a.paths.size());
    for (const auto& arg : a.paths) {
        // NAME=PATH names the setting; a bare path is its own name.
        auto eq = arg.find('=');
        std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
        std::string path = eq == std::string::npos ? arg : arg.substr(eq + 1);
        if (name.empty() || path.empty()) throw failure(fmt::format("'{}': expected PATH or NAME=PATH", arg));
        platform::com_ptr<IAcquireSetting> setting;
        clear_error();
        HRESULT hr = profile->AddNew(bstr(name).get(), bstr(path).get(), setting.put());
        if (FAILED(hr) || !setting) throw failure(fmt::format("{}: cannot be captured: {}", path, reason(hr)));
        if (!setting_bound(setting.get())) throw failure(fmt::format("{}: not a property of the instrument", path));
        if (!is_indexed(setting.get())) {
            platform::unique_variant value;
            if (FAILED(setting->get_Value(&value)) || value.vt == VT_EMPTY)
                throw failure(fmt::format("{}: cannot be read from the instrument", path));
        }
        meter.step();
    }
    const std::size_t made = a.paths.size() + capture_devices(profile.get(), a.devices);
    put_profile(file, profile);
    if (is_default) check(profile->put_IsDefaultProfile(VARIANT_TRUE), where(file, profile.get()), exit_environment);
    write_profile_file(file);
    return fmt::format("captured profile '{}' ({} settings) into {}", a.profile, made, a.file);
}

void add_capture_command(CLI::App& app) {
    auto a = std::make_shared<capture_args>();
    auto* cmd = app.add_subcommand("capture", "Makes (or replaces) a profile with one setting per path, read from the instrument");
    cmd->add_option("FILE", a->file, "Profile file (created when missing)")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->add_option("PATH", a->paths, "Property path, or NAME=PATH to name the setting");
    cmd->add_option("--category", a->category, "The profile's category");
    cmd->add_flag("--default", a->is_default, "Make it the default profile of its category");
    auto devices = std::make_shared<device_capture_options>();
    add_device_capture_options(cmd, *devices);
    cmd->callback([a, devices] {
        a->devices = device_requests(*devices);
        if (a->paths.empty() && a->devices.requests.empty()) throw failure("capture: give property paths or --device");
        std::printf("%s\n", capture_profile(*a).c_str());
    });
}

}  // namespace acqmode
