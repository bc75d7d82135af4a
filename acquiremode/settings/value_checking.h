#pragma once
// Value checking: whether a value may be stored for a bound host property, and the text that
// people see for it. The host object may do the whole job itself (the host parameter
// interface); otherwise the property's type from the object's type information decides:
// convert to that type, show a boolean as True/False, or look the value up in the property's
// allowed values. Everything is fetched from the host again for each value: nothing is cached.
#include "host/host_contract.h"
#include "platform/com.h"
#include "platform/typeinfo.h"

class CMipDispatchDriver;

namespace acquiremode {

// Statuses of a value check. The first two reject the value; the host's parameter interface
// answers with them as well.
inline constexpr HRESULT E_VALUE_NOT_CONVERTIBLE = host_contract::E_VALUE_NOT_CONVERTIBLE;  // 0xE0020003
inline constexpr HRESULT E_VALUE_NOT_IN_LIST = host_contract::E_VALUE_NOT_IN_LIST;          // 0xE0020008
inline constexpr HRESULT E_NO_BOUND_OBJECT = static_cast<HRESULT>(0xE0020601u);
inline constexpr HRESULT E_NO_DISPLAY_TEXT = static_cast<HRESULT>(0xE0020602u);

[[nodiscard]] constexpr bool rejects_value(HRESULT status) noexcept {
    return status == E_VALUE_NOT_CONVERTIBLE || status == E_VALUE_NOT_IN_LIST;
}

// Standard types a property's type is compared with.
inline constexpr GUID GUID_OLE_COLOR = platform::make_guid("66504301-BE0F-101A-8BBB-00AA00300CAB");
inline constexpr IID IID_IFontDisp = platform::make_guid("BEF6E003-A874-101A-8BBA-00AA00300CAB");
inline constexpr IID IID_IPictureDisp = platform::make_guid("7BF80981-BF32-101A-8BBB-00AA00300CAB");

enum class PropertyKind : int {
    Other = 0,
    Plain = 1,
    Color = 2,
    Font = 3,
    Enumeration = 4,
    Picture = 5,
    Boolean = 6,
};

// Classifies a type description of `info`, following pointers and aliases. `vt` (may be
// null) receives the VARTYPE on which the classification ends.
[[nodiscard]] PropertyKind ClassifyPropertyType(ITypeInfo* info, const TYPEDESC* desc, VARTYPE* vt) noexcept;

// Checks `value` against the property `property_id` of the bound object and sets `*display`
// (freed first, null when no text results) to its display text. Returns the status: the two
// rejecting statuses, or anything else, which accepts the value. `value` is never changed.
[[nodiscard]] HRESULT UpdateDisplayString(CMipDispatchDriver& bound, DISPID property_id, const VARIANT& value,
                                          BSTR* display) noexcept;

}  // namespace acquiremode
