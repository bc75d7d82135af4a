#pragma once
// Connecting a sink to a source object's connection point and disconnecting it again, in
// the standard protocol: the source's IConnectionPointContainer, its connection point for
// the sink's interface, Advise or Unadvise.
#include "platform/com.h"

namespace acquiremode {

// Advises `sink` on `source`'s connection point for `iid`; the cookie is valid only on success.
[[nodiscard]] HRESULT advise_on(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie) noexcept;
// Unadvises `cookie` from `source`'s connection point for `iid`.
[[nodiscard]] HRESULT unadvise_from(IUnknown* source, REFIID iid, DWORD cookie) noexcept;

}  // namespace acquiremode
