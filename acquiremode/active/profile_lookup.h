#pragma once
// The lookups by Name and by Category that the profile lists share: the first profile whose
// text matches, where two texts match when both are null or both are non-null and equal
// without regard to case (a null text never matches an empty one).
#include "acquiremode/interfaces.h"
#include "platform/com.h"
#include "platform/com_ptr.h"

namespace acquiremode {

enum class profile_text { name, category };

// Whether the two texts match as the lookups compare them.
[[nodiscard]] bool profile_texts_match(BSTR a, BSTR b) noexcept;

// The first of `profiles` whose text matches `text`, or null.
template <class List>
IAcquireProfile* find_profile(const List& profiles, profile_text which, BSTR text) noexcept {
    for (const auto& profile : profiles) {
        if (!profile) continue;
        platform::unique_bstr candidate;
        const HRESULT hr = which == profile_text::name ? profile->get_Name(candidate.put()) : profile->get_Category(candidate.put());
        if (FAILED(hr)) continue;
        if (profile_texts_match(candidate.get(), text)) return profile.get();
    }
    return nullptr;
}

}  // namespace acquiremode
