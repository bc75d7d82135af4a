#include "platform/errorinfo.h"

#include "platform/errors.h"
#include "platform/implements.h"
#include "platform/strings.h"

namespace {

class CErrorInfo final : public platform::implements<CErrorInfo, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* pGUID) noexcept override {
        RETURN_HR_IF_NULL(E_INVALIDARG, pGUID);
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) noexcept override { return copy_out(source_, out); }
    HRESULT GetDescription(BSTR* out) noexcept override { return copy_out(description_, out); }
    HRESULT GetHelpFile(BSTR* out) noexcept override { return copy_out(help_file_, out); }
    HRESULT GetHelpContext(DWORD* out) noexcept override {
        RETURN_HR_IF_NULL(E_INVALIDARG, out);
        *out = help_context_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID g) noexcept override {
        guid_ = g;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) noexcept override { return assign(source_, s); }
    HRESULT SetDescription(LPOLESTR s) noexcept override { return assign(description_, s); }
    HRESULT SetHelpFile(LPOLESTR s) noexcept override { return assign(help_file_, s); }
    HRESULT SetHelpContext(DWORD c) noexcept override {
        help_context_ = c;
        return S_OK;
    }

private:
    static HRESULT assign(platform::unique_bstr& field, LPOLESTR s) noexcept {
        if (!s) {
            field.reset();
            return S_OK;
        }
        BSTR b = SysAllocString(s);
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, b);
        field.reset(b);
        return S_OK;
    }
    static HRESULT copy_out(const platform::unique_bstr& field, BSTR* out) noexcept {
        RETURN_HR_IF_NULL(E_INVALIDARG, out);
        *out = nullptr;
        if (!field) return S_OK;
        *out = SysAllocStringLen(field.get(), field.length());
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    GUID guid_{};
    platform::unique_bstr source_, description_, help_file_;
    DWORD help_context_ = 0;
};

// One error object per thread. The reference is dropped when the thread ends.
thread_local platform::com_ptr<IErrorInfo> t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pperrinfo);
    *pperrinfo = nullptr;
    try {
        *pperrinfo = platform::make<CErrorInfo>().detach();
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) noexcept {
    RETURN_HR_IF(E_INVALIDARG, dwReserved != 0);
    t_error = platform::com_ptr<IErrorInfo>(perrinfo);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept {
    RETURN_HR_IF(E_INVALIDARG, dwReserved != 0);
    RETURN_HR_IF_NULL(E_INVALIDARG, pperrinfo);
    *pperrinfo = t_error.detach();
    return *pperrinfo ? S_OK : S_FALSE;
}
