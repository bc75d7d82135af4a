#pragma once
// Late-bound calls as a script engine makes them: the member found by name, the arguments in
// the caller's order (DISPPARAMS lists them last first), a property put's value passed as the
// named argument DISPID_PROPERTYPUT, and a member's exception unpacked from EXCEPINFO so that
// the caller sees the member's own code and message.
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/dispatch.h"
#include "platform/variant.h"

namespace platform {

// Calls `id` on `object`. `put_value`, when given, is the value of a property put; `result`,
// when given, is cleared first. DISP_E_EXCEPTION becomes the exception's code (E_FAIL when it
// carries none) and `error`, when given, receives its description. Arguments are lent, not copied.
[[nodiscard]] HRESULT invoke_late_bound(IDispatch* object, DISPID id, WORD flags, const VARIANT* args, UINT count,
                                        const VARIANT* put_value, VARIANT* result,
                                        std::u16string* error = nullptr) noexcept;

// The same, with the member looked up by name first (its lookup failure is returned as it is).
[[nodiscard]] HRESULT invoke_late_bound(IDispatch* object, std::u16string_view name, WORD flags, const VARIANT* args,
                                        UINT count, const VARIANT* put_value, VARIANT* result,
                                        std::u16string* error = nullptr) noexcept;

// The DISPID of `name` on `object`, DISPID_UNKNOWN when it has none.
DISPID dispid_of_name(IDispatch* object, std::u16string_view name) noexcept;

}  // namespace platform
