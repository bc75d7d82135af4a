#include "active/profile_lookup.h"

namespace acquiremode {

bool profile_texts_match(BSTR a, BSTR b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    return platform::equals_nocase(platform::bstr_view(a), platform::bstr_view(b));
}

}  // namespace acquiremode
