#pragma once
// What the loaded-library table asks of the registry side: a library registered under
// HKEY_CLASSES_ROOT\TypeLib, read from the file its registration names.
#include "platform/typeinfo.h"

namespace platform::typeinfo_detail {

// The library registered for `libid` at exactly `major.minor`, built from its file's resource.
[[nodiscard]] HRESULT load_registered_type_library(REFGUID libid, WORD major, WORD minor, ITypeLib** out);

}  // namespace platform::typeinfo_detail
