/*
 * Backs the serve page: it keeps the served files read and current, follows the live value of
 * every setting path found in them, and answers each request with JSON. The constructor records
 * the paths, reads every file, binds one stored setting per path in live_ and takes a first
 * sample. The readers and changes call refresh_files() first or after, and a change on disk leads
 * to after_file_change(), which rebinds the paths and publishes a "files" event. sample() reads
 * each bound setting and publishes an "instrument" event only when a value or the instrument's
 * reachability changed. Changes go through the command line's functions inside unlisting_after().
 */
#include "serve_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "actions.h"
#include "com_text.h"
#include "failure.h"
#include "platform/activation.h"
#include "profiles.h"
#include "serve_events.h"
#include "values.h"

namespace acqmode {
namespace {

using platform::com_ptr;
using json = serve_model::json;

// A value changing many times a second must not grow its history without end.
constexpr std::size_t history_limit = 5000;
// Live values are read on every change another process makes; this often besides.
constexpr int sample_every_ticks = 2;

// Wall-clock milliseconds since the epoch, the unit of the history pairs and of every event's
// "time".
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The relative difference as the tolerance of diff and match measures it.
std::optional<double> relative_difference(const VARIANT& stored, const VARIANT& now) {
    // Only values plot_number accepts are compared; any other pair gives no figure at all.
    auto x = plot_number(stored), y = plot_number(now);
    if (!x || !y) return std::nullopt;
    // Equal values return early, which also keeps 0 against 0 from dividing zero by zero.
    if (*x == *y) return 0.0;
    // Divides by the larger magnitude, so stored 2 and now 2.5 give 0.5 / 2.5 = 0.2 whichever side
    // is larger.
    return std::fabs(*x - *y) / std::max(std::fabs(*x), std::fabs(*y));
}

// The instrument's value now. A setting read while its object could not be reached (the host
// or the device away when the file was read) stays unbound: it is bound again and read once more,
// so the page recovers when the instrument comes back.
HRESULT read_current(IAcquireSetting* setting, VARIANT* now) {
    clear_error();
    HRESULT hr = setting->get_CurrentValue(now);
    if (SUCCEEDED(hr)) return hr;
    (void)setting->Rebind();
    clear_error();
    const HRESULT again = setting->get_CurrentValue(now);
    // When the retry fails too, the first failure's code is returned, so the reason shown is the
    // one from the original read.
    return SUCCEEDED(again) ? again : hr;
}

// The session's all-profiles object lists every profile made in the process, so that a stored
// default mark clears the others of its category while a file is read, as on the command line.
// A server lives on and reads many files, again and again: kept listed, profiles of files
// dropped long ago would pile up there, and reading one file would clear the marks of another
// file's profiles of the same category. Each file is read with only its own profiles listed.
void unlist_profiles() {
    com_ptr<IAcquireAllProfiles> all;
    // When the all-profiles object cannot be created, nothing is removed and no error is raised.
    if (FAILED(CoCreateInstance(CLSID_AcquireAllProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireAllProfiles>(),
                                all.put_void())))
        return;
    // Every listed profile is removed, whichever file it came from.
    for (const auto& p : listed_profiles(all.get())) (void)all->Remove(p.get());
    clear_error();
}

// Runs a change made through the command line's functions, which read the file again, and
// takes the profiles it read out of the all-profiles object however it ends.
template <class Change>
std::string unlisting_after(Change&& change) {
    std::string done;
    try {
        done = change();
    } catch (...) {
        // Profiles are unlisted on failure as well, then the exception goes on to the caller.
        unlist_profiles();
        throw;
    }
    unlist_profiles();
    return done;
}

}  // namespace

// The order matters: files must be read before watch_loaded_paths() can bind their paths, and only
// then does the first sample have anything to read.
serve_model::serve_model(std::vector<std::string> files, event_hub& events) : events_(events) {
    for (auto& path : files) {
        served_file f;
        f.path = std::move(path);
        files_.push_back(std::move(f));
    }
    refresh_files();
    watch_loaded_paths();
    sample("start");
}

// A plain string match, so two spellings of the same file on disk count as different paths;
// anything not passed to the constructor throws.
serve_model::served_file& serve_model::served(const std::string& path) {
    for (auto& f : files_)
        if (f.path == path) return f;
    throw failure(fmt::format("{}: not one of the files this page serves", path));
}

const profile_file& serve_model::loaded(served_file& file) {
    // Every lookup first checks the disk, so a request never works on a file that has since
    // changed.
    if (refresh_files()) after_file_change();
    if (!file.content) throw failure(file.error);
    // The reference stays good only until a later refresh_files() resets this file's content.
    return *file.content;
}

com_ptr<IAcquireProfile> serve_model::find_profile(const std::string& file, const std::string& profile) {
    return loaded(served(file)).find(profile);
}

bool serve_model::refresh_files() {
    bool changed = false;
    for (auto& f : files_) {
        file_stamp stamp;
        std::error_code ec;
        auto status = std::filesystem::status(f.path, ec);
        // A missing or unreachable file keeps the default stamp, with exists false and times and
        // sizes zero; a path that exists but is not a regular file gets size 0.
        if (!ec && std::filesystem::exists(status)) {
            stamp.exists = true;
            stamp.modified = std::filesystem::last_write_time(f.path, ec).time_since_epoch().count();
            stamp.size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(f.path, ec) : 0;
        }
        // A file is read once at first, then only when its stamp changes, so a file that stays
        // missing is not read again on every tick.
        if (f.read && stamp == f.stamp) continue;
        f.read = true;
        f.stamp = stamp;
        // Content is dropped before reading, so a failed read leaves only the error and never the
        // previous content.
        f.content.reset();
        f.error.clear();
        changed = true;
        try {
            f.content = read_profile_file(f.path);
        } catch (const std::exception& e) {
            f.error = e.what();
        }
        // Unlisted after each read, so one file's default marks cannot clear those of another
        // file's profiles when the next one is read.
        unlist_profiles();
    }
    return changed;
}

void serve_model::after_file_change() {
    watch_loaded_paths();
    events_.publish("files", json{{"time", now_ms()}}.dump());
}

void serve_model::watch_loaded_paths() {
    // The setting objects of files read before are gone; each path keeps its history.
    for (auto& [path, live] : live_) live.setting = nullptr;
    for (const auto& f : files_) {
        if (!f.content) continue;
        for (const auto& p : f.content->profiles())
            for (auto& s : valued_settings(p.get())) {
                std::string path = setting_path(s.get());
                if (path.empty()) continue;
                auto& live = live_[path];
                // The first setting met for a path, in file order and then profile order, stays
                // bound; later profiles naming the same path do not replace it.
                if (!live.setting) live.setting = std::move(s);
            }
    }
}

void serve_model::sample(const char* cause) {
    const std::int64_t time = now_ms();
    json changes = json::array();
    std::size_t read = 0, failed = 0;
    std::string first_error;
    for (auto& [path, live] : live_) {
        // Paths no longer bound, because their file changed or failed, keep their history but are
        // not read.
        if (!live.setting) continue;
        ++read;
        platform::unique_variant now;
        HRESULT hr = read_current(live.setting.get(), &now);
        if (FAILED(hr)) {
            std::string why = setting_failure_reason(live.setting.get(), hr);
            if (first_error.empty()) first_error = why;
            ++failed;
            // A failure is published only when its reason differs from the last one, so a lasting
            // failure is sent once.
            if (why != live.error) changes.push_back({{"path", path}, {"error", why}});
            live.error = why;
            continue;
        }
        // A value counts as changed on its first read, on recovery from an error, or when it
        // differs at tolerance 0.
        const bool changed = !live.seen || !live.error.empty() || !values_match(live.last, now, 0);
        live.error.clear();
        if (!changed) continue;
        auto number = plot_number(now);
        changes.push_back({{"path", path},
                           {"value", value_json(now)},
                           {"text", value_text(now)},
                           {"number", number ? json(*number) : json(nullptr)}});
        if (number) {
            live.history.emplace_back(time, *number);
            // One point before the window stays, so the plot starts at the window's edge.
            const std::int64_t start = time - std::chrono::milliseconds(history_window).count();
            // Trimming keeps the newest point older than the window. With time 1,000,000 the start
            // is 400,000; from 100,000, 300,000 and 500,000 only 100,000 goes, and 300,000 stays
            // as the edge. The 5000-point cap applies regardless of time.
            while (live.history.size() > 1 && (live.history[1].first < start || live.history.size() > history_limit))
                live.history.pop_front();
        }
        live.last = std::move(now);
        live.seen = true;
    }
    // The instrument counts as unreachable only when every bound read failed, for example 3 of 3;
    // with nothing bound, it counts as reachable.
    std::string error = read > 0 && failed == read ? first_error : std::string();
    const bool status_changed = error != instrument_error_;
    instrument_error_ = error;
    // Nothing is published when no value changed and reachability stayed the same.
    if (changes.empty() && !status_changed) return;
    json event = {{"time", time}, {"cause", cause}, {"instrument", instrument_json()}, {"changes", changes}};
    // The replace handler lets text that is not valid UTF-8 be sent with replacement characters
    // instead of making dump throw.
    events_.publish("instrument", event.dump(-1, ' ', false, json::error_handler_t::replace));
}

void serve_model::instrument_changed() { sample("instrument"); }

void serve_model::tick() {
    if (refresh_files()) after_file_change();
    // With sample_every_ticks at 2, the poll sample runs on every second tick, about every two
    // seconds at one tick a second.
    if (++ticks_ % sample_every_ticks == 0) sample("poll");
}

json serve_model::instrument_json() const {
    return {{"reachable", instrument_error_.empty()},
            {"error", instrument_error_.empty() ? json(nullptr) : json(instrument_error_)}};
}

// An unknown path, or one with no numeric reads, gives an empty array.
json serve_model::history_json(const std::string& path) const {
    json points = json::array();
    auto it = live_.find(path);
    if (it != live_.end())
        for (const auto& [time, value] : it->second.history) points.push_back({time, value});
    return points;
}

json serve_model::files_json() {
    if (refresh_files()) after_file_change();
    json files = json::array();
    for (const auto& f : files_) {
        json entry = {{"path", f.path}};
        // A file that cannot be read is still listed, with its error and no profiles, so the page
        // can show why.
        if (!f.content) {
            entry["error"] = f.error;
            entry["profiles"] = json::array();
            files.push_back(entry);
            continue;
        }
        entry["error"] = nullptr;
        entry["root"] = f.content->root_name();
        json profiles = json::array();
        for (const auto& p : f.content->profiles()) {
            LONG count = 0;
            (void)p->get_Count(&count);
            profiles.push_back({{"name", profile_name(p.get())},
                                {"category", profile_category(p.get())},
                                {"default", profile_is_default(p.get())},
                                {"count", count}});
        }
        entry["profiles"] = profiles;
        files.push_back(entry);
    }
    return {{"files", files}, {"instrument", instrument_json()}};
}

json serve_model::profile_json(const std::string& file, const std::string& name, double tolerance) {
    auto profile = find_profile(file, name);
    json rows = json::array();
    // One row per setting, or per element of an indexed setting, which carries the setting's label
    // as its parent.
    auto add_row = [&](IAcquireSetting* s, const std::string& parent) {
        platform::unique_variant stored, now;
        (void)s->get_Value(&stored);
        HRESULT hr = read_current(s, &now);
        std::string path = setting_path(s);
        json row = {{"name", setting_name(s)},           {"path", path},
                    {"label", setting_label(s)},         {"parent", parent},
                    {"type", type_name(stored.vt)},      {"stored", value_json(stored)},
                    {"stored_text", value_text(stored)}, {"display", setting_display(s)}};
        if (FAILED(hr)) {
            row["error"] = setting_failure_reason(s, hr);
            // A setting that cannot be read now is shown as differing, with no current value.
            row["differs"] = true;
        } else {
            auto relative = relative_difference(stored, now);
            row["now"] = value_json(now);
            row["now_text"] = value_text(now);
            row["error"] = nullptr;
            row["differs"] = !values_match(stored, now, tolerance);
            row["relative"] = relative ? json(*relative) : json(nullptr);
        }
        // Whether a row is plotted depends on the stored value's type, not on the current one.
        const bool numeric = plot_number(stored).has_value();
        row["numeric"] = numeric;
        if (numeric) row["history"] = history_json(path);
        rows.push_back(row);
    };
    for (const auto& s : profile_settings(profile.get())) {
        if (!is_indexed(s.get())) {
            add_row(s.get(), "");
            continue;
        }
        for (const auto& e : setting_elements(s.get())) add_row(e.get(), setting_label(s.get()));
    }
    LONG count = 0;
    (void)profile->get_Count(&count);
    return {{"file", file},
            {"name", profile_name(profile.get())},
            {"category", profile_category(profile.get())},
            {"default", profile_is_default(profile.get())},
            {"count", count},
            {"tolerance", tolerance},
            {"time", now_ms()},
            {"window_ms", std::chrono::milliseconds(history_window).count()},
            {"instrument", instrument_json()},
            {"settings", rows}};
}

json serve_model::match_json(double tolerance) {
    if (refresh_files()) after_file_change();
    json matches = json::array(), errors = json::array();
    for (const auto& f : files_) {
        if (!f.content) {
            errors.push_back({{"file", f.path}, {"error", f.error}});
            continue;
        }
        for (const auto& p : f.content->profiles())
            if (differences(p.get(), tolerance, nullptr).empty())
                matches.push_back(
                    {{"file", f.path}, {"name", profile_name(p.get())}, {"category", profile_category(p.get())}});
    }
    return {{"tolerance", tolerance}, {"matches", matches}, {"errors", errors}};
}

json serve_model::apply(const std::string& file, const std::string& name) {
    auto profile = find_profile(file, name);
    // Bound again first, like read_current(): the file may have been read while the host was away.
    (void)profile->Rebind();
    auto settings = valued_settings(profile.get());
    auto failures = apply_settings(settings, nullptr);
    // Sampling right after applying publishes the new values at once instead of waiting for the
    // next poll.
    sample("apply");
    json failed = json::array();
    for (const auto& f : failures) failed.push_back({{"setting", f.setting}, {"reason", f.reason}});
    // Applied is the total less the failures: 10 settings with 2 failing report 8 of 10.
    const std::size_t applied = settings.size() - failures.size();
    return {{"message", fmt::format("{}: profile '{}': applied {} of {} settings", file, profile_name(profile.get()),
                                    applied, settings.size())},
            {"applied", applied},
            {"total", settings.size()},
            {"failures", failed}};
}

json serve_model::capture(const std::string& file, const std::string& name, const std::string& into,
                          const std::string& new_name, const std::string& category) {
    auto profile = find_profile(file, name);
    // Throws when the target file is not served; the returned entry is not needed.
    served(into);  // only the files this page serves are written
    if (new_name.empty()) throw failure("a profile needs a name");
    capture_args a;
    a.file = into;
    a.profile = new_name;
    a.category = category;
    // new_only is set, so capturing is asked for a new profile only.
    a.new_only = true;
    for (const auto& s : profile_settings(profile.get())) {
        std::string setting = setting_name(s.get()), path = setting_path(s.get());
        // Every setting is checked before capture_profile() runs, so one without a path stops the
        // capture before anything is written.
        if (path.empty())
            throw failure(fmt::format("{}: setting {} has no path to capture", file, setting_label(s.get())));
        // A setting named "gain" with path "dev/gain" becomes "gain=dev/gain"; an empty name, or
        // one already containing '=', passes the bare path.
        a.paths.push_back(setting.empty() || setting.find('=') != std::string::npos ? path : setting + "=" + path);
    }
    std::string done = unlisting_after([&] { return capture_profile(a); });
    // The written file is read again here, so the new profile appears and a "files" event goes
    // out.
    if (refresh_files()) after_file_change();
    return {{"message", done}};
}

json serve_model::set_value(const std::string& file, const std::string& name, const std::string& setting,
                            const std::vector<std::string>& words) {
    // Only checks that the file is served; set_stored_value() reads the file itself.
    served(file);
    if (words.empty()) throw failure("a value is needed");
    std::string done = unlisting_after([&] { return set_stored_value(file, name, setting, words); });
    if (refresh_files()) after_file_change();
    return {{"message", done}};
}

}  // namespace acqmode
