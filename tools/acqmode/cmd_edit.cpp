// acqmode edit FILE PROFILE (set NAME VALUE... | remove NAME | rename NEW | category C | default):
// changes a stored profile; a value is checked by the setting against the instrument.
#include <cstdio>

#include <fmt/format.h>

#include "actions.h"
#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "profiles.h"
#include "registration.h"
#include "session.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;

struct edit_args {
    std::string file, profile, name, text;
    std::vector<std::string> values;
};

// The setting of that name or path; elements of indexed settings are found by theirs too.
com_ptr<IAcquireSetting> find_setting(const profile_file& file, IAcquireProfile* profile, const std::string& name) {
    com_ptr<IAcquireSetting> found;
    if (SUCCEEDED(profile->Find(bstr(name).get(), found.put())) && found) return found;
    clear_error();
    for (const auto& s : profile_settings(profile))
        for (const auto& e : setting_elements(s.get()))
            if (platform::equals_nocase(utf16(setting_name(e.get())), utf16(name)) ||
                platform::equals_nocase(utf16(setting_path(e.get())), utf16(name)))
                return e;
    throw failure(fmt::format("{}: no setting named '{}'", where(file, profile), name));
}

// Reads the file, changes the profile and writes the file back; the line to report.
template <class Change>
std::string edited(const edit_args& a, Change&& change) {
    profile_file file = read_profile_file(a.file);
    com_ptr<IAcquireProfile> profile = file.find(a.profile);
    std::string done = change(file, profile);
    write_profile_file(file);
    return done;
}

template <class Change>
void edit(const edit_args& a, Change&& change) {
    std::printf("%s\n", edited(a, std::forward<Change>(change)).c_str());
}

std::string set_value(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    auto setting = find_setting(file, profile.get(), a.name);
    std::string label = fmt::format("{}: setting {}", where(file, profile.get()), setting_label(setting.get()));
    if (is_indexed(setting.get())) throw failure(label + ": an indexed setting holds no value of its own; set its elements");
    platform::unique_variant stored, value;
    (void)setting->get_Value(&stored);
    value_from_words(a.values, stored, &value, label);
    clear_error();
    check(setting->put_Value(value), label, exit_input);
    platform::unique_variant now;
    (void)setting->get_Value(&now);
    std::string display = setting_display(setting.get());
    return fmt::format("{} = {}{}", label, value_text(now), display.empty() ? "" : " (" + display + ")");
}

std::string remove(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    com_ptr<IAcquireSetting> setting;
    if (FAILED(profile->Find(bstr(a.name).get(), setting.put())) || !setting)
        throw failure(fmt::format("{}: no setting named '{}'", where(file, profile.get()), a.name));
    std::string label = setting_label(setting.get());
    check(profile->Remove(setting.get()), where(file, profile.get()), exit_input);
    return fmt::format("{}: removed setting {}", where(file, profile.get()), label);
}

std::string rename(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    if (a.text.empty()) throw failure("a profile needs a name");
    for (const auto& p : file.profiles())
        if (p.get() != profile.get() && platform::equals_nocase(utf16(profile_name(p.get())), utf16(a.text)))
            throw failure(fmt::format("{}: a profile named '{}' is already there", file.path, a.text));
    std::string before = where(file, profile.get());
    check(profile->put_Name(bstr(a.text).get()), before, exit_input);
    return fmt::format("{}: renamed to '{}'", before, a.text);
}

std::string category(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    check(profile->put_Category(bstr(a.text).get()), where(file, profile.get()), exit_input);
    return fmt::format("{}: category '{}'", where(file, profile.get()), a.text);
}

std::string make_default(profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    // The component clears the mark of every other profile of the category.
    check(profile->put_IsDefaultProfile(VARIANT_TRUE), where(file, profile.get()), exit_input);
    return fmt::format("{}: the default of category '{}'", where(file, profile.get()), profile_category(profile.get()));
}

}  // namespace

std::string set_stored_value(const std::string& file, const std::string& profile, const std::string& setting,
                             const std::vector<std::string>& words) {
    edit_args a{file, profile, setting, {}, words};
    return edited(a, [&](profile_file& f, const auto& p) { return set_value(a, f, p); });
}

void add_edit_command(CLI::App& app) {
    auto a = std::make_shared<edit_args>();
    auto* cmd = app.add_subcommand("edit", "Changes a stored profile");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->require_subcommand(1);

    auto* set = cmd->add_subcommand("set", "Stores a new value in a setting (checked as the setting checks it)");
    set->add_option("NAME", a->name, "Setting name or path")->required();
    set->add_option("VALUE", a->values, "The value; several make an array")->required();
    set->callback([a] { edit(*a, [&](profile_file& f, const auto& p) { return set_value(*a, f, p); }); });

    auto* rm = cmd->add_subcommand("remove", "Takes a setting out");
    rm->add_option("NAME", a->name, "Setting name or path")->required();
    rm->callback([a] { edit(*a, [&](profile_file& f, const auto& p) { return remove(*a, f, p); }); });

    auto* rn = cmd->add_subcommand("rename", "Gives the profile a new name");
    rn->add_option("NEW", a->text, "New name")->required();
    rn->callback([a] { edit(*a, [&](profile_file& f, const auto& p) { return rename(*a, f, p); }); });

    auto* cat = cmd->add_subcommand("category", "Gives the profile a category");
    cat->add_option("C", a->text, "Category")->required();
    cat->callback([a] { edit(*a, [&](profile_file& f, const auto& p) { return category(*a, f, p); }); });

    auto* def = cmd->add_subcommand("default", "Makes the profile the default of its category");
    def->callback([a] { edit(*a, [&](profile_file& f, const auto& p) { return make_default(f, p); }); });
}

}  // namespace acqmode
