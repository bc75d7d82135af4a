#pragma once
// Registration and unregistration of the library's classes, with the shared-library count
// "RefCount" under HKEY_LOCAL_MACHINE "SOFTWARE\Vostra\Shared\Bin\VsAcquireMode.dll".
#include "platform/com.h"

namespace acquiremode {

// The classes' registry scripts, carried as "REGISTRY" resources with these ids, in the order
// of the class table.
inline constexpr UINT k_first_class_script_id = 101;
inline constexpr UINT k_class_script_count = 6;

// Registers every class, then adds one to the count. A failing script stops it and leaves the
// count as it was; a failing count write is returned as a failure code.
[[nodiscard]] HRESULT register_server() noexcept;
// Takes one from the count; at 0 removes the count (and its keys, bottom up, while empty) and
// unregisters every class. Failures are ignored: S_OK.
[[nodiscard]] HRESULT unregister_server() noexcept;

}  // namespace acquiremode
