#pragma once
// CMipDispatchDriver: the one way the component calls into a host automation object.
//
// It holds one counted IDispatch pointer and forwards calls to it, each under the platform's
// guard, so that a C++ exception or a machine fault raised inside the host (or a call through a
// host object that has gone away) becomes E_FAIL and a trace line, never an escape from the
// component. On top of the raw IDispatch members it offers property get and put by DISPID,
// with and without an index. It is embedded by value in settings and used as a local by the
// path resolver: no reference count of its own, no locking, not copyable.
#include "platform/com.h"

namespace acquiremode {

class CMipDispatchDriver {
public:
    CMipDispatchDriver() noexcept = default;
    // Adds a reference to q (when not null); if that call raises, the driver stays empty.
    explicit CMipDispatchDriver(IDispatch* q) noexcept;
    virtual ~CMipDispatchDriver();
    CMipDispatchDriver(const CMipDispatchDriver&) = delete;
    CMipDispatchDriver& operator=(const CMipDispatchDriver&) = delete;

    // Guarded IDispatch members: E_FAIL when nothing is held or when the host call raises;
    // otherwise the host's own result, unchanged.
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) noexcept;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) noexcept;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) noexcept;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept;
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept;

    // Empties the driver first, then releases the old pointer; the count the host reports,
    // 0 when nothing was held or when the release raised.
    ULONG Release() noexcept;
    // Holds q without adding a reference (the caller hands its reference over).
    void Attach(IDispatch* q) noexcept;
    // Holds q with a reference of its own; nothing changes when adding it raises.
    void Assign(IDispatch* q) noexcept;
    // A new reference to the held object; E_POINTER when nothing is held or out is null.
    HRESULT GetDispatch(IDispatch** out) noexcept;
    // Creates a class for IDispatch and holds the new object; the held object is kept when
    // the creation fails or gives nothing (E_FAIL then).
    HRESULT CreateObject(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext) noexcept;

    // Property access by DISPID (IID_NULL, the user-default locale). E_POINTER when nothing
    // is held. A negative index sends no index argument.
    HRESULT GetProperty(DISPID id, VARIANT* result) noexcept;
    HRESULT GetProperty(DISPID id, LONG index, VARIANT* result) noexcept;
    HRESULT GetProperty(DISPID id, VARIANT* index, VARIANT* result) noexcept;
    // Puts by reference first for objects, arrays and references, falling back to a plain put.
    HRESULT PutProperty(DISPID id, LONG index, VARIANT* value) noexcept;

    IDispatch* get() const noexcept { return p; }
    explicit operator bool() const noexcept { return p != nullptr; }

private:
    [[nodiscard]] HRESULT invoke_get(DISPID id, DISPPARAMS* params, VARIANT* result, LONG traced_index,
                                     bool index_is_variant) noexcept;
    [[nodiscard]] HRESULT invoke_put(DISPID id, WORD flags, DISPPARAMS* params) noexcept;
    // Puts by reference first for objects, arrays and references, then plainly.
    [[nodiscard]] HRESULT put_value(DISPID id, VARTYPE vt, DISPPARAMS* params) noexcept;

    IDispatch* p = nullptr;
};

}  // namespace acquiremode

// The component's classes, which live outside the namespace, and their tests name it plainly.
using acquiremode::CMipDispatchDriver;
