#pragma once
// Rich errors of the component's classes: the message becomes the thread's error
// object, so that late-bound callers and the caller's GetErrorInfo see it.
#include "platform/com.h"

namespace acquiremode {

// Makes an error object with `message` as description, the ProgID registered for
// `clsid` as source (empty when none can be found), `clsid` as GUID and no help file,
// sets it as the thread's error information and returns `hr`. The arguments stand in
// the order of platform::raise_error (code, description, who raised it).
[[nodiscard]] HRESULT raise_error(HRESULT hr, const char16_t* message, REFCLSID clsid) noexcept;

// Messages raised by the collection classes.
inline constexpr const char16_t* msg_no_such_item = u"No such item present";
inline constexpr const char16_t* msg_no_such_item_lower = u"no such item present";
inline constexpr const char16_t* msg_item_already_present = u"An item with this name is already present";
// Raised by a load of stored collections nested deeper than any profile needs.
inline constexpr const char16_t* msg_nested_too_deep = u"nested too deep";

}  // namespace acquiremode
