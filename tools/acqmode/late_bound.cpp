/*
 * Each of the three calls resolves a member name with GetIDsOfNames and then calls Invoke on it
 * through one shared helper. A failure's text goes to the optional `why`, taken from the callee's
 * description or else from the code's own text.
 */
#include "late_bound.h"

#include <algorithm>

#include "com_text.h"

namespace acqmode {
namespace {

HRESULT invoke(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
               std::string* why) {
    if (!object) return E_POINTER;
    DISPID id = 0;
    auto* names = const_cast<LPOLESTR>(name);
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &names, 1, 0, &id);
    if (FAILED(hr)) {
        if (why) *why = code_text(hr);
        return hr;
    }
    // The arguments were taken by value, so reversing them leaves the caller's vector as written;
    // a put's value is passed as the named DISPID_PROPERTYPUT argument.
    std::reverse(args.begin(), args.end());  // IDispatch takes the last argument first
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), flags & DISPATCH_PROPERTYPUT ? &named : nullptr, static_cast<UINT>(args.size()),
                      flags & DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO info{};
    UINT arg_error = 0;
    hr = object->Invoke(id, IID_NULL, 0x0400, flags, &params, result, &info, &arg_error);
    // A callee that raised an exception with a code gives that code as the result.
    if (hr == DISP_E_EXCEPTION && info.scode) hr = info.scode;
    if (FAILED(hr) && why) *why = info.bstrDescription && SysStringLen(info.bstrDescription) ? utf8(info.bstrDescription) : code_text(hr);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return hr;
}

}  // namespace

HRESULT get_by_name(IDispatch* object, const char16_t* name, VARIANT* result, std::string* why) {
    return invoke(object, name, DISPATCH_PROPERTYGET, {}, result, why);
}

HRESULT call_by_name(IDispatch* object, const char16_t* name, const std::vector<VARIANT>& args, VARIANT* result,
                     std::string* why) {
    // With no arguments a name may be a property as well as a method.
    return invoke(object, name, DISPATCH_METHOD | (args.empty() ? DISPATCH_PROPERTYGET : 0), args, result, why);
}

HRESULT put_by_name(IDispatch* object, const char16_t* name, const VARIANT& value, std::string* why) {
    return invoke(object, name, DISPATCH_PROPERTYPUT, {value}, nullptr, why);
}

}  // namespace acqmode
