#pragma once
// IDispatch and late-bound call structures; IEnumVARIANT.
#include "platform/variant.h"

struct ITypeInfo;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr DISPID DISPID_CONSTRUCTOR = -6;
inline constexpr DISPID DISPID_DESTRUCTOR = -7;
inline constexpr DISPID DISPID_COLLECT = -8;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order: the last argument first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) noexcept = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) noexcept = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept = 0;
};
PLATFORM_INTERFACE(IDispatch, IUnknown, "00020400-0000-0000-C000-000000000046");

struct IEnumVARIANT : IUnknown {
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) noexcept = 0;
    virtual HRESULT Skip(ULONG celt) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) noexcept = 0;
};
PLATFORM_INTERFACE(IEnumVARIANT, IUnknown, "00020404-0000-0000-C000-000000000046");

namespace platform {

// Owns the strings of one EXCEPINFO and frees them on destruction. Handed to Invoke as it is
// (it is an EXCEPINFO); fill_in() runs a fill-in the callee deferred, so that the fields
// hold the exception before they are read. Movable, as the platform's other owners.
class unique_excepinfo : public EXCEPINFO {
public:
    unique_excepinfo() noexcept : EXCEPINFO{} {}
    unique_excepinfo(unique_excepinfo&& o) noexcept : EXCEPINFO(static_cast<const EXCEPINFO&>(o)) {
        static_cast<EXCEPINFO&>(o) = EXCEPINFO{};
    }
    unique_excepinfo& operator=(unique_excepinfo&& o) noexcept {
        if (this != &o) {
            reset();
            static_cast<EXCEPINFO&>(*this) = static_cast<const EXCEPINFO&>(o);
            static_cast<EXCEPINFO&>(o) = EXCEPINFO{};
        }
        return *this;
    }
    unique_excepinfo(const unique_excepinfo&) = delete;
    unique_excepinfo& operator=(const unique_excepinfo&) = delete;
    ~unique_excepinfo() { reset(); }

    EXCEPINFO* get() noexcept { return this; }
    // Frees the strings and clears every field, for the next call.
    void reset() noexcept {
        SysFreeString(bstrSource);
        SysFreeString(bstrDescription);
        SysFreeString(bstrHelpFile);
        static_cast<EXCEPINFO&>(*this) = EXCEPINFO{};
    }
    // Runs the deferred fill-in, once, if the callee left one.
    void fill_in() noexcept {
        if (!pfnDeferredFillIn) return;
        HRESULT (*deferred)(EXCEPINFO*) = pfnDeferredFillIn;
        pfnDeferredFillIn = nullptr;
        (void)deferred(this);
    }
    // The member's own failure code: scode, else the code wCode stands for, else `fallback`.
    HRESULT code(HRESULT fallback) const noexcept {
        if (scode != 0) return scode;
        if (wCode != 0) return static_cast<HRESULT>(0x80040200u + wCode);
        return fallback;
    }
};

}  // namespace platform
