#pragma once
// The class objects of AcquireProfile and AcquireProfiles. The module's entry points hand them
// out by class identifier; a program that serves the classes itself (tests) registers them with
// CoRegisterClassObject.
#include "platform/com.h"

namespace acquiremode {

[[nodiscard]] HRESULT CreateAcquireProfileClassObject(IClassFactory** out) noexcept;
[[nodiscard]] HRESULT CreateAcquireProfilesClassObject(IClassFactory** out) noexcept;

// Register the class object in this process (CLSCTX_INPROC_SERVER, multiple use).
[[nodiscard]] HRESULT RegisterAcquireProfileClassObject(DWORD* cookie) noexcept;
[[nodiscard]] HRESULT RegisterAcquireProfilesClassObject(DWORD* cookie) noexcept;

}  // namespace acquiremode
