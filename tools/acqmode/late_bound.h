#pragma once
// Late-bound calls by member name, for the host objects that acqmode reaches only through
// IDispatch (the application object and its recorder). A failure's reason is the callee's
// EXCEPINFO description when it gave one.
#include <string>
#include <vector>

#include "platform/com.h"

namespace acqmode {

// Gets a property, or calls a method when `args` are given (in their natural order).
HRESULT get_by_name(IDispatch* object, const char16_t* name, VARIANT* result, std::string* why = nullptr);
HRESULT call_by_name(IDispatch* object, const char16_t* name, const std::vector<VARIANT>& args, VARIANT* result,
                     std::string* why = nullptr);
HRESULT put_by_name(IDispatch* object, const char16_t* name, const VARIANT& value, std::string* why = nullptr);

}  // namespace acqmode
