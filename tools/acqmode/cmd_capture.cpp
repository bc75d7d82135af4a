// acqmode capture FILE PROFILE PATH... [--device NAME...] [--category C] [--default]: a profile read from the
// instrument.
#include <cstdio>

#include <fmt/format.h>

#include "actions.h"
#include "com_text.h"
#include "commands.h"
#include "device_capture.h"
#include "failure.h"
#include "host/host_contract.h"
#include "host_root.h"
#include "platform/storage.h"
#include "profiles.h"
#include "progress.h"
#include "registration.h"
#include "session.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// The most elements an array property's capture reads; far more than any instrument has.
constexpr LONG max_elements = 65536;

// The first index and the number of elements of the array property an indexed setting is bound
// to, as the instrument's object answers for it.
std::pair<LONG, LONG> array_extent(IAcquireSetting* indexed, const std::string& path) {
    com_ptr<IDispatch> object;
    LONG id = 0;
    com_ptr<IMipArrayProperty> array;
    LONG first = 0, count = 0;
    if (FAILED(indexed->get_Object(object.put())) || !object || FAILED(indexed->get_PropertyID(&id)) ||
        FAILED(object->QueryInterface(uuidof<IMipArrayProperty>(), array.put_void())) || !array ||
        FAILED(array->GetLowerBound(id, &first)) || FAILED(array->GetElementCount(id, &count)))
        throw failure(fmt::format("{}: the instrument does not say how many elements the array property has", path),
                      exit_environment);
    clear_error();
    if (count < 0 || count > max_elements)
        throw failure(fmt::format("{}: the instrument gives the array property {} elements", path, count),
                      exit_environment);
    return {first, count};
}

// An indexed setting made by AddNew holds no elements: they are read here from the instrument,
// one element setting per index as AddNew of each element's path makes it, and loaded into
// the indexed setting through its stored form (the way a file gives it its elements).
void fill_elements(IAcquireSetting* indexed, const std::string& name, const std::string& path) {
    const auto [first, elements] = array_extent(indexed, path);
    auto scratch = new_profile();
    com_ptr<IStorage> store, objects;
    check(platform::create_memory_storage(store.put()), path, exit_environment);
    const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE;
    check(store->CreateStorage(u"Objects", mode, 0, 0, objects.put()), path, exit_environment);
    LONG count = 0;
    for (LONG i = first; count < elements; ++i) {
        com_ptr<IAcquireSetting> element;
        clear_error();
        HRESULT hr = scratch->AddNew(bstr(fmt::format("{}({})", name, i)).get(),
                                     bstr(fmt::format("{}({})", path, i)).get(), element.put());
        platform::unique_variant value;
        if (FAILED(hr) || !element || !setting_bound(element.get()) || FAILED(element->get_Value(&value)) ||
            value.vt == VT_EMPTY)
            throw failure(fmt::format("{}({}): cannot be read from the instrument", path, i));
        com_ptr<IStorage> item;
        check(objects->CreateStorage(utf16(fmt::format("Object{}", count)).c_str(), mode, 0, 0, item.put()), path,
              exit_environment);
        check(item->SetClass(CLSID_AcquireSetting), path, exit_environment);
        auto persist = element.try_as<IPersistStorage>();
        if (!persist) throw failure("the component's setting has no storage form", exit_environment);
        check(persist->Save(item.get(), FALSE), path, exit_environment);
        ++count;
    }
    objects = nullptr;  // the load opens it again, and storages open exclusively
    auto persist = com_ptr<IAcquireSetting>(indexed).try_as<IPersistStorage>();
    if (!persist) throw failure("the component's indexed setting has no storage form", exit_environment);
    check(persist->Load(store.get()), path, exit_environment);
}

// Where NAME=PATH is split: the first '=' outside a quoted index of the path (from "('" or "(\""
// to its closing quote), so that a path whose index holds one, as a Tango device locator's
// "#dbase=no" does, is a bare path.
std::size_t name_separator(const std::string& arg) {
    char quote = 0;
    for (std::size_t at = 0; at < arg.size(); ++at) {
        const char c = arg[at];
        if (quote) {
            if (c == quote && quote == '"' && at + 1 < arg.size() && arg[at + 1] == '"') ++at;  // a doubled quote
            else if (c == quote) quote = 0;
        } else if ((c == '\'' || c == '"') && at > 0 && arg[at - 1] == '(') {
            quote = c;
        } else if (c == '=') {
            return at;
        }
    }
    return std::string::npos;
}

// The path as a setting keeps it. Paths are typed as `instrument show` prints them, an index
// of text in double quotes ("Red", a quote inside doubled); a setting's path reads only single
// quotes, with nothing to escape a quote inside.
std::string stored_path(const std::string& typed) {
    std::string path;
    for (std::size_t at = 0; at < typed.size(); ++at) {
        if (typed[at] == '\'') {  // already the stored form: kept up to its closing quote
            const std::size_t close = typed.find('\'', at + 1);
            if (close == std::string::npos) return typed;  // the bind refuses it
            path += typed.substr(at, close + 1 - at);
            at = close;
            continue;
        }
        if (typed[at] != '"') {
            path += typed[at];
            continue;
        }
        std::string text;
        for (++at;; ++at) {
            if (at >= typed.size())
                throw failure(fmt::format("{}: not a property path (a quote is not closed)", typed));
            if (typed[at] == '"' && at + 1 < typed.size() && typed[at + 1] == '"') {
                text += '"';
                ++at;
            } else if (typed[at] == '"') {
                break;
            } else {
                text += typed[at];
            }
        }
        if (text.find('\'') != std::string::npos)
            throw failure(fmt::format("{}: a setting's path cannot hold an index with a single quote in it", typed));
        path += "'" + text + "'";
    }
    return path;
}

