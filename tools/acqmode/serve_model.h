#pragma once
// What the serve command's page shows and does, on the apartment's thread only: the files
// given on the command line (read again whenever they change on disk), each stored profile
// beside the instrument now, the live values of every setting's path with their history over
// the last ten minutes, and the changes (apply, capture, set a stored value) made through the
// same functions as the command line's. Every answer is JSON; a failure throws acqmode::failure.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquiremode/interfaces.h"
#include "platform/com.h"
#include "profile_file.h"

namespace acqmode {

class event_hub;

class serve_model {
public:
    using json = nlohmann::ordered_json;
    static constexpr std::chrono::minutes history_window{10};

    serve_model(std::vector<std::string> files, event_hub& events);

    json files_json();
    json profile_json(const std::string& file, const std::string& profile, double tolerance);
    json match_json(double tolerance);
    json apply(const std::string& file, const std::string& profile);
    // A new profile `name` of `into` with one setting per setting of the shown profile, read
    // from the instrument now.
    json capture(const std::string& file, const std::string& profile, const std::string& into, const std::string& name,
                 const std::string& category);
    json set_value(const std::string& file, const std::string& profile, const std::string& setting,
                   const std::vector<std::string>& words);

    // The host applied changes another process made: the live values are read and published.
    void instrument_changed();
    // Called about once a second: changed files are read again, and now and then the live
    // values are read (changes made inside the host itself have no other way to show).
    void tick();

private:
    struct file_stamp {
        bool exists = false;
        std::int64_t modified = 0;
        std::uintmax_t size = 0;
        bool operator==(const file_stamp&) const = default;
    };
    struct served_file {
        std::string path;
        std::optional<profile_file> content;
        std::string error;  // why there is no content
        file_stamp stamp;
        bool read = false;
    };
    struct live_value {
        platform::com_ptr<IAcquireSetting> setting;  // a stored setting bound to the path
        platform::unique_variant last;
        bool seen = false;
        std::string error;                                    // why the last read failed
        std::deque<std::pair<std::int64_t, double>> history;  // (milliseconds since the epoch, value)
    };

    served_file& served(const std::string& path);
    const profile_file& loaded(served_file& file);
    platform::com_ptr<IAcquireProfile> find_profile(const std::string& file, const std::string& profile);
    // Reads the files that changed on disk; true when any did.
    bool refresh_files();
    void after_file_change();
    void watch_loaded_paths();
    void sample(const char* cause);
    json instrument_json() const;
    json history_json(const std::string& path) const;

    std::vector<served_file> files_;
    event_hub& events_;
    std::map<std::string, live_value> live_;
    std::string instrument_error_;  // set when no live value could be read
    int ticks_ = 0;
};

}  // namespace acqmode
