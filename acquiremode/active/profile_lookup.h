#pragma once
// The lookups by Name and by Category of the active and the all-profiles objects: the first
// profile whose text matches by the rule of Find (text_match.h).
#include "acquiremode/interfaces.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "profiles/text_match.h"

namespace acquiremode {

enum class profile_text { name, category };

// The first of `profiles` whose text matches `text`, held, or null. A snapshot that holds the
// profiles is walked: a client's own profile asked for its text may change the list.
template <class List>
platform::com_ptr<IAcquireProfile> find_profile(const List& profiles, profile_text which, BSTR text) {
    const List held = profiles;
    for (const auto& profile : held) {
        if (!profile) continue;
        platform::unique_bstr candidate;
        const HRESULT hr =
            which == profile_text::name ? profile->get_Name(candidate.put()) : profile->get_Category(candidate.put());
        if (FAILED(hr)) continue;
        if (same_text_nocase(candidate.get(), text)) return profile;
    }
    return {};
}

}  // namespace acquiremode
