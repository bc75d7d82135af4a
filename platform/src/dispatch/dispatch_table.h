#pragma once
// The dispatch table of a dual declaration: every member reachable through IDispatch
// (the base declarations' first), ordered for lookup by DISPID and by name.
#include <deque>
#include <string>
#include <vector>

#include "platform/dual.h"

namespace platform::dispatch_detail {

struct dispatch_entry {
    DISPID id = 0;
    INVOKEKIND kind = INVOKE_FUNC;
    const func_spec* func = nullptr;
    const member_binding* binding = nullptr;
    std::vector<int> visible;               // parameters a caller supplies, in call order
    std::vector<const VARIANT*> defaults;   // per parameter: its [defaultvalue], or null
    int retval = -1;                        // the [retval] parameter, or -1
    bool has_out = false;                   // [out] parameters other than [retval]
};

struct dispatch_table {
    std::vector<dispatch_entry> entries;                   // by DISPID
    std::vector<std::pair<std::u16string, DISPID>> names;  // upper-cased, sorted
    std::deque<unique_variant> default_values;
};

}  // namespace platform::dispatch_detail
