#pragma once
// The class object of AcquireAllProfiles: the singleton class object, handing out the one live
// instance. A program that serves the class itself (tests) registers it with CoRegisterClassObject.
#include "platform/com.h"

namespace acquiremode {

[[nodiscard]] HRESULT CreateAcquireAllProfilesClassObject(IClassFactory** out) noexcept;

// Registers the class object in this process (CLSCTX_INPROC_SERVER, multiple use).
[[nodiscard]] HRESULT RegisterAcquireAllProfilesClassObject(DWORD* cookie) noexcept;

}  // namespace acquiremode
