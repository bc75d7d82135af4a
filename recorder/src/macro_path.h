#pragma once
// Paths of the macro text resolved from a fresh root object and read or written late-bound
// through IDispatch, as a script engine would.
#include <string>
#include <vector>

#include "macro_text.h"
#include "platform/com.h"

namespace vsrec::macro {

// The member a path names: its owner, its DISPID and the arguments of its last step.
struct target {
    platform::com_ptr<IDispatch> owner;
    DISPID id = DISPID_UNKNOWN;
    const std::vector<platform::unique_variant>* args = nullptr;
    const step* last = nullptr;
};

// Walks every step but the last from a new root object (a step that gives no object with its
// arguments is tried as an item of the collection it names) and finds the last member.
HRESULT resolve(const path& p, target& t);

// Puts a value; a last step whose arguments the member does not take names an item, whose
// default member receives the value (Parameters("Voltage") = 5).
HRESULT put_target(const target& t, const VARIANT& value);
// Reads the value; for a last step naming an item, the item's default value where it has one,
// else the item itself.
HRESULT get_target(const target& t, VARIANT* value);

// The thread's error description, or the code when there is none.
std::u16string error_text(HRESULT hr);

}  // namespace vsrec::macro
