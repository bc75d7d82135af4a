#pragma once
// Setting path binding: a dotted path such as "Stage.Position", "Lasers(2).Power" or
// "Channel('Red')" resolved from a fresh host root object to the object that owns the final
// property, the property's DISPID and an index.
#include "host/dispatch_driver.h"
#include "platform/com.h"

namespace acquiremode {

// The index a bind ends with: n >= 0 is the index the path gave; below that, these.
namespace binding_index {
inline constexpr LONG plain = -1;         // a plain property
inline constexpr LONG array_from_0 = -2;  // an array property: a plain read fails, a read with index 0 works
inline constexpr LONG array_from_1 = -3;  // an array property whose elements count from 1
}  // namespace binding_index

// Resolves `path` from a new instance of the host root class. S_FALSE for an empty path
// (nothing resolved); any other success is S_OK. *owner is set to null first.
[[nodiscard]] HRESULT ResolveHostPath(BSTR path, IDispatch** owner, DISPID* id, LONG* index) noexcept;

// Resolves `path` starting at the object `root` holds. E_FAIL when it holds nothing.
[[nodiscard]] HRESULT ResolvePath(const OLECHAR* path, CMipDispatchDriver& root, IDispatch** owner, DISPID* id,
                                  LONG* index) noexcept;

// What a setting keeps of its bind. Unbound: no object, PropertyID 0x7FFFFFFF, Index -1,
// HiddenState 0; right after a bind HiddenState is -1 (not yet asked).
struct setting_binding {
    static constexpr DISPID unbound_property = 0x7FFFFFFF;

    CMipDispatchDriver object;
    DISPID PropertyID = unbound_property;
    LONG Index = binding_index::plain;
    LONG HiddenState = 0;

    // Resolves `Path` and keeps what the resolution gives: owner, DISPID and index, as they
    // are (no array check, HiddenState left alone). S_OK when it resolved (a host may still
    // have handed out no owner), S_FALSE for an empty path, else the failure; unbound for
    // anything but S_OK.
    [[nodiscard]] HRESULT bind(BSTR Path) noexcept;

    // Binds to `Path` as a setting does. S_OK for a plain or indexed property; for an array property S_FALSE
    // when the owner confirms it through the host array interface, E_FAIL otherwise (the
    // binding is kept either way). A failed resolution leaves the setting unbound.
    // `setting` only names the owner in the trace.
    [[nodiscard]] HRESULT FindObjectFromPath(BSTR Path, const void* setting) noexcept;

    // Back to unbound: no object, PropertyID unbound_property, a plain index (HiddenState is
    // left as it is).
    void unbind() noexcept;
    // The bound index, DISPID and object as a setting's members answer them (no object while
    // unbound). E_POINTER.
    HRESULT get_Index(LONG* out) const noexcept;
    HRESULT get_PropertyID(LONG* out) const noexcept;
    HRESULT get_Object(IDispatch** out) noexcept;

    // Whether the bound property's put function is hidden or not browsable, computed once
    // per bind from the owner's type information. `out` may be null. Always S_OK.
    HRESULT get_Hidden(BSTR Path, VARIANT_BOOL* out) noexcept;
};

}  // namespace acquiremode

// The component's classes, which live outside the namespace, and their tests name these plainly.
using acquiremode::ResolveHostPath;
using acquiremode::ResolvePath;
using acquiremode::setting_binding;
