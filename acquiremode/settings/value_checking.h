#pragma once
// Value checking: whether a value may be stored for a bound host property, and the text that
// people see for it. The host object may do the whole job itself (the host parameter
// interface); otherwise the property's type from the object's type information decides:
// convert to that type, show a boolean as True/False, or look the value up in the property's
// allowed values. What the type information says of a bound property can be read once per bind
// (value_rule); the host parameter's checks and the allowed values are asked for each value.
#include "host/host_contract.h"
#include "platform/com.h"
#include "platform/typeinfo.h"

namespace acquiremode {
class CMipDispatchDriver;
}
using acquiremode::CMipDispatchDriver;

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

// How the values of one bound property are checked, read from the owner's type information.
// A bound object's type information does not change, so a setting reads it once per bind
// instead of for every value it stores or retrieves. Properties whose checks need the host
// for each value (a host parameter, allowed values, type information that could not be read)
// are `host`: the full check runs every time.
struct value_rule {
    enum class source : unsigned char { unread, host, plain, boolean, generic };
    source from = source::unread;
    VARTYPE target = VT_EMPTY;  // plain: the type values are converted to
    PropertyKind kind = PropertyKind::Plain;
};

// The rule of the property `property_id` of the bound object (`host` when nothing is bound).
[[nodiscard]] value_rule ReadValueRule(CMipDispatchDriver& bound, DISPID property_id) noexcept;

// Whether converting `value` may call into an object (its default member), which may be the host's.
[[nodiscard]] inline bool MayCallAnObject(const VARIANT& value) noexcept {
    const VARTYPE base = value.vt & VT_TYPEMASK;
    return (value.vt & VT_BYREF) != 0 || base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_VARIANT ||
           base == VT_RECORD;
}

// Whether UpdateDisplayString of `value` under `rule` makes no call outside the component (no
// host call, no object's default member): its status and text then depend on the value alone
// and can be computed at any later time with the same outcome.
[[nodiscard]] inline bool ChecksWithoutHost(const value_rule& rule, const VARIANT& value) noexcept {
    return (rule.from == value_rule::source::plain || rule.from == value_rule::source::boolean ||
            rule.from == value_rule::source::generic) &&
           !MayCallAnObject(value);
}

// UpdateDisplayString with the property's rule, read into `rule` first while it is unread:
// the same status and text, without asking the host again where the rule allows.
[[nodiscard]] HRESULT UpdateDisplayString(CMipDispatchDriver& bound, DISPID property_id, value_rule& rule,
                                          const VARIANT& value, BSTR* display) noexcept;

}  // namespace acquiremode
