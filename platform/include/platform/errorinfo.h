#pragma once
// Error objects: one per thread, set by a failing member and read by its caller.
#include "platform/bstr.h"
#include "platform/unknown.h"

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) noexcept = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) noexcept = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) noexcept = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) noexcept = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) noexcept = 0;
};
PLATFORM_INTERFACE(IErrorInfo, IUnknown, "1CF2B120-547D-101B-8E65-08002B2BD119");

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) noexcept = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) noexcept = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) noexcept = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) noexcept = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) noexcept = 0;
};
PLATFORM_INTERFACE(ICreateErrorInfo, IUnknown, "22F03340-547D-101B-8E65-08002B2BD119");

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept = 0;
};
PLATFORM_INTERFACE(ISupportErrorInfo, IUnknown, "DF0B3D60-548F-101B-8E65-08002B2BD119");

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) noexcept;
// Replaces the thread's error object (null clears it). dwReserved must be 0.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) noexcept;
// Hands the thread's error object to the caller and clears it; S_FALSE and null when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept;
