#pragma once
// The class object of IndexedAcquireSetting. Profiles create the class by identifier when a
// path names an array-valued host property, and loading re-creates stored ones the same way.
#include "platform/com.h"

namespace acquiremode {

[[nodiscard]] HRESULT CreateIndexedAcquireSettingClassObject(IClassFactory** out) noexcept;

// Registers the class object in this process (CLSCTX_INPROC_SERVER, multiple use).
[[nodiscard]] HRESULT RegisterIndexedAcquireSettingClassObject(DWORD* cookie) noexcept;

}  // namespace acquiremode
