// Calling dispatch sinks, and raising rich errors for late-bound callers.
#include <vector>

#include "platform/dual.h"
#include "platform/errors.h"

namespace platform {

HRESULT invoke_sink(IDispatch* sink, DISPID id, const VARIANT* args, UINT count, VARIANT* result,
                    EXCEPINFO* excep) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, sink);
    RETURN_HR_IF(E_INVALIDARG, count > 0 && !args);
    try {
        // DISPPARAMS lists the last argument first; the values are lent, not copied.
        VARIANT small[8];
        std::vector<VARIANT> big;
        VARIANT* reversed = small;
        if (count > 8) {
            big.resize(count);
            reversed = big.data();
        }
        for (UINT i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
        DISPPARAMS dp{count ? reversed : nullptr, nullptr, count, 0};
        UINT arg_err = 0;
        return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, excep, &arg_err);
    }
    CATCH_RETURN()
}

HRESULT raise_error(HRESULT hr, std::u16string_view description, std::u16string_view source, REFGUID iid) noexcept {
    try {
        com_ptr<ICreateErrorInfo> create;
        if (FAILED(CreateErrorInfo(create.put()))) return hr;
        std::u16string d(description), s(source);
        (void)create->SetGUID(iid);
        (void)create->SetDescription(d.data());
        if (!s.empty()) (void)create->SetSource(s.data());
        com_ptr<IErrorInfo> info = create.try_as<IErrorInfo>();
        if (info) (void)SetErrorInfo(0, info.get());
    } catch (...) {
        // The failure code still reaches the caller without its message.
    }
    return hr;
}

}  // namespace platform
