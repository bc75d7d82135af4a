#include "host/dispatch_driver.h"

#include <string>

#include "platform/activation.h"
#include "platform/guard.h"
#include "platform/trace.h"

namespace acquiremode {

namespace {

// A host built by other means than ours may let an exception out of a member that our
// declarations call noexcept. Calling through a pointer to member without noexcept keeps
// the call site able to unwind, so the exception reaches the guard instead of terminate.
template <class R, class C, class... A>
constexpr auto may_throw(R (C::*member)(A...) noexcept) noexcept {
    return static_cast<R (C::*)(A...)>(member);
}

// Host objects are not ours: a host built by other means carries no type information that
// the undefined-behaviour checker could verify, and a host object that has gone away has
// none at all. Host call sites therefore skip that check and leave faults to the guard.
#define HOST_CALL __attribute__((no_sanitize("vptr")))

// Runs one host call under the guard. False when the call raised (an exception or a machine
// fault); `hr` then holds nothing useful and the caller traces and answers E_FAIL.
template <class F>
[[nodiscard]] bool host_call(F&& call, HRESULT& hr) noexcept {
    platform::guard_outcome outcome;
    hr = platform::guarded_call(call, &outcome);
    return outcome.kind == platform::guard_outcome::returned;
}

// Adds a reference to q under the guard; false when that raised.
[[nodiscard]] bool guarded_add_ref(IDispatch* q) noexcept {
    HRESULT hr = S_OK;
    if (host_call([q]() HOST_CALL { (q->*may_throw(&IDispatch::AddRef))(); }, hr)) return true;
    platform::trace(u"exception in IDispatch::AddRef()\n");
    return false;
}

// An argument slot holding a copy of `source`; a failed copy leaves VT_ERROR with its code,
// and the call is still made.
void copy_argument(VARIANT& slot, const VARIANT* source) noexcept {
    VariantInit(&slot);
    HRESULT hr = source ? VariantCopy(&slot, source) : E_POINTER;
    if (FAILED(hr)) {
        VariantInit(&slot);
        slot.vt = VT_ERROR;
        slot.scode = hr;
    }
}

bool wants_put_by_reference(VARTYPE vt) noexcept {
    return vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & VT_ARRAY) != 0 || (vt & VT_BYREF) != 0;
}

}  // namespace

CMipDispatchDriver::CMipDispatchDriver(IDispatch* q) noexcept {
    if (q && guarded_add_ref(q)) p = q;
}

CMipDispatchDriver::~CMipDispatchDriver() { (void)Release(); }

HRESULT CMipDispatchDriver::GetTypeInfoCount(UINT* pctinfo) noexcept {
    if (!p) return E_FAIL;
    HRESULT hr;
    if (host_call([&]() HOST_CALL { return (p->*may_throw(&IDispatch::GetTypeInfoCount))(pctinfo); }, hr)) return hr;
    platform::trace(u"exception in IDispatch::GetTypeInfoCount()\n");
    return E_FAIL;
}

HRESULT CMipDispatchDriver::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) noexcept {
    if (!p) return E_FAIL;
    HRESULT hr;
    if (host_call([&]() HOST_CALL { return (p->*may_throw(&IDispatch::GetTypeInfo))(iTInfo, lcid, ppTInfo); }, hr))
        return hr;
    platform::trace(u"exception in IDispatch::GetTypeInfo(%d,%d)\n", static_cast<int>(iTInfo), static_cast<int>(lcid));
    return E_FAIL;
}

HRESULT CMipDispatchDriver::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) noexcept {
    if (!p) return E_FAIL;
    HRESULT hr;
    if (host_call(
            [&]() HOST_CALL {
                return (p->*may_throw(&IDispatch::GetIDsOfNames))(riid, rgszNames, cNames, lcid, rgDispId);
            },
            hr))
        return hr;
    try {
        std::string first = rgszNames && cNames ? platform::utf16_to_utf8(rgszNames[0] ? rgszNames[0] : u"") : "";
        platform::trace("exception in IDispatch::GetIDsOfNames(\"%s\")\n", first.c_str());
    } catch (...) {
    }
    return E_FAIL;
}

HRESULT CMipDispatchDriver::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept {
    if (!p) return E_FAIL;
    HRESULT hr;
    if (host_call(
            [&]() HOST_CALL {
                return (p->*may_throw(&IDispatch::Invoke))(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                                           pExcepInfo, puArgErr);
            },
            hr))
        return hr;
    platform::trace("exception in IDispatch::Invoke(%d,,,%d)", static_cast<int>(dispIdMember),
                    static_cast<int>(wFlags));
    return E_FAIL;
}

HRESULT CMipDispatchDriver::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!p) return E_FAIL;
    HRESULT hr;
    if (host_call([&]() HOST_CALL { return (p->*may_throw(&IDispatch::QueryInterface))(riid, ppv); }, hr)) return hr;
    OLECHAR text[40] = {};
    (void)StringFromGUID2(riid, text, 40);
    platform::trace(u"exception in IDispatch::QueryInterface(%s)\n", text);
    return E_FAIL;
}

