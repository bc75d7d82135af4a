#pragma once
// A type library as IDL-like text, in a stable order, for people and tests to read as a
// whole: library attributes; each type with its GUID and flags; each member with its
// vtable slot, DISPID, kind, name, parameters (direction, type, name, optional and
// default) and flags. Dual interfaces are shown in their vtable form.
#include <string>

#include "platform/typeinfo.h"

namespace platform {

// Throws hresult_error when the library cannot be read.
std::string type_library_text(ITypeLib* lib);

}  // namespace platform
