#pragma once
// The names people see for values: the constant names of an enumeration-typed property (as
// `show` prints them, `vsBinning1x1`) and the texts of a property's browsing list (`GFP 525/50`),
// read from the instrument object a setting is bound to.
#include <string_view>

#include "acquiremode/interfaces.h"
#include "platform/com.h"

namespace acqmode {

// The value that `name` stands for (without regard to case) for the setting's bound property;
// false when the property has no such name or the setting is not bound.
bool value_of_name(IAcquireSetting* setting, std::string_view name, VARIANT* out);

}  // namespace acqmode
