#pragma once
// Late-bound calls by member name, as a script makes them: names through GetIDsOfNames,
// arguments in call order, the new value of a put as the named argument DISPID_PROPERTYPUT.
#include <initializer_list>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com.h"

namespace vstest {

// A VARIANT that owns its value, made from C++ values.
class var : public platform::unique_variant {
public:
    var() = default;
    var(LONG v) { vt = VT_I4; lVal = v; }
    var(double v) { vt = VT_R8; dblVal = v; }
    var(bool v) { vt = VT_BOOL; boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    var(const char16_t* s) : var(std::u16string_view(s)) {}
    var(std::u16string_view s);
    var(IDispatch* d);
    var(const var& o);
    var& operator=(const var& o);
    static var copy_of(const VARIANT& v);
};

// Calls member `name` of `obj` with `flags`; `args` in call order; `value` for puts.
HRESULT invoke(IDispatch* obj, std::u16string_view name, WORD flags, std::initializer_list<var> args,
               const VARIANT* value, VARIANT* result, std::u16string* error = nullptr);

HRESULT get(IDispatch* obj, std::u16string_view name, VARIANT* result, std::initializer_list<var> args = {});
HRESULT put(IDispatch* obj, std::u16string_view name, const var& value, std::initializer_list<var> args = {});
HRESULT call(IDispatch* obj, std::u16string_view name, std::initializer_list<var> args = {}, VARIANT* result = nullptr);
// The object a property or method gives; null when the call fails or gives no object.
platform::com_ptr<IDispatch> object(IDispatch* obj, std::u16string_view name, std::initializer_list<var> args = {},
                                    WORD flags = DISPATCH_PROPERTYGET);
DISPID dispid_of(IDispatch* obj, std::u16string_view name);

// A new root object of the host, created by class identifier.
platform::com_ptr<IDispatch> new_root();

// The text of a BSTR variant (empty for anything else).
std::u16string text_of(const VARIANT& v);
// Any value converted to text by the platform's rules ("<no text>" when it has none).
std::u16string as_text(const VARIANT& v);

// Serves the host's root class from this process (once per process), as a host program
// that runs the host without the registry does.
void use_in_process_host();

// A sink that records what it hears: OnChanged DISPIDs as an IPropertyNotifySink, Invoke
// DISPIDs as a dispatch sink of `events_iid`.
class RecordingSink final : public platform::implements<RecordingSink, IPropertyNotifySink, IDispatch> {
public:
    explicit RecordingSink(const IID& events_iid = IID_IDispatch) : events_iid_(events_iid) {}
    std::vector<DISPID> changed;  // OnChanged
    std::vector<DISPID> invoked;  // Invoke
    std::function<void(DISPID)> during_change;  // runs inside OnChanged

    HRESULT OnChanged(DISPID id) noexcept override;
    HRESULT OnRequestEdit(DISPID) noexcept override { return S_OK; }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override;
    HRESULT query_extra(REFIID riid, void** ppv) noexcept;

private:
    IID events_iid_;
};

// An advise that ends with the object.
struct Advised {
    platform::com_ptr<IConnectionPoint> point;
    DWORD cookie = 0;
    HRESULT hr = E_FAIL;
    Advised(IDispatch* source, const IID& iid, IUnknown* sink);
    ~Advised() {
        if (point && SUCCEEDED(hr)) (void)point->Unadvise(cookie);
    }
};

}  // namespace vstest
