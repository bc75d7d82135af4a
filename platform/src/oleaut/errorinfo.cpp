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

// One error object per thread. The slot is a plain pointer in the initial TLS block, so
// that the check every late-bound call makes ("is there an error object to clear?")
// costs one load; the holder that releases it at thread exit is only touched on a set.
thread_local IErrorInfo* t_error __attribute__((tls_model("initial-exec"))) = nullptr;

struct thread_error_holder {
    ~thread_error_holder() {
        if (IErrorInfo* p = t_error) {
            t_error = nullptr;
            p->Release();
        }
    }
};

// Out of line: the common call finds nothing to clear and should not pay for the rest.
__attribute__((noinline, cold)) void store_error(IErrorInfo* p) noexcept {
    static thread_local thread_error_holder holder;
    (void)&holder;
    if (p) p->AddRef();
    IErrorInfo* old = t_error;
    t_error = p;
    if (old) old->Release();
}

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
    if (!perrinfo && !t_error) return S_OK;
    store_error(perrinfo);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept {
    RETURN_HR_IF(E_INVALIDARG, dwReserved != 0);
    RETURN_HR_IF_NULL(E_INVALIDARG, pperrinfo);
    // Handing the object over moves the thread's reference to the caller.
    *pperrinfo = t_error;
    t_error = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
