#pragma once
// How the collections compare and hand out names, paths and categories. Two null strings are
// equal and a null string never equals an empty one; lookups ignore case, change detection
// does not.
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

// What a get of a Name, Path or Category hands out: a new copy, a null text staying null.
[[nodiscard]] inline HRESULT copy_text(BSTR text, BSTR* out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace acquiremode
