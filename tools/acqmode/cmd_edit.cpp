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
#include "setting_names.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// One struct serves every edit subcommand: name is used by set and remove, text by rename and
// category, values by set.
struct edit_args {
    std::string file, profile, name, text;
    std::vector<std::string> values;
};

// The setting of that name or path; elements of indexed settings are found by theirs too.
com_ptr<IAcquireSetting> find_setting(const profile_file& file, IAcquireProfile* profile, const std::string& name) {
    // Tries the profile's own Find first. If that fails, it searches every element of every
    // setting, matching either name or path without regard to case. It throws if nothing matches.
    com_ptr<IAcquireSetting> found;
    if (SUCCEEDED(profile->Find(bstr(name).get(), found.put())) && found) return found;
    // Clears the error the failed Find may have left before the search goes on.
    clear_error();
    for (const auto& s : profile_settings(profile))
        for (const auto& e : setting_elements(s.get()))
            if (platform::equals_nocase(utf16(setting_name(e.get())), utf16(name)) ||
                platform::equals_nocase(utf16(setting_path(e.get())), utf16(name)))
                return e;
    throw failure(fmt::format("{}: no setting named '{}'", where(file, profile), name));
}

// Changes the profile in the file (locked, written back whole); the lines to report.
template <class Change>
std::string edited(const edit_args& a, Change&& change) {
    std::string done;
    // The callback receives the file and the named profile found in it; its returned text is kept
    // for the caller.
    change_profile_file(a.file, {}, [&](profile_file& file) { done = change(file, file.find(a.profile)); });
    return done;
}

template <class Change>
void edit(const edit_args& a, Change&& change) {
    std::string done = edited(a, std::forward<Change>(change));
    // One line per change (the elements of an indexed setting each have theirs).
    for (std::size_t start = 0; start <= done.size();) {
        std::size_t end = done.find('\n', start);
        if (end == std::string::npos) end = done.size();
        print_line(std::string_view(done).substr(start, end - start));
        start = end + 1;
    }
}

// Stores the words as the setting's value; returns "LABEL = VALUE (DISPLAY)".
std::string store_words(IAcquireSetting* setting, const std::vector<std::string>& words, const std::string& label) {
    platform::unique_variant stored, value;
    (void)setting->get_Value(&stored);
    // The forms `show` prints: the value itself, or the name its display text gives it.
    platform::unique_variant named;
    // A single word for a non-array value may be a name from the display text. It is converted to
    // the stored value's type when there is one and the conversion succeeds. Otherwise the words
    // are parsed with the stored value as the type template.
    if (words.size() == 1 && !(stored.vt & VT_ARRAY) && value_of_name(setting, words[0], &named)) {
        platform::unique_variant typed;
        if (stored.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&typed, &named, 0, stored.vt)))
            named = std::move(typed);
        value = std::move(named);
    } else {
        value_from_words(words, stored, &value, label, true);
    }
    clear_error();
    check(setting->put_Value(value), label, exit_input);
    // The report reads the value back from the setting rather than echoing the value given.
    platform::unique_variant now;
    (void)setting->get_Value(&now);
    std::string display = setting_display(setting);
    return fmt::format("{} = {}{}", label, value_text(now), display.empty() ? "" : " (" + display + ")");
}

std::string set_value(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    auto setting = find_setting(file, profile.get(), a.name);
    std::string label = fmt::format("{}: setting {}", where(file, profile.get()), setting_label(setting.get()));
    if (!is_indexed(setting.get())) return store_words(setting.get(), a.values, label);
    // An indexed setting holds no value of its own: one word per element, in their order.
    auto elements = setting_elements(setting.get());
    // The count must match: three elements given two words fail with "has 3 elements, not 2".
    if (elements.size() != a.values.size())
        throw failure(fmt::format("{}: has {} elements, not {}", label, elements.size(), a.values.size()));
    // The result is the setting's label line, then one line per element.
    std::string done = label + ":";
    for (std::size_t i = 0; i < elements.size(); ++i)
        done += "\n" + store_words(
                           elements[i].get(), {a.values[i]},
                           fmt::format("{}: setting {}", where(file, profile.get()), setting_label(elements[i].get())));
    return done;
}

std::string remove(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    com_ptr<IAcquireSetting> setting;
    // Unlike set, remove uses only Find, with no search through elements.
    if (FAILED(profile->Find(bstr(a.name).get(), setting.put())) || !setting)
        throw failure(fmt::format("{}: no setting named '{}'", where(file, profile.get()), a.name));
    // The label is taken before Remove, while the setting is still in the profile.
    std::string label = setting_label(setting.get());
    check(profile->Remove(setting.get()), where(file, profile.get()), exit_input);
    return fmt::format("{}: removed setting {}", where(file, profile.get()), label);
}

std::string rename(const edit_args& a, profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    if (a.text.empty()) throw failure("a profile needs a name");
    // The profile being renamed is skipped, so changing only the case of its own name is allowed.
    for (const auto& p : file.profiles())
        if (p.get() != profile.get() && platform::equals_nocase(utf16(profile_name(p.get())), utf16(a.text)))
            throw failure(fmt::format("{}: a profile named '{}' is already there", file.path, a.text));
    // Captured before put_Name, so the report names the profile as it was.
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
    // Runs the same path as "edit set" but returns the lines instead of printing them.
    edit_args a{file, profile, setting, {}, words};
    return edited(a, [&](profile_file& f, const auto& p) { return set_value(a, f, p); });
}

void add_edit_command(tools::command_set& commands) {
    auto a = std::make_shared<edit_args>();
    auto* cmd = commands.app().add_subcommand("edit", "Changes a stored profile");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    // Exactly one of set, remove, rename, category or default must follow.
    cmd->require_subcommand(1);

    auto* set = cmd->add_subcommand("set", "Stores a new value in a setting (checked as the setting checks it)");
    set->add_option("NAME", a->name, "Setting name or path")->required();
    set->add_option("VALUE", a->values, "The value; several make an array")->required();
    commands.runs(set, [a] {
        edit(*a, [&](profile_file& f, const auto& p) { return set_value(*a, f, p); });
        return exit_ok;
    });

    auto* rm = cmd->add_subcommand("remove", "Takes a setting out");
    rm->add_option("NAME", a->name, "Setting name or path")->required();
    commands.runs(rm, [a] {
        edit(*a, [&](profile_file& f, const auto& p) { return remove(*a, f, p); });
        return exit_ok;
    });

    auto* rn = cmd->add_subcommand("rename", "Gives the profile a new name");
    rn->add_option("NEW", a->text, "New name")->required();
    commands.runs(rn, [a] {
        edit(*a, [&](profile_file& f, const auto& p) { return rename(*a, f, p); });
        return exit_ok;
    });

    auto* cat = cmd->add_subcommand("category", "Gives the profile a category");
    cat->add_option("C", a->text, "Category")->required();
    commands.runs(cat, [a] {
        edit(*a, [&](profile_file& f, const auto& p) { return category(*a, f, p); });
        return exit_ok;
    });

    auto* def = cmd->add_subcommand("default", "Makes the profile the default of its category");
    commands.runs(def, [a] {
        edit(*a, [&](profile_file& f, const auto& p) { return make_default(f, p); });
        return exit_ok;
    });
}

}  // namespace acqmode
