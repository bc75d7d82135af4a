// acqmode apply, diff and match: stored profiles against the instrument.
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions.h"
#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "host_root.h"
#include "profiles.h"
#include "progress.h"
#include "registration.h"
#include "session.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// One set of options serves apply, diff and match; each command registers only the fields it uses,
// and the others keep their defaults here.
struct compare_args {
    std::string file, profile, category;
    double tolerance = 0;
    bool activate = false, json = false;
};

}  // namespace

// Flattens the profile: a plain setting is kept as is, and an indexed setting is replaced by its
// elements, so an indexed setting itself is never returned. For example, a plain setting followed
// by an indexed one of two elements gives three entries, in that order.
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

std::string difference::line() const {
    // An unreadable setting has no instrument value worth showing, so its read error takes the
    // place of both values.
    if (!unreadable.empty())
        return fmt::format("{}: cannot be read from the instrument: {}", setting_label(setting.get()), unreadable);
    return fmt::format("{}: stored {}, instrument {}", setting_label(setting.get()), value_text(stored),
                       value_text(current));
}

nlohmann::ordered_json difference::json() const {
    nlohmann::ordered_json j = {
        {"name", setting_name(setting.get())}, {"path", setting_path(setting.get())}, {"stored", value_json(stored)}};
    // Each JSON entry carries either "instrument" or "error", never both, keyed on the same test
    // as line().
    if (unreadable.empty()) j["instrument"] = value_json(current);
    else j["error"] = unreadable;
    return j;
}

std::string setting_failure_reason(IAcquireSetting* setting, HRESULT hr) {
    std::string text = reason(hr);
    const std::string path = setting_path(setting);
    // A bound setting, or one with no path, gets the bare reason for the code. Only an unbound
    // path is read again through the host root to learn why it failed.
    if (setting_bound(setting) || path.empty()) return text;
    if (const std::string why = path_read_failure(path); !why.empty()) text += " (reading it: " + why + ")";
    return text;
}

