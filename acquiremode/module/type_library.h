#pragma once
// The component's type library, built at run time from the dual declarations and the
// event, enumeration and class descriptions, and its place in the loaded-library table.
#include "platform/typeinfo.h"

namespace acquiremode {

// Builds the library with the given LIBID (the library's own, or the identifier the
// component looks its dispatch interfaces up under). The host's recorder interface is taken
// from the host's type library when the host has one loaded or registered; otherwise the
// library describes it itself from the host contract, so recorder parameters always have
// the recorder's type.
[[nodiscard]] HRESULT build_type_library(const GUID& libid, ITypeLib** out) noexcept;

// The library as the component carries it (resource "TYPELIB" 1).
HRESULT make_type_library(ITypeLib** out);

// Puts the library into the loaded-library table under both identifiers (once per process;
// later calls only report the first outcome), so that dispatch by name on the component's
// objects finds its type information.
[[nodiscard]] HRESULT ensure_type_information() noexcept;

}  // namespace acquiremode
