#pragma once
// Late-bound calls by member name for tests, as a script makes them (through
// platform::invoke_late_bound: names through GetIDsOfNames, arguments in call order, the new
// value of a put as the named argument DISPID_PROPERTYPUT, a member's exception unpacked), and
// a sink that records what a connection point tells it.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/late_bound.h"

namespace vstest {

// A VARIANT that owns its value, made from C++ values; copyable, so that argument lists can be
// written inline.
class var : public platform::unique_variant {
public:
    var() = default;
    var(LONG v) {
        vt = VT_I4;
        lVal = v;
    }
    var(double v) {
        vt = VT_R8;
        dblVal = v;
    }
    var(bool v) {
        vt = VT_BOOL;
        boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    }
    var(const char16_t* s) : var(std::u16string_view(s)) {}
    var(std::u16string_view s) {
        vt = VT_BSTR;
        bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    }
    var(IDispatch* d) {
        vt = VT_DISPATCH;
        pdispVal = d;
        if (d) d->AddRef();
    }
    var(const var& o) : platform::unique_variant() { (void)VariantCopy(this, &o); }
    var& operator=(const var& o) {
        if (this != &o) (void)VariantCopy(this, &o);
        return *this;
    }
    static var copy_of(const VARIANT& v) {
        var r;
        (void)VariantCopy(&r, &v);
        return r;
    }
};

// Calls member `name` of `obj` with `flags`; `args` in call order; `value` for puts.
inline HRESULT invoke(IDispatch* obj, std::u16string_view name, WORD flags, std::initializer_list<var> args,
                      const VARIANT* value, VARIANT* result, std::u16string* error = nullptr) {
    const std::vector<VARIANT> lent(args.begin(), args.end());
    return platform::invoke_late_bound(obj, name, flags, lent.data(), static_cast<UINT>(lent.size()), value, result,
                                       error);
}
inline HRESULT get(IDispatch* obj, std::u16string_view name, VARIANT* result, std::initializer_list<var> args = {}) {
    return invoke(obj, name, DISPATCH_PROPERTYGET, args, nullptr, result);
}
inline HRESULT put(IDispatch* obj, std::u16string_view name, const var& value, std::initializer_list<var> args = {}) {
    return invoke(obj, name, DISPATCH_PROPERTYPUT, args, &value, nullptr);
}
inline HRESULT call(IDispatch* obj, std::u16string_view name, std::initializer_list<var> args = {},
                    VARIANT* result = nullptr) {
    return invoke(obj, name, DISPATCH_METHOD, args, nullptr, result);
}
// The object a property or method gives; null when the call fails or gives no object.
inline platform::com_ptr<IDispatch> object(IDispatch* obj, std::u16string_view name,
                                           std::initializer_list<var> args = {}, WORD flags = DISPATCH_PROPERTYGET) {
    var r;
    if (FAILED(invoke(obj, name, flags, args, nullptr, &r)) || r.vt != VT_DISPATCH) return {};
    return platform::com_ptr<IDispatch>(r.pdispVal);
}
inline DISPID dispid_of(IDispatch* obj, std::u16string_view name) { return platform::dispid_of_name(obj, name); }

// The text of a BSTR variant (empty for anything else).
inline std::u16string text_of(const VARIANT& v) {
    return v.vt == VT_BSTR ? std::u16string(platform::bstr_view(v.bstrVal)) : std::u16string();
}
// Any value converted to text by the platform's rules ("<no text>" when it has none).
inline std::u16string as_text(const VARIANT& v) {
    var t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return u"<no text>";
    return text_of(t);
}

// A sink that records what it hears: OnChanged DISPIDs as an IPropertyNotifySink, Invoke
// DISPIDs as a dispatch sink of `events_iid`.
class RecordingSink final : public platform::implements<RecordingSink, IPropertyNotifySink, IDispatch> {
public:
    explicit RecordingSink(const IID& events_iid = IID_IDispatch) : events_iid_(events_iid) {}
    std::vector<DISPID> changed;                // OnChanged
    std::vector<DISPID> invoked;                // Invoke
    std::function<void(DISPID)> during_change;  // runs inside OnChanged

    HRESULT OnChanged(DISPID id) noexcept override {
        changed.push_back(id);
        if (during_change) during_change(id);
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) noexcept override { return S_OK; }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        invoked.push_back(id);
        return S_OK;
    }
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        if (riid != events_iid_) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }

private:
    IID events_iid_;
};

// An advise that ends with the object.
struct Advised {
    platform::com_ptr<IConnectionPoint> point;
    DWORD cookie = 0;
    HRESULT hr = E_FAIL;
    Advised(IDispatch* source, const IID& iid, IUnknown* sink) {
        auto container = platform::com_ptr<IDispatch>(source).try_as<IConnectionPointContainer>();
        if (!container) return;
        hr = container->FindConnectionPoint(iid, point.put());
        if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
    }
    ~Advised() {
        if (point && SUCCEEDED(hr)) (void)point->Unadvise(cookie);
    }
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;
};

}  // namespace vstest
