#pragma once
// What most commands begin with: the component and host registered, a file read, a profile
// found, and the list's order kept when a profile is replaced.
#include <string>

#include "acquiremode/interfaces.h"
#include "platform/com.h"
#include "profile_file.h"

namespace acqmode {

// Begins the session on first use: the component and host registered, and the all-profiles
// object held until end_session(). Held, it lists every profile this run makes or reads, so
// that making one the default of its category clears the mark of the others (an unheld
// all-profiles object lives only as long as each profile's own visit to it).
void begin_session();
void end_session() noexcept;

// Creates one of the component's objects by class identifier (the session begun first).
template <class I>
platform::com_ptr<I> create_object(const CLSID& clsid, const char* what);

platform::com_ptr<IAcquireProfile> new_profile();

// Puts `profile` where the profile named like it was (same place in the list), or at the end.
void put_profile(profile_file& file, const platform::com_ptr<IAcquireProfile>& profile);

// "FILE: profile 'P'" for messages.
std::string where(const profile_file& file, IAcquireProfile* profile);

}  // namespace acqmode