// Why a path did not bind: its bind gives no reason, so the path is read again through the
// host's root object under the guard. A member that crashes or fails says what happened; a
// name the host does not have is not a property of the instrument.
std::string unbound_reason(const std::string& path) {
    const std::string why = path_read_failure(path);  // a crash ends the command, saying so
    if (!why.empty()) return fmt::format("{}: cannot be captured: {}", path, why);
    return fmt::format("{}: not a property of the instrument", path);
}

// Why a bound setting holds no value. A property with an index of text that the host answers
// for through its root while the setting cannot read it: a setting keeps number indexes only.
// Messages name the path as typed.
std::string unread_reason(IAcquireSetting* setting, const std::string& typed, const std::string& path) {
    platform::unique_variant value;
    if (path.find('\'') != std::string::npos && SUCCEEDED(try_read_path(path, &value, nullptr)))
        return fmt::format("{}: cannot be captured: a setting reads an indexed property by a number index only", typed);
    // AddNew keeps no reason for a read that failed: the setting reads again for it.
    clear_error();
    const HRESULT read = setting->get_CurrentValue(&value);
    return fmt::format("{}: cannot be read from the instrument{}", typed, FAILED(read) ? ": " + reason(read) : "");
}

// Makes the profile in the file read; the number of settings made.
std::size_t capture_into(const capture_args& a, profile_file& file) {
    if (a.profile.empty()) throw failure("a profile needs a name");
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
    std::vector<std::string> names;
    for (const auto& arg : a.paths) {
        // NAME=PATH names the setting; a bare path is its own name.
        const std::size_t eq = name_separator(arg);
        if (arg.empty() || eq == 0 || eq + 1 == arg.size())
            throw failure(fmt::format("'{}': expected PATH or NAME=PATH", arg));
        const std::string typed = eq == std::string::npos ? arg : arg.substr(eq + 1);
        const std::string path = stored_path(typed);
        const std::string name = eq == std::string::npos ? path : arg.substr(0, eq);
        // Settings are found by name: a second one of a name could never be reached.
        for (const auto& taken : names)
            if (platform::equals_nocase(utf16(taken), utf16(name)))
                throw failure(
                    fmt::format("'{}': profile '{}' already has a setting named '{}'", arg, a.profile, taken));
        names.push_back(name);
        platform::com_ptr<IAcquireSetting> setting;
        clear_error();
        HRESULT hr = profile->AddNew(bstr(name).get(), bstr(path).get(), setting.put());
        if (FAILED(hr) || !setting) throw failure(fmt::format("{}: cannot be captured: {}", typed, reason(hr)));
        if (!setting_bound(setting.get())) throw failure(unbound_reason(typed));
        if (is_indexed(setting.get())) {
            fill_elements(setting.get(), name, path);
        } else {
            platform::unique_variant value;
            if (FAILED(setting->get_Value(&value)) || value.vt == VT_EMPTY)
                throw failure(unread_reason(setting.get(), typed, path));
        }
        meter.step();
    }
    const std::size_t made = a.paths.size() + capture_devices(profile.get(), a.devices);
    put_profile(file, profile);
    if (is_default) check(profile->put_IsDefaultProfile(VARIANT_TRUE), where(file, profile.get()), exit_environment);
    return made;
}

}  // namespace

std::string capture_profile(const capture_args& a) {
    std::size_t made = 0;
    change_profile_file(a.file, {.create = true}, [&](profile_file& file) { made = capture_into(a, file); });
    return fmt::format("captured profile '{}' ({} settings) into {}", a.profile, made, a.file);
}

void add_capture_command(tools::command_set& commands) {
    auto a = std::make_shared<capture_args>();
    auto* cmd = commands.app().add_subcommand(
        "capture", "Makes (or replaces) a profile with one setting per path, read from the instrument");
    cmd->add_option("FILE", a->file, "Profile file (created when missing)")->required();
    cmd->add_option("PROFILE", a->profile, "Profile name")->required();
    cmd->add_option("PATH", a->paths, "Property path, or NAME=PATH to name the setting");
    cmd->add_option("--category", a->category, "The profile's category");
    cmd->add_flag("--default", a->is_default, "Make it the default profile of its category");
    auto devices = std::make_shared<device_capture_options>();
    add_device_capture_options(cmd, *devices);
    commands.runs(cmd, [a, devices] {
        a->devices = device_requests(*devices);
        if (a->paths.empty() && a->devices.requests.empty()) throw failure("capture: give property paths or --device");
        print_line(capture_profile(*a));
        return exit_ok;
    });
}

}  // namespace acqmode
