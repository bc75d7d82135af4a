#pragma once
// How the collections compare names, paths and categories. Two null strings are equal and a
// null string never equals an empty one; lookups ignore case, change detection does not.
#include "platform/com.h"

namespace acquiremode {

// The rule of Find: the same string (both null included), or both non-null and equal
// without regard to case.
inline bool same_text_nocase(BSTR a, BSTR b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    return platform::equals_nocase(platform::bstr_view(a), platform::bstr_view(b));
}

// The rule of a put that only acts on a changed value: case matters.
inline bool same_text(BSTR a, BSTR b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    return platform::bstr_view(a) == platform::bstr_view(b);
}

}  // namespace acquiremode
