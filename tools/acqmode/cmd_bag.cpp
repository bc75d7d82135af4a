// acqmode export FILE PROFILE OUT.xml and acqmode import IN.xml FILE: a profile's property-bag
// form, readable and diffable, and back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "platform/propbag.h"
#include "profiles.h"
#include "registration.h"
#include "session.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;

struct bag_args {
    std::string file, profile, xml;
};

// The first entry of an error log, as a reason.
std::string logged(IErrorLog* log) {
    std::vector<platform::error_log_entry> entries;
    if (!log || FAILED(platform::error_log_entries(log, &entries)) || entries.empty()) return {};
    const auto& e = entries.front();
    std::string text = utf8(e.description);
    if (!e.property.empty()) text = utf8(e.property) + ": " + text;
    return text;
}

// Every entry of an error log, one after the other, as a reason.
std::string all_logged(IErrorLog* log) {
    std::vector<platform::error_log_entry> entries;
    if (!log || FAILED(platform::error_log_entries(log, &entries))) return {};
    std::string text;
    for (const auto& e : entries) {
        text += text.empty() ? "" : "; ";
        if (!e.property.empty()) text += utf8(e.property) + ": ";
        text += e.description.empty() ? code_text(e.scode) : utf8(e.description);
    }
    return text;
}

