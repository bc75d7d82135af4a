#pragma once
// The class table behind DllGetClassObject, and the way a program that serves the classes
// itself (tests, benchmarks) makes and registers their class objects.
#include "platform/com.h"

namespace acquiremode {

// The class object of a row of the table, made on first request; CLASS_E_CLASSNOTAVAILABLE for a
// class the library does not serve.
[[nodiscard]] HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

// A new class object of a row of the table (not the one DllGetClassObject hands out);
// CLASS_E_CLASSNOTAVAILABLE for a class the library does not serve.
[[nodiscard]] HRESULT create_class_object(REFCLSID clsid, IClassFactory** out) noexcept;

// Registers a new class object of the class in this process (CLSCTX_INPROC_SERVER, multiple use).
[[nodiscard]] HRESULT register_class_object(REFCLSID clsid, DWORD* cookie) noexcept;

// Lets go of the table's class objects (at unload).
void release_class_objects() noexcept;

}  // namespace acquiremode