ULONG CMipDispatchDriver::Release() noexcept {
    IDispatch* old = p;
    p = nullptr;
    if (!old) return 0;
    ULONG remaining = 0;
    HRESULT hr;
    if (host_call([&]() HOST_CALL { remaining = (old->*may_throw(&IDispatch::Release))(); }, hr)) return remaining;
    platform::trace(u"exception IDispatch::Release()\n");
    return 0;
}

void CMipDispatchDriver::Attach(IDispatch* q) noexcept {
    (void)Release();
    p = q;
}

void CMipDispatchDriver::Assign(IDispatch* q) noexcept {
    if (q && !guarded_add_ref(q)) return;
    (void)Release();
    p = q;
}

HRESULT CMipDispatchDriver::GetDispatch(IDispatch** out) noexcept {
    if (!p || !out) return E_POINTER;
    try {
        if (!guarded_add_ref(p)) return E_FAIL;
        *out = p;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMipDispatchDriver::CreateObject(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext) noexcept {
    try {
        IDispatch* created = nullptr;
        HRESULT hr = E_FAIL;
        // The host's class object runs inside the creation: what it raises stays under the guard.
        if (!host_call(
                [&] {
                    return CoCreateInstance(rclsid, pUnkOuter, dwClsContext, IID_IDispatch,
                                            reinterpret_cast<void**>(&created));
                },
                hr))
            return E_FAIL;
        if (FAILED(hr)) return hr;
        if (!created) return E_FAIL;
        (void)Release();
        p = created;
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMipDispatchDriver::invoke_get(DISPID id, DISPPARAMS* params, VARIANT* result, LONG traced_index,
                                       bool index_is_variant) noexcept {
    HRESULT hr;
    if (host_call(
            [&]() HOST_CALL {
                return (p->*may_throw(&IDispatch::Invoke))(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                                           params, result, nullptr, nullptr);
            },
            hr))
        return hr;
    if (index_is_variant)
        platform::trace(u"exception in IDispatch::Invoke(%d,,,DISPATCH_PROPERTYGET,index=?)\n", static_cast<int>(id));
    else if (traced_index < 0)
        platform::trace(u"exception in IDispatch::Invoke(%d,,,DISPATCH_PROPERTYGET,)\n", static_cast<int>(id));
    else
        platform::trace(u"exception in IDispatch::Invoke(%d,,,DISPATCH_PROPERTYGET,index=%d)\n", static_cast<int>(id),
                        static_cast<int>(traced_index));
    return E_FAIL;
}

HRESULT CMipDispatchDriver::invoke_put(DISPID id, WORD flags, DISPPARAMS* params) noexcept {
    HRESULT hr;
    if (host_call(
            [&]() HOST_CALL {
                return (p->*may_throw(&IDispatch::Invoke))(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, nullptr,
                                                           nullptr, nullptr);
            },
            hr))
        return hr;
    platform::trace(u"exception in IDispatch::Invoke(%d,,,DISPATCHPROPERTYPUT,)\n", static_cast<int>(id));
    return E_FAIL;
}

HRESULT CMipDispatchDriver::GetProperty(DISPID id, VARIANT* result) noexcept {
    if (!p) return E_POINTER;
    try {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        return invoke_get(id, &none, result, -1, false);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMipDispatchDriver::GetProperty(DISPID id, LONG index, VARIANT* result) noexcept {
    if (!p) return E_POINTER;
    try {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_I4;
        arg.lVal = index;
        DISPPARAMS params{&arg, nullptr, index < 0 ? 0u : 1u, 0};
        if (index < 0) params.rgvarg = nullptr;
        return invoke_get(id, &params, result, index, false);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMipDispatchDriver::GetProperty(DISPID id, VARIANT* index, VARIANT* result) noexcept {
    if (!p) return E_POINTER;
    try {
        platform::unique_variant arg;
        copy_argument(arg, index);
        DISPPARAMS params{&arg, nullptr, 1, 0};
        return invoke_get(id, &params, result, -1, true);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMipDispatchDriver::PutProperty(DISPID id, LONG index, VARIANT* value) noexcept {
    if (!p) return E_POINTER;
    // A put needs a value: without one the host would be handed an argument slot that is not there.
    if (!value) return E_INVALIDARG;
    try {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{value, &named, 1, 1};
        // A plain put hands the value over as it is; only an indexed one builds arguments.
        if (index < 0) return put_value(id, value->vt, &params);
        // The platform's argument order is reversed: slot 0 is the last declared parameter,
        // so an indexed property receives (index, value).
        platform::unique_variant args[2];
        copy_argument(args[0], value);
        args[1].vt = VT_I4;
        args[1].lVal = index;
        params.rgvarg = args;
        params.cArgs = 2;
        return put_value(id, value->vt, &params);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CMipDispatchDriver::put_value(DISPID id, VARTYPE vt, DISPPARAMS* params) noexcept {
    if (wants_put_by_reference(vt)) {
        HRESULT hr = invoke_put(id, DISPATCH_PROPERTYPUTREF, params);
        if (SUCCEEDED(hr)) return hr;
    }
    return invoke_put(id, DISPATCH_PROPERTYPUT, params);
}

}  // namespace acquiremode
