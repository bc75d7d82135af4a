#pragma once
// Class objects, connection points, property notification and browsing, persistence.
#include "platform/dispatch.h"

struct IStream;
struct IStorage;
struct IPropertyBag;
struct IErrorLog;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept = 0;
    virtual HRESULT LockServer(BOOL fLock) noexcept = 0;
};
PLATFORM_INTERFACE(IClassFactory, IUnknown, "00000001-0000-0000-C000-000000000046");

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) noexcept = 0;
    virtual HRESULT Skip(ULONG cConnections) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) noexcept = 0;
};
PLATFORM_INTERFACE(IEnumConnections, IUnknown, "B196B287-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) noexcept = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) noexcept = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) noexcept = 0;
};
PLATFORM_INTERFACE(IConnectionPoint, IUnknown, "B196B286-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) noexcept = 0;
    virtual HRESULT Skip(ULONG cConnections) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) noexcept = 0;
};
PLATFORM_INTERFACE(IEnumConnectionPoints, IUnknown, "B196B285-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept = 0;
};
PLATFORM_INTERFACE(IConnectionPointContainer, IUnknown, "B196B284-BAB4-101A-B69C-00AA00341D07");

struct IPropertyNotifySink : IUnknown {
    virtual HRESULT OnChanged(DISPID dispID) noexcept = 0;
    virtual HRESULT OnRequestEdit(DISPID dispID) noexcept = 0;
};
PLATFORM_INTERFACE(IPropertyNotifySink, IUnknown, "9BFBBC02-EFF1-101A-84ED-00AA00341D07");

struct IPerPropertyBrowsing : IUnknown {
    virtual HRESULT GetDisplayString(DISPID dispID, BSTR* pBstr) noexcept = 0;
    virtual HRESULT MapPropertyToPage(DISPID dispID, CLSID* pClsid) noexcept = 0;
    // Both arrays and every string come from the task allocator; the caller frees them.
    virtual HRESULT GetPredefinedStrings(DISPID dispID, CALPOLESTR* pCaStringsOut, CADWORD* pCaCookiesOut) noexcept = 0;
    virtual HRESULT GetPredefinedValue(DISPID dispID, DWORD dwCookie, VARIANT* pVarOut) noexcept = 0;
};
PLATFORM_INTERFACE(IPerPropertyBrowsing, IUnknown, "376BD3AA-3845-101B-84ED-08002B2EC713");

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) noexcept = 0;
};
PLATFORM_INTERFACE(IPersist, IUnknown, "0000010C-0000-0000-C000-000000000046");

struct IPersistStream : IPersist {
    virtual HRESULT IsDirty() noexcept = 0;
    virtual HRESULT Load(IStream* pStm) noexcept = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) noexcept = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) noexcept = 0;
};
PLATFORM_INTERFACE(IPersistStream, IPersist, "00000109-0000-0000-C000-000000000046");

struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() noexcept = 0;
    virtual HRESULT Load(IStream* pStm) noexcept = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) noexcept = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) noexcept = 0;
    virtual HRESULT InitNew() noexcept = 0;
};
PLATFORM_INTERFACE(IPersistStreamInit, IPersist, "7FD52380-4E07-101B-AE2D-08002B2EC713");

struct IPersistStorage : IPersist {
    virtual HRESULT IsDirty() noexcept = 0;
    virtual HRESULT InitNew(IStorage* pStg) noexcept = 0;
    virtual HRESULT Load(IStorage* pStg) noexcept = 0;
    virtual HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) noexcept = 0;
    virtual HRESULT SaveCompleted(IStorage* pStgNew) noexcept = 0;
    virtual HRESULT HandsOffStorage() noexcept = 0;
};
PLATFORM_INTERFACE(IPersistStorage, IPersist, "0000010A-0000-0000-C000-000000000046");

struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() noexcept = 0;
    virtual HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) noexcept = 0;
    virtual HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) noexcept = 0;
};
PLATFORM_INTERFACE(IPersistPropertyBag, IPersist, "37D84F60-42CB-11CE-8135-00AA004BB851");

struct IPropertyBag : IUnknown {
    virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) noexcept = 0;
    virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) noexcept = 0;
};
PLATFORM_INTERFACE(IPropertyBag, IUnknown, "55272A00-42CB-11CE-8135-00AA004BB851");

struct IErrorLog : IUnknown {
    virtual HRESULT AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) noexcept = 0;
};
PLATFORM_INTERFACE(IErrorLog, IUnknown, "3127CA40-446E-11CE-8135-00AA004BB851");
