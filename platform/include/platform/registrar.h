#pragma once
// The script registrar: writes and removes registry entries described by a registry
// script, given as text, as a file or as a "REGISTRY" resource of a library.
//
// Script form:
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {clsid} = s 'Name'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
// Roots HKCR, HKCU, HKLM, HKU (or their long names); value types s (string), d (number,
// decimal or &H hex), b (hex byte pairs), m (strings separated by \0); names quoted with
// single quotes where needed, '' standing for one quote; %NAME% replaced by AddReplacement
// items and %% by %. Every call runs as one registry transaction: a script that fails changes
// nothing and returns DISP_E_EXCEPTION (malformed script) or the registry's error as an
// HRESULT, with an error object whose description names the line.
#include "platform/unknown.h"

struct IRegistrar : IUnknown {
    virtual HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) noexcept = 0;
    virtual HRESULT ClearReplacements() noexcept = 0;
    // szID is a resource name, or "#123" for a numeric one; szType defaults to "REGISTRY".
    virtual HRESULT ResourceRegisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept = 0;
    virtual HRESULT ResourceUnregisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept = 0;
    virtual HRESULT FileRegister(LPCOLESTR fileName) noexcept = 0;
    virtual HRESULT FileUnregister(LPCOLESTR fileName) noexcept = 0;
    virtual HRESULT StringRegister(LPCOLESTR data) noexcept = 0;
    virtual HRESULT StringUnregister(LPCOLESTR data) noexcept = 0;
    virtual HRESULT ResourceRegister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) noexcept = 0;
    virtual HRESULT ResourceUnregister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) noexcept = 0;
};
PLATFORM_INTERFACE(IRegistrar, IUnknown, "44EC053B-400F-11D0-9DCD-00A0C90391D3");

// The registrar's class, created in-process by the platform itself.
inline constexpr CLSID CLSID_Registrar = platform::make_guid("44EC053A-400F-11D0-9DCD-00A0C90391D3");

namespace platform {
HRESULT create_registrar(IRegistrar** out) noexcept;

// A server library's registration through its own "REGISTRY" resource `id`, %MODULE% standing
// for the library's file name. `inside` is the address of a function of the library's own: an
// entry point's name may be defined by the program too, and would lead there.
[[nodiscard]] HRESULT run_library_script(const void* inside, UINT id, bool do_register) noexcept;

// Whether the class is registered with the library that holds `inside` as its server (the file
// names compared, as registration writes the bare name).
[[nodiscard]] bool library_serves_class(const void* inside, REFCLSID clsid) noexcept;
}  // namespace platform