// Keeps every setting whose current value cannot be read, whatever the tolerance, and every one
// whose value falls outside it; matching settings are dropped. The meter is optional and steps
// once per flattened setting.
std::vector<difference> differences(IAcquireProfile* profile, double tolerance, progress* meter) {
    std::vector<difference> out;
    for (const auto& s : valued_settings(profile)) {
        // Fields in order: the setting, its stored value, its current value and the unreadable
        // reason (empty while readable).
        difference d{s, {}, {}, {}};
        (void)s->get_Value(&d.stored);
        clear_error();
        HRESULT hr = s->get_CurrentValue(&d.current);
        if (meter) meter->step();
        if (FAILED(hr)) d.unreadable = setting_failure_reason(s.get(), hr);
        else if (values_match(d.stored, d.current, tolerance)) continue;
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<setting_failure> apply_settings(const std::vector<com_ptr<IAcquireSetting>>& settings, progress* meter) {
    std::vector<setting_failure> failures;
    for (const auto& s : settings) {
        // Each Apply gets a fresh error state, and a failure does not stop the loop, so every
        // setting is tried and each failure is collected with its label and reason.
        clear_error();
        HRESULT hr = s->Apply();
        if (meter) meter->step();
        if (FAILED(hr)) {
            // The meter is interrupted at each failure before the failure is recorded.
            if (meter) meter->interrupt();
            failures.push_back({setting_label(s.get()), setting_failure_reason(s.get(), hr)});
        }
    }
    return failures;
}

namespace {

int apply(const compare_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profile = file.find(a.profile);
    // With --activate, the whole profile is handed to the active profiles with AutoApply on, and
    // the per-setting apply below is skipped. A refusal by Add exits with exit_differs, not
    // exit_environment.
    if (a.activate) {
        auto active = create_object<IAcquireActiveProfiles>(CLSID_AcquireActiveProfiles, "the active profiles");
        check(active->put_AutoApply(VARIANT_TRUE), "the active profiles", exit_environment);
        clear_error();
        check(active->Add(profile.get()), where(file, profile.get()), exit_differs);
        print_line(
            fmt::format("{}: active in category '{}'", where(file, profile.get()), profile_category(profile.get())));
        return exit_ok;
    }
    // Elements of indexed settings are applied one by one, so the counts in the summary count
    // elements.
    auto settings = valued_settings(profile.get());
    progress meter("applying", settings.size());
    auto failures = apply_settings(settings, &meter);
    for (const auto& f : failures)
        print_line(fmt::format("acqmode: {}: setting {}: {}", where(file, profile.get()), f.setting, f.reason), stderr);
    print_line(fmt::format("{}: applied {} of {} settings", where(file, profile.get()),
                           settings.size() - failures.size(), settings.size()));
    // Any failure gives exit_differs even when others applied. With 5 settings and 1 failing, it
    // prints "applied 4 of 5 settings" and returns exit_differs.
    return failures.empty() ? exit_ok : exit_differs;
}

int diff(const compare_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profile = file.find(a.profile);
    // No total is given, since the flattened count is only known inside differences.
    progress meter("comparing");
    auto found = differences(profile.get(), a.tolerance, &meter);
    if (a.json) {
        nlohmann::ordered_json out = {{"profile", profile_name(profile.get())},
                                      {"differences", nlohmann::ordered_json::array()}};
        for (const auto& d : found) out["differences"].push_back(d.json());
        print_json(out);
    } else {
        for (const auto& d : found) print_line(d.line());
    }
    return found.empty() ? exit_ok : exit_differs;
}

// A profile matches when differences finds nothing: every setting readable and within tolerance.
// An empty --category takes all profiles, and a given one is compared without regard to case.
int match(const compare_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profiles = file.profiles();
    progress meter("matching", profiles.size());
    nlohmann::ordered_json matches = nlohmann::ordered_json::array();
    for (const auto& p : profiles) {
        meter.step();
        std::string category = profile_category(p.get());
        if (!a.category.empty() && !platform::equals_nocase(utf16(category), utf16(a.category))) continue;
        // No meter is passed here; the meter steps once per profile instead.
        if (!differences(p.get(), a.tolerance, nullptr).empty()) continue;
        std::string name = profile_name(p.get());
        matches.push_back({{"name", name}, {"category", category}});
        if (!a.json) print_line(name + (category.empty() ? "" : fmt::format(" (category '{}')", category)));
    }
    // In JSON mode the list is printed once, after the loop; in text mode each name is printed as
    // it is found.
    if (a.json) print_json({{"matches", matches}});
    // With no match, the message still goes to standard error and the exit status is exit_differs,
    // in JSON mode too after the empty list.
    if (matches.empty()) {
        meter.interrupt();
        print_line(fmt::format("acqmode: {}: the instrument matches no profile{}", a.file,
                               a.category.empty() ? "" : fmt::format(" of category '{}'", a.category)),
                   stderr);
        return exit_differs;
    }
    return exit_ok;
}

// A relative tolerance: a finite number, 0 or more, the whole text.
bool parse_tolerance(const std::string& text, double& out) {
    std::size_t used = 0;
    try {
        // std::stod throws for text with no number at all or one out of range; both are taken as a
        // refusal.
        out = std::stod(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    // The rest of the test refuses three kinds of input. "0.5x" gives used = 3 against a size of
    // 4, so trailing text is refused. "-1" fails the test out >= 0. "inf" fails std::isfinite.
    return used == text.size() && out >= 0 && std::isfinite(out);
}

CLI::Option* add_tolerance(CLI::App* cmd, compare_args& a) {
    // Checked as text, so that a refusal shows the number as it was written.
    CLI::Validator relative(
        [](std::string& text) {
            double ignored = 0;
            return parse_tolerance(text, ignored) ? std::string()
                                                  : "'" + text + "' is not a relative tolerance (a number, 0 or more)";
        },
        "REL");
    // The validator runs first, so the option function parses again only text already accepted and
    // ignores the result. It writes through `a`, which must outlive parsing; each caller passes
    // the object whose shared_ptr the command's run lambda holds.
    return cmd
        ->add_option_function<std::string>(
            "--tolerance", [&a](const std::string& text) { (void)parse_tolerance(text, a.tolerance); },
            "Relative tolerance for numbers (0.01 is 1%)")
        ->check(relative);
}

}  // namespace

void add_apply_command(tools::command_set& commands) {
    // The arguments live in a shared_ptr that both the option bindings and the run lambda use, so
    // they outlive this function.
    auto a = std::make_shared<compare_args>();
    auto* cmd =
        commands.app().add_subcommand("apply", "Applies a profile to the instrument; one line per setting that failed");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->add_flag("--activate", a->activate, "Hand the profile to the active profiles instead");
    commands.runs(cmd, [a] { return apply(*a); });
}

void add_diff_command(tools::command_set& commands) {
    auto a = std::make_shared<compare_args>();
    auto* cmd = commands.app().add_subcommand(
        "diff", "Stored values against the instrument now; exit status 1 when anything differs");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    add_tolerance(cmd, *a);
    cmd->add_flag("--json", a->json, "One JSON object: the profile's name and its differences");
    commands.runs(cmd, [a] { return diff(*a); });
}

void add_match_command(tools::command_set& commands) {
    auto a = std::make_shared<compare_args>();
    auto* cmd = commands.app().add_subcommand(
        "match", "The stored profiles the instrument matches now; exit status 1 when none");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("--category", a->category, "Only profiles of this category");
    add_tolerance(cmd, *a);
    cmd->add_flag("--json", a->json, "One JSON object: the matching profiles' names and categories");
    commands.runs(cmd, [a] { return match(*a); });
}

}  // namespace acqmode
