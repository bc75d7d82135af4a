/*
 * Keeps one all-profiles object alive for the run in a shared static, creates the component's
 * objects through COM once that session exists, and writes a profile into a profile file.
 * begin_session registers first and creates the held object only once. end_session drops it and
 * releases the host root. put_profile either replaces a file's single profile of the same name, or
 * rebuilds the file's whole list so that a replaced profile keeps its place.
 */
#include "session.h"

#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"
#include "host_root.h"
#include "platform/activation.h"
#include "profiles.h"
#include "registration.h"

namespace acqmode {

using platform::com_ptr;

namespace {
// A function-local static, built on first call and shared by begin_session, end_session and every
// create_object.
com_ptr<IAcquireAllProfiles>& all_profiles() {
    static com_ptr<IAcquireAllProfiles> held;
    return held;
}
}  // namespace

void begin_session() {
    ensure_registered();
    // When the object is already held, a repeated call only re-runs ensure_registered, so
    // begin_session is cheap to call before each creation.
    if (all_profiles()) return;
    HRESULT hr = CoCreateInstance(CLSID_AcquireAllProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireAllProfiles>(),
                                  all_profiles().put_void());
    check(hr, "cannot create the all-profiles object", exit_environment);
}

void end_session() noexcept {
    // Assigning null releases the held object; a later begin_session creates a new one.
    all_profiles() = nullptr;
    release_host_root();
}

template <class I>
com_ptr<I> create_object(const CLSID& clsid, const char* what) {
    // Each creation begins the session first, so the all-profiles object exists before any profile
    // is made.
    begin_session();
    com_ptr<I> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, uuidof<I>(), object.put_void());
    check(hr, fmt::format("cannot create {}", what), exit_environment);
    return object;
}
// Explicit instantiations: other files can create only these three interfaces through this
// template.
template com_ptr<IAcquireProfile> create_object(const CLSID&, const char*);
template com_ptr<IAcquireProfiles> create_object(const CLSID&, const char*);
template com_ptr<IAcquireActiveProfiles> create_object(const CLSID&, const char*);

com_ptr<IAcquireProfile> new_profile() { return create_object<IAcquireProfile>(CLSID_AcquireProfile, "a profile"); }

void put_profile(profile_file& file, const com_ptr<IAcquireProfile>& profile) {
    std::string name = profile_name(profile.get());
    // A file holding one profile accepts only a profile of the same name (case ignored); any other
    // name fails rather than turning the file into a list.
    if (file.single) {
        if (!platform::equals_nocase(utf16(profile_name(file.single.get())), utf16(name)))
            throw failure(fmt::format("{}: holds the single profile '{}', not a list; use another file for '{}'",
                                      file.path, profile_name(file.single.get()), name));
        file.single = profile;
        return;
    }
    auto profiles = file.profiles();
    bool replaced = false;
    for (auto& p : profiles) {
        // Only the first case-insensitive match is replaced; later duplicates of the name stay as
        // they were.
        if (!replaced && platform::equals_nocase(utf16(profile_name(p.get())), utf16(name))) {
            p = profile;
            replaced = true;
        }
    }
    if (!replaced) profiles.push_back(profile);
    // The list is cleared and refilled from the local copy, which keeps the original order with
    // the replacement in place or the new profile last.
    check(file.list->Clear(), file.path, exit_environment);
    for (const auto& p : profiles) check(file.list->Add(p.get()), where(file, p.get()), exit_environment);
}

std::string where(const profile_file& file, IAcquireProfile* profile) {
    return fmt::format("{}: profile '{}'", file.path, profile_name(profile));
}

}  // namespace acqmode
