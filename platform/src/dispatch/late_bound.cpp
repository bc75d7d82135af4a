// Late-bound calls with the member's exception unpacked.
#include "platform/late_bound.h"

#include <vector>

#include "platform/bstr.h"
#include "platform/errors.h"

namespace platform {

DISPID dispid_of_name(IDispatch* object, std::u16string_view name) noexcept {
    if (!object) return DISPID_UNKNOWN;
    try {
        std::u16string text(name);
        LPOLESTR names[] = {text.data()};
        DISPID id = DISPID_UNKNOWN;
        if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
        return id;
    } catch (...) {
        return DISPID_UNKNOWN;
    }
}

HRESULT invoke_late_bound(IDispatch* object, DISPID id, WORD flags, const VARIANT* args, UINT count,
                          const VARIANT* put_value, VARIANT* result, std::u16string* error) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, object);
    RETURN_HR_IF(E_INVALIDARG, count > 0 && args == nullptr);
    try {
        // DISPPARAMS lists the last argument first; a put's value comes before all of them.
        std::vector<VARIANT> list;
        list.reserve(count + 1);
        if (put_value) list.push_back(*put_value);
        for (UINT i = count; i > 0; --i) list.push_back(args[i - 1]);
        DISPID put_id = DISPID_PROPERTYPUT;
        DISPPARAMS params{list.empty() ? nullptr : list.data(), put_value ? &put_id : nullptr,
                          static_cast<UINT>(list.size()), put_value ? 1u : 0u};
        if (result) (void)VariantClear(result);  // a result reused for several calls
        unique_excepinfo exception;
        UINT arg_err = 0;
        HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &arg_err);
        if (hr != DISP_E_EXCEPTION) return hr;
        exception.fill_in();
        if (error) *error = std::u16string(bstr_view(exception.bstrDescription));
        return exception.code(E_FAIL);
    }
    CATCH_RETURN()
}

HRESULT invoke_late_bound(IDispatch* object, std::u16string_view name, WORD flags, const VARIANT* args, UINT count,
                          const VARIANT* put_value, VARIANT* result, std::u16string* error) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, object);
    try {
        std::u16string text(name);
        LPOLESTR names[] = {text.data()};
        DISPID id = DISPID_UNKNOWN;
        RETURN_IF_FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
        return invoke_late_bound(object, id, flags, args, count, put_value, result, error);
    }
    CATCH_RETURN()
}

}  // namespace platform
