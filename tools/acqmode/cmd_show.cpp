// acqmode list FILE and acqmode show FILE [PROFILE] [--json]: what a file holds.
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "profile_file.h"
#include "profiles.h"
#include "registration.h"
#include "table.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// Shared by list and show. An empty profile means every profile in the file, and only show reads
// it; json switches either command from a text table to one JSON object.
struct inspect_args {
    std::string file, profile;
    bool json = false;
};

// Reads the whole file, then prints one row or JSON entry per profile. The settings count comes
// from get_Count; its result is ignored, so a failing call shows 0.
void list(const inspect_args& a) {
    profile_file file = read_profile_file(a.file);
    if (a.json) {
        // ordered_json keeps keys in insertion order, so "root" comes before "profiles" and each
        // entry's keys keep the order written here.
        nlohmann::ordered_json out = {{"root", file.root_name()}, {"profiles", nlohmann::ordered_json::array()}};
        for (const auto& p : file.profiles()) {
            LONG count = 0;
            (void)p->get_Count(&count);
            out["profiles"].push_back({{"name", profile_name(p.get())},
                                       {"category", profile_category(p.get())},
                                       {"default", profile_is_default(p.get())},
                                       {"settings", count}});
        }
        print_json(out);
        return;
    }
    text_table table({"NAME", "CATEGORY", "DEFAULT", "SETTINGS"});
    for (const auto& p : file.profiles()) {
        LONG count = 0;
        (void)p->get_Count(&count);
        // The DEFAULT column holds "*" for a default profile and stays blank for the others.
        table.add({profile_name(p.get()), profile_category(p.get()), profile_is_default(p.get()) ? "*" : "",
                   std::to_string(count)});
    }
    std::fputs(table.render().c_str(), stdout);
}

// A string property as JSON: a null string is null.
template <class Getter>
nlohmann::ordered_json text_json(Getter&& get) {
    // The BSTR starts null. Either a failed getter or a null result gives JSON null rather than
    // "", so a missing name stays distinct from an empty one.
    platform::unique_bstr b;
    if (FAILED(get(b.put())) || !b) return nullptr;
    return utf8(b.get());
}

// Recursive: each element of an indexed setting is turned into JSON by this same function, so
// nested elements nest as "elements" arrays. A setting that is not indexed has no "elements" key
// at all.
nlohmann::ordered_json setting_json(IAcquireSetting* s) {
    // An indexed setting holds no value of its own (its value members answer without one): it
    // shows as empty, and its elements carry the values.
    const bool indexed = is_indexed(s);
    platform::unique_variant value;
    if (!indexed) (void)s->get_Value(&value);
    // "vt" and "value" come from the variant read above; for an indexed setting it was never
    // filled, and its "display" is the empty string.
    nlohmann::ordered_json j = {{"name", text_json([&](BSTR* b) { return s->get_Name(b); })},
                                {"path", text_json([&](BSTR* b) { return s->get_Path(b); })},
                                {"vt", value.vt},
                                {"value", value_json(value)},
                                {"display", indexed ? std::string() : setting_display(s)}};
    if (indexed) {
        nlohmann::ordered_json elements = nlohmann::ordered_json::array();
        for (const auto& e : setting_elements(s)) elements.push_back(setting_json(e.get()));
        j["elements"] = elements;
    }
    return j;
}

// Adds one row for the setting, then one for each of its elements, recursing with two more spaces
// of indent. An element of an element therefore shows four leading spaces in the NAME column.
void add_setting_rows(text_table& table, IAcquireSetting* s, const std::string& indent) {
    platform::unique_variant value;
    (void)s->get_Value(&value);
    bool indexed = is_indexed(s);
    // An indexed setting shows "indexed" as its TYPE, with VALUE and DISPLAY blank.
    table.add({indent + setting_name(s), setting_path(s), indexed ? "indexed" : type_name(value.vt),
               indexed ? "" : value_text(value), indexed ? "" : setting_display(s)});
    for (const auto& e : setting_elements(s)) add_setting_rows(table, e.get(), indent + "  ");
}

void show(const inspect_args& a) {
    profile_file file = read_profile_file(a.file);
    // With a PROFILE argument only the one profile file.find() returns is shown; otherwise every
    // profile is shown, in file order.
    std::vector<com_ptr<IAcquireProfile>> profiles =
        a.profile.empty() ? file.profiles() : std::vector{file.find(a.profile)};
    if (a.json) {
        nlohmann::ordered_json out = {{"root", file.root_name()}, {"profiles", nlohmann::ordered_json::array()}};
        for (const auto& p : profiles) {
            nlohmann::ordered_json settings = nlohmann::ordered_json::array();
            for (const auto& s : profile_settings(p.get())) settings.push_back(setting_json(s.get()));
            // Unlike the text form, name and category come straight from the getters through
            // text_json, so a null string appears as JSON null.
            out["profiles"].push_back({{"name", text_json([&](BSTR* b) { return p->get_Name(b); })},
                                       {"category", text_json([&](BSTR* b) { return p->get_Category(b); })},
                                       {"default", profile_is_default(p.get())},
                                       {"settings", settings}});
        }
        print_json(out);
        return;
    }
    // A blank line separates one profile's block from the next, but none goes before the first.
    bool first = true;
    for (const auto& p : profiles) {
        std::string head = fmt::format("profile '{}'", profile_name(p.get()));
        // The heading grows only with what applies, e.g. "profile 'fast', category 'scan',
        // default"; an empty category is left out.
        if (std::string c = profile_category(p.get()); !c.empty()) head += fmt::format(", category '{}'", c);
        if (profile_is_default(p.get())) head += ", default";
        if (!first) std::printf("\n");
        // Goes through print_line, so control characters in profile names are escaped before they
        // reach the terminal.
        print_line(head);
        first = false;
        text_table table({"NAME", "PATH", "TYPE", "VALUE", "DISPLAY"});
        for (const auto& s : profile_settings(p.get())) add_setting_rows(table, s.get(), "");
        std::fputs(table.render(2).c_str(), stdout);
    }
}

}  // namespace

// The arguments live in a shared_ptr: the parser writes into them while parsing, and the action
// lambda reads the same object long after this function returns.
void add_list_command(tools::command_set& commands) {
    auto a = std::make_shared<inspect_args>();
    auto* cmd = commands.app().add_subcommand("list", "The profiles: name, category, default mark, number of settings");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_flag("--json", a->json,
                  "One JSON object: the root's class and each profile's name, category, default mark and count");
    // The action always returns exit_ok; any failure leaves as a thrown exception.
    commands.runs(cmd, [a] {
        list(*a);
        return exit_ok;
    });
}

void add_show_command(tools::command_set& commands) {
    auto a = std::make_shared<inspect_args>();
    auto* cmd = commands.app().add_subcommand("show", "The settings: name, path, type, value, display text");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    // Optional. When it is absent, show covers every profile.
    cmd->add_option("PROFILE", a->profile, "Only this profile");
    cmd->add_flag("--json", a->json, "One JSON object (the form the README describes)");
    commands.runs(cmd, [a] {
        show(*a);
        return exit_ok;
    });
}

}  // namespace acqmode
