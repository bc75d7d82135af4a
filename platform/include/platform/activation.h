#pragma once
// Object creation by class identifier, class objects, ProgIDs.
//
// A class is looked for in this order: class objects registered with CoRegisterClassObject,
// the classes the platform serves itself (the script registrar), class objects already
// handed out by a loaded server library, then HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32,
// whose default value names the library (a bare file name is looked for in the platform's own
// folder, then through the loader's search path). A library is loaded once; the class object
// its DllGetClassObject returns is kept, so that creating further objects of the class reads
// neither the registry nor the loader. CoFreeUnusedLibraries first lets go of the kept class
// objects, then unloads each library whose DllCanUnloadNow answers S_OK.
//
// Objects are apartment-threaded and calls are never marshalled: CoInitializeEx only keeps
// per-thread counts, and activation also works on threads that never called it.
#include "platform/objidl.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) noexcept;
HRESULT CoInitialize(void* pvReserved) noexcept;
void CoUninitialize() noexcept;
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) noexcept;
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv) noexcept;
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister) noexcept;
HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept;
void CoFreeUnusedLibraries() noexcept;
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) noexcept;
// The ProgID string comes from the task allocator.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) noexcept;
// Accepts "{...}" or a ProgID.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) noexcept;
// "{...}" from the task allocator.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) noexcept;
// Writes "{...}" and its NUL into lpsz; returns the characters written including the NUL, 0 if cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) noexcept;
HRESULT OleRun(IUnknown* pUnknown) noexcept;

// The entry points an in-process server library exports (extern "C").
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
