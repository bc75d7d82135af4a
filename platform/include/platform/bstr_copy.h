#pragma once
// Copies of strings into the places members hand them out and keep them: an out-parameter
// (a null text copied as null, or read as the empty one) and an owned field.
#include "platform/bstr.h"
#include "platform/hresult.h"

namespace platform {

// A new copy of `text` in *out, a null text copied as null. E_POINTER, E_OUTOFMEMORY.
[[nodiscard]] inline HRESULT copy_bstr(BSTR text, BSTR* out) noexcept {
    if (!out) return E_POINTER;
    *out = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return *out || !text ? S_OK : E_OUTOFMEMORY;
}

// A new copy of `text` in *out, a null text read as the empty one. E_POINTER, E_OUTOFMEMORY.
[[nodiscard]] inline HRESULT copy_bstr_or_empty(BSTR text, BSTR* out) noexcept {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text ? text : u"", SysStringLen(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Replaces `field` by a copy of `text`, a null text stored as null; on failure (E_OUTOFMEMORY)
// the field keeps its text.
[[nodiscard]] inline HRESULT store_bstr_copy(unique_bstr& field, BSTR text) noexcept {
    BSTR copy = nullptr;
    if (const HRESULT hr = copy_bstr(text, &copy); FAILED(hr)) return hr;
    field.reset(copy);
    return S_OK;
}

}  // namespace platform
