// acqmode export FILE PROFILE OUT.xml and acqmode import IN.xml FILE: a profile's property-bag
// form, readable and diffable, and back.
#include <cstdio>

#include <fmt/format.h>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "platform/propbag.h"
#include "profiles.h"
#include "registration.h"
#include "session.h"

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

void export_profile(const bag_args& a) {
    profile_file file = read_profile_file(a.file);
    auto profile = file.find(a.profile);
    // A setting without a property-bag form would silently be missing from the document.
    for (const auto& s : profile_settings(profile.get()))
        if (!s.try_as<IPersistPropertyBag>())
            throw failure(fmt::format("{}: setting {} has no property-bag form ({}); nothing written", where(file, profile.get()),
                                      setting_label(s.get()), is_indexed(s.get()) ? "an indexed setting" : "unknown kind"));
    auto persist = profile.try_as<IPersistPropertyBag>();
    if (!persist) throw failure("the component's profile has no property-bag form", exit_environment);
    com_ptr<IPropertyBag> bag;
    check(platform::create_property_bag(bag.put()), "cannot make a property bag", exit_environment);
    clear_error();
    check(persist->Save(bag.get(), FALSE, TRUE), where(file, profile.get()), exit_input);
    HRESULT hr = platform::save_property_bag(bag.get(), a.xml.c_str());
    if (FAILED(hr)) throw failure(fmt::format("{}: cannot be written: {}", a.xml, code_text(hr)));
    std::printf("exported %s to %s\n", where(file, profile.get()).c_str(), a.xml.c_str());
}

void import_profile(const bag_args& a) {
    com_ptr<IErrorLog> log;
    check(platform::create_error_log(log.put()), "cannot make an error log", exit_environment);
    com_ptr<IPropertyBag> bag;
    HRESULT hr = platform::load_property_bag(a.xml.c_str(), log.get(), bag.put());
    if (FAILED(hr)) {
        std::string why = logged(log.get());
        throw failure(fmt::format("{}: cannot be read: {}", a.xml, why.empty() ? code_text(hr) : why));
    }
    // The file is read first, so that a default mark in the document clears the mark of the
    // file's other profiles of that category as the profile's load sets it.
    profile_file file = read_or_start_profile_file(a.file);
    auto profile = new_profile();
    auto persist = profile.try_as<IPersistPropertyBag>();
    if (!persist) throw failure("the component's profile has no property-bag form", exit_environment);
    clear_error();
    hr = persist->Load(bag.get(), log.get());
    if (FAILED(hr)) {
        std::string why = logged(log.get());
        throw failure(fmt::format("{}: not a stored profile: {}", a.xml, why.empty() ? reason(hr) : why));
    }
    std::string name = profile_name(profile.get());
    if (name.empty()) throw failure(a.xml + ": the stored profile has no name");
    bool replaced = file.has(name);
    put_profile(file, profile);
    write_profile_file(file);
    LONG count = 0;
    (void)profile->get_Count(&count);
    std::printf("imported profile '%s' (%ld settings) into %s%s\n", name.c_str(), static_cast<long>(count), a.file.c_str(),
                replaced ? ", replacing the one there" : "");
}

}  // namespace

void add_export_command(CLI::App& app) {
    auto a = std::make_shared<bag_args>();
    auto* cmd = app.add_subcommand("export", "Writes a profile's property-bag form (XML)");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->add_option("OUT", a->xml, "XML file to write")->required();
    cmd->callback([a] { export_profile(*a); });
}

void add_import_command(CLI::App& app) {
    auto a = std::make_shared<bag_args>();
    auto* cmd = app.add_subcommand("import", "Reads a profile's property-bag form into a profile file (replacing one of its name)");
    cmd->add_option("IN", a->xml, "XML file to read")->required()->check(CLI::ExistingFile);
    cmd->add_option("FILE", a->file, "Profile file (created when missing)")->required();
    cmd->callback([a] { import_profile(*a); });
}

}  // namespace acqmode
