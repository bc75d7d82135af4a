#pragma once
// The members of IUnknown and IDispatch as type information describes them: the
// standard library declares them, and every dual's dispatch view begins with them.
#include <vector>

#include "platform/typelib_builder.h"

namespace platform::typeinfo_detail {

// IUnknown's three members (slots 0-2).
std::vector<func_spec> iunknown_members();
// IDispatch's own four members (slots 3-6).
std::vector<func_spec> idispatch_members();

}  // namespace platform::typeinfo_detail
