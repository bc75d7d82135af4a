#pragma once
// The class object of AcquireSetting. The module's entry points hand it out by class
// identifier; a program that serves the class itself (tests) registers it with
// CoRegisterClassObject.
#include "platform/com.h"

namespace acquiremode {

[[nodiscard]] HRESULT CreateAcquireSettingClassObject(IClassFactory** out) noexcept;

// Registers the class object in this process (CLSCTX_INPROC_SERVER, multiple use).
[[nodiscard]] HRESULT RegisterAcquireSettingClassObject(DWORD* cookie) noexcept;

}  // namespace acquiremode