// How many items ("Object0", "Object1", ...) the document holds at its top.
LONG items_in(IPropertyBag* bag) {
    std::vector<std::u16string> names;
    if (FAILED(platform::property_bag_names(bag, &names))) return 0;
    LONG count = 0;
    for (const auto& n : names)
        if (n.size() > 6 && n.compare(0, 6, u"Object") == 0 &&
            std::all_of(n.begin() + 6, n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            ++count;
    return count;
}

// The item of the document that logs entries when read on its own, with them ("Object1: Value:
// 'abc' is not a valid I4 value"): a profile's load hands every item the one error log, whose
// entries name a property but not the item it belongs to. Empty when no item logs anything.
std::string logged_item(IPropertyBag* bag, LONG items) {
    for (LONG i = 0; i < items; ++i) {
        com_ptr<IErrorLog> log;
        if (FAILED(platform::create_error_log(log.put()))) return {};
        platform::unique_variant item;
        const std::u16string key = utf16(fmt::format("Object{}", i));
        (void)bag->Read(key.c_str(), &item, log.get());
        std::string why = all_logged(log.get());
        if (!why.empty()) return fmt::format("Object{}: {}", i, why);
    }
    return {};
}

// An imported setting must be one that `edit` would store: its path an instrument property,
// its value one the setting's own check takes, a number a number (refused in edit's words).
void check_imported(IAcquireSetting* s, const std::string& where) {
    if (is_indexed(s)) {
        for (const auto& e : setting_elements(s)) check_imported(e.get(), where);
        return;
    }
    std::string label = fmt::format("{}: setting {}", where, setting_label(s));
    if (!setting_bound(s))
        throw failure(fmt::format("{}: {}: not a property of the instrument", label, setting_path(s)));
    platform::unique_variant value;
    (void)s->get_Value(&value);
    if ((value.vt == VT_R8 && !std::isfinite(value.dblVal)) || (value.vt == VT_R4 && !std::isfinite(value.fltVal)))
        throw failure(fmt::format("{}: '{}' is not a value of type {}", label, value_text(value), type_name(value.vt)));
    clear_error();
    check(s->put_Value(value), label, exit_input);
}

// The profile as its property-bag form can hold it. An indexed setting has no such form: its
// elements stand in its place, each a setting of its own path (Gains(0), Gains(1), ...), which
// apply, diff and import take as they take the indexed setting. The profile itself when it
// holds no indexed setting.
com_ptr<IAcquireProfile> bag_form(const profile_file& file, IAcquireProfile* profile) {
    const auto settings = profile_settings(profile);
    if (std::none_of(settings.begin(), settings.end(), [](const auto& s) { return is_indexed(s.get()); }))
        return com_ptr<IAcquireProfile>(profile);
    auto copy = new_profile();
    platform::unique_bstr name, category;
    (void)profile->get_Name(name.put());
    (void)profile->get_Category(category.put());  // a null category stays null
    check(copy->put_Name(name.get()), where(file, profile), exit_environment);
    check(copy->put_Category(category.get()), where(file, profile), exit_environment);
    // The mark clears that of the file's other profiles of the category, in memory only: an
    // export writes no profile file.
    if (profile_is_default(profile))
        check(copy->put_IsDefaultProfile(VARIANT_TRUE), where(file, profile), exit_environment);
    for (const auto& s : settings) {
        if (!is_indexed(s.get())) check(copy->Add(s.get()), where(file, profile), exit_environment);
        for (const auto& e : setting_elements(s.get()))
            check(copy->Add(e.get()), where(file, profile), exit_environment);
    }
    return copy;
}

void export_profile(const bag_args& a) {
    profile_file file = read_profile_file(a.file);
    auto stored = file.find(a.profile);
    auto profile = bag_form(file, stored.get());
    // A setting without a property-bag form would silently be missing from the document.
    for (const auto& s : profile_settings(profile.get()))
        if (!s.try_as<IPersistPropertyBag>())
            throw failure(fmt::format("{}: setting {} has no property-bag form; nothing written",
                                      where(file, stored.get()), setting_label(s.get())));
    auto persist = profile.try_as<IPersistPropertyBag>();
    if (!persist) throw failure("the component's profile has no property-bag form", exit_environment);
    com_ptr<IPropertyBag> bag;
    check(platform::create_property_bag(bag.put()), "cannot make a property bag", exit_environment);
    clear_error();
    check(persist->Save(bag.get(), FALSE, TRUE), where(file, stored.get()), exit_input);
    if (a.xml == "-") {
        // The document is standard output's whole content: no message beside it.
        std::string text;
        check(platform::save_property_bag_to_text(bag.get(), &text), "cannot write the document", exit_environment);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw failure("standard output: cannot be written");
        return;
    }
    HRESULT hr = platform::save_property_bag(bag.get(), a.xml.c_str());
    if (FAILED(hr)) throw failure(fmt::format("{}: cannot be written: {}", a.xml, code_text(hr)));
    print_line(fmt::format("exported {} to {}{}", where(file, stored.get()), a.xml,
                           profile.get() == stored.get() ? "" : " (each indexed setting as its elements)"));
}

void import_profile(const bag_args& a) {
    com_ptr<IErrorLog> log;
    check(platform::create_error_log(log.put()), "cannot make an error log", exit_environment);
    com_ptr<IPropertyBag> bag;
    HRESULT hr = S_OK;
    if (a.xml == "-") {
        std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        hr = platform::load_property_bag_from_text(text, log.get(), bag.put());
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(a.xml, ec)) throw failure(a.xml + ": no such file");
        hr = platform::load_property_bag(a.xml.c_str(), log.get(), bag.put());
    }
    if (FAILED(hr)) {
        std::string why = logged(log.get());
        throw failure(fmt::format("{}: cannot be read: {}", a.xml, why.empty() ? code_text(hr) : why));
    }
    // The file is read first, so that a default mark in the document clears the mark of the
    // file's other profiles of that category as the profile's load sets it.
    std::string name;
    bool replaced = false;
    com_ptr<IAcquireProfile> profile;
    change_profile_file(a.file, {.create = true}, [&](profile_file& file) {
        profile = new_profile();
        auto persist = profile.try_as<IPersistPropertyBag>();
        if (!persist) throw failure("the component's profile has no property-bag form", exit_environment);
        clear_error();
        HRESULT loaded = persist->Load(bag.get(), log.get());
        if (FAILED(loaded)) {
            std::string why = logged(log.get());
            throw failure(fmt::format("{}: not a stored profile: {}", a.xml, why.empty() ? reason(loaded) : why));
        }
        // The profile's load stops at an item it cannot read and logs values it drops: an
        // import takes the whole document or nothing.
        LONG taken = 0;
        (void)profile->get_Count(&taken);
        std::string why = all_logged(log.get());
        if (taken < items_in(bag.get()))
            throw failure(fmt::format("{}: Object{}: cannot be imported: {}; nothing imported", a.xml, taken,
                                      why.empty() ? "not a setting the component can make" : why));
        if (!why.empty()) {
            const std::string item = logged_item(bag.get(), items_in(bag.get()));
            throw failure(fmt::format("{}: {}; nothing imported", a.xml, item.empty() ? why : item));
        }
        name = profile_name(profile.get());
        if (name.empty()) throw failure(a.xml + ": the stored profile has no name");
        auto settings = profile_settings(profile.get());
        for (std::size_t i = 0; i < settings.size(); ++i)
            check_imported(settings[i].get(), fmt::format("{}: Object{}", a.xml, i));
        replaced = file.has(name);
        put_profile(file, profile);
    });
    LONG count = 0;
    (void)profile->get_Count(&count);
    print_line(fmt::format("imported profile '{}' ({} settings) into {}{}", name, count, a.file,
                           replaced ? ", replacing the one there" : ""));
}

}  // namespace

void add_export_command(tools::command_set& commands) {
    auto a = std::make_shared<bag_args>();
    auto* cmd = commands.app().add_subcommand("export", "Writes a profile's property-bag form (XML)");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->add_option("OUT", a->xml, "XML file to write, - for standard output")->required();
    commands.runs(cmd, [a] {
        export_profile(*a);
        return exit_ok;
    });
}

void add_import_command(tools::command_set& commands) {
    auto a = std::make_shared<bag_args>();
    auto* cmd = commands.app().add_subcommand(
        "import", "Reads a profile's property-bag form into a profile file (replacing one of its name)");
    cmd->add_option("IN", a->xml, "XML file to read, - for standard input")->required();
    cmd->add_option("FILE", a->file, "Profile file (created when missing)")->required();
    commands.runs(cmd, [a] {
        import_profile(*a);
        return exit_ok;
    });
}

}  // namespace acqmode
