#pragma once
// The host's type library: its enumerations, its dual interfaces, the parameter events and
// the root class.
#include "platform/typeinfo.h"

namespace vsrec {

inline constexpr CLSID CLSID_VsApplication = platform::make_guid("6BA7F04D-2116-451F-987F-7A1B3D26257E");

// Builds a new copy of the library (the "TYPELIB" resource of the host library).
HRESULT build_host_type_library(ITypeLib** out);
// Builds the library once and puts it in the platform's table of loaded libraries, where the
// host objects' GetTypeInfo finds it.
[[nodiscard]] HRESULT load_host_type_library() noexcept;

}  // namespace vsrec
