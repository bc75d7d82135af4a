#pragma once
// A compound file holding stored profiles: a profile list, a single profile or the active
// profiles, told apart by the root storage's class identifier. Opened read-only and read
// element by element, so a damaged part is reported by its place in the file. Changed only
// through change_profile_file: under the file's lock, written back whole and replaced
// atomically, with the previous file kept as FILE.bak (file_replace.h).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acquiremode/interfaces.h"
#include "file_replace.h"
#include "platform/com.h"

namespace acqmode {

enum class root_kind { profiles, profile, active };

struct profile_file {
    std::string path;
    root_kind kind = root_kind::profiles;
    bool exists = false;
    // Profile lists and the active profiles (both keep their profiles the same way) are held
    // in a profile list; a single stored profile in `single`.
    platform::com_ptr<IAcquireProfiles> list;
    platform::com_ptr<IAcquireProfile> single;

    // The class name of the root: "AcquireProfiles", "AcquireProfile" or "AcquireActiveProfiles".
    const char* root_name() const;
    std::vector<platform::com_ptr<IAcquireProfile>> profiles() const;
    // The profile of that name (without regard to case), or a failure naming file and profile.
    platform::com_ptr<IAcquireProfile> find(std::string_view name) const;
    // Whether a profile of that name is there.
    bool has(std::string_view name) const;
};

// Reads FILE; it must exist and be one of the three kinds.
profile_file read_profile_file(const std::string& path);
// Reads FILE, or starts an empty profile list when there is no such file.
profile_file read_or_start_profile_file(const std::string& path);
struct change_options {
    // A missing FILE starts as an empty profile list (otherwise it is an error).
    bool create = false;
    lock_wait wait = default_lock_wait();
};

// The one way FILE is changed, by every command and every front: takes FILE's lock (waiting
// as `how` says), reads FILE, lets `change` change what was read, and writes it back (its kind
// kept) through a symbolic link to its target. Nothing is written when reading, `change` or any
// step of the writing fails; the failure propagates.
void change_profile_file(const std::string& path, const change_options& how,
                         const std::function<void(profile_file&)>& change);

}  // namespace acqmode
