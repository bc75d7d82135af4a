#pragma once
// The class table behind DllGetClassObject.
#include "platform/com.h"

namespace acquiremode {

// The class object of a row of the table, made on first request; CLASS_E_CLASSNOTAVAILABLE for a
// class the library does not serve.
[[nodiscard]] HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

// Lets go of the table's class objects (at unload).
void release_class_objects() noexcept;

}  // namespace acquiremode
