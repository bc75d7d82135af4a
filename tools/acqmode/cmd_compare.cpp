// acqmode apply, diff and match: stored profiles against the instrument.
#include <cstdio>

#include <fmt/format.h>

#include "actions.h"
#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "profiles.h"
#include "progress.h"
#include "registration.h"
#include "session.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;

struct compare_args {
    std::string file, profile, category;
    double tolerance = 0;
    bool activate = false;
};

}  // namespace

std::vector<com_ptr<IAcquireSetting>> valued_settings(IAcquireProfile* profile) {
    std::vector<com_ptr<IAcquireSetting>> out;
    for (auto& s : profile_settings(profile)) {
        if (!is_indexed(s.get())) {
            out.push_back(std::move(s));
            continue;
        }
        for (auto& e : setting_elements(s.get())) out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> differences(IAcquireProfile* profile, double tolerance, progress* meter) {
    std::vector<std::string> out;
    for (const auto& s : valued_settings(profile)) {
        platform::unique_variant stored, current;
        (void)s->get_Value(&stored);
        clear_error();
        HRESULT hr = s->get_CurrentValue(&current);
        if (meter) meter->step();
        if (FAILED(hr)) {
            out.push_back(fmt::format("{}: cannot be read from the instrument: {}", setting_label(s.get()), reason(hr)));
            continue;
        }
        if (!values_match(stored, current, tolerance))
            out.push_back(fmt::format("{}: stored {}, instrument {}", setting_label(s.get()), value_text(stored), value_text(current)));
    }
    return out;
}

std::vector<setting_failure> apply_settings(const std::vector<com_ptr<IAcquireSetting>>& settings, progress* meter) {
    std::vector<setting_failure> failures;
    for (const auto& s : settings) {
        clear_error();
        HRESULT hr = s->Apply();
        if (meter) meter->step();
        if (FAILED(hr)) {
            if (meter) meter->interrupt();
            failures.push_back({setting_label(s.get()), reason(hr)});
        }
    }
    return failures;
}

namespace {

void apply(const compare_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profile = file.find(a.profile);
    if (a.activate) {
        auto active = create_object<IAcquireActiveProfiles>(CLSID_AcquireActiveProfiles, "the active profiles");
        check(active->put_AutoApply(VARIANT_TRUE), "the active profiles", exit_environment);
        clear_error();
        check(active->Add(profile.get()), where(file, profile.get()), exit_differs);
        std::printf("%s: active in category '%s'\n", where(file, profile.get()).c_str(), profile_category(profile.get()).c_str());
        return;
    }
    auto settings = valued_settings(profile.get());
    progress meter("applying", settings.size());
    auto failures = apply_settings(settings, &meter);
    for (const auto& f : failures)
        std::fprintf(stderr, "acqmode: %s: setting %s: %s\n", where(file, profile.get()).c_str(), f.setting.c_str(), f.reason.c_str());
    std::printf("%s: applied %zu of %zu settings\n", where(file, profile.get()).c_str(), settings.size() - failures.size(), settings.size());
    if (!failures.empty()) command_status() = exit_differs;
}

void diff(const compare_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profile = file.find(a.profile);
    progress meter("comparing");
    auto found = differences(profile.get(), a.tolerance, &meter);
    for (const auto& d : found) std::printf("%s\n", d.c_str());
    if (!found.empty()) command_status() = exit_differs;
}

void match(const compare_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profiles = file.profiles();
    progress meter("matching", profiles.size());
    bool any = false;
    for (const auto& p : profiles) {
        meter.step();
        std::string category = profile_category(p.get());
        if (!a.category.empty() && !platform::equals_nocase(utf16(category), utf16(a.category))) continue;
        if (!differences(p.get(), a.tolerance, nullptr).empty()) continue;
        any = true;
        std::printf("%s%s\n", profile_name(p.get()).c_str(), category.empty() ? "" : fmt::format(" (category '{}')", category).c_str());
    }
    if (!any) command_status() = exit_differs;
}

CLI::Option* add_tolerance(CLI::App* cmd, compare_args& a) {
    return cmd->add_option("--tolerance", a.tolerance, "Relative tolerance for numbers (0.01 is 1%)")->check(CLI::NonNegativeNumber);
}

}  // namespace

void add_apply_command(CLI::App& app) {
    auto a = std::make_shared<compare_args>();
    auto* cmd = app.add_subcommand("apply", "Applies a profile to the instrument; one line per setting that failed");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->add_flag("--activate", a->activate, "Hand the profile to the active profiles instead");
    cmd->callback([a] { apply(*a); });
}

void add_diff_command(CLI::App& app) {
    auto a = std::make_shared<compare_args>();
    auto* cmd = app.add_subcommand("diff", "Stored values against the instrument now; exit status 1 when anything differs");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    add_tolerance(cmd, *a);
    cmd->callback([a] { diff(*a); });
}

void add_match_command(CLI::App& app) {
    auto a = std::make_shared<compare_args>();
    auto* cmd = app.add_subcommand("match", "The stored profiles the instrument matches now; exit status 1 when none");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("--category", a->category, "Only profiles of this category");
    add_tolerance(cmd, *a);
    cmd->callback([a] { match(*a); });
}

}  // namespace acqmode
