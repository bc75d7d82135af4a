#pragma once
// The operations that change files or the instrument, shared by the command line and the web
// page, so that both do exactly the same work (the same checks, the same file writing).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquiremode/interfaces.h"
#include "device_capture.h"
#include "platform/com.h"

namespace acqmode {

class progress;

// The settings that carry values: plain settings, and the elements of indexed ones.
std::vector<platform::com_ptr<IAcquireSetting>> valued_settings(IAcquireProfile* profile);

// A setting whose stored value the instrument does not hold now, or cannot say.
struct difference {
    platform::com_ptr<IAcquireSetting> setting;
    platform::unique_variant stored, current;
    std::string unreadable;  // why the instrument's value cannot be read; empty when it was read

    // "NAME (PATH): stored 200, instrument 350"
    std::string line() const;
    // {"name", "path", "stored", "instrument"}, or "error" in place of "instrument"
    nlohmann::ordered_json json() const;
};

// Stored values against the instrument: the settings that differ or cannot be read.
std::vector<difference> differences(IAcquireProfile* profile, double tolerance, progress* meter);

// Why a setting's call failed: the component's words, and, for a setting whose path did not
// bind, what the host says when the path is read through its root (a device that does not
// answer, one that refuses the read), which the binding does not keep.
std::string setting_failure_reason(IAcquireSetting* setting, HRESULT hr);

struct setting_failure {
    std::string setting;  // its label, "NAME (PATH)"
    std::string reason;   // the host's message
};

// Applies each setting (valued_settings() of a profile) on its own: a failing one does not stop
// the others.
std::vector<setting_failure> apply_settings(const std::vector<platform::com_ptr<IAcquireSetting>>& settings,
                                            progress* meter);

struct capture_args {
    std::string file, profile, category;
    std::vector<std::string> paths;  // PATH or NAME=PATH
    bool is_default = false;
    bool new_only = false;   // refuse when FILE already holds a profile of that name
    device_capture devices;  // whole devices, after the paths
};

// Makes (or replaces) the profile from the instrument and writes the file; the line to report.
std::string capture_profile(const capture_args& a);

// Stores a value in a setting of a stored profile, checked as the setting checks it against the
// instrument, and writes the file; the line to report.
std::string set_stored_value(const std::string& file, const std::string& profile, const std::string& setting,
                             const std::vector<std::string>& words);

}  // namespace acqmode
