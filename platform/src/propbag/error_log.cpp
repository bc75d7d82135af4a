// An IErrorLog that keeps what it is given.
#include <mutex>

#include "platform/errors.h"
#include "platform/implements.h"
#include "platform/propbag.h"
#include "platform/strings.h"

namespace platform {
namespace {

struct IErrorLogEntries : IUnknown {
    virtual HRESULT Entries(std::vector<error_log_entry>* entries) noexcept = 0;
};
PLATFORM_INTERFACE(IErrorLogEntries, IUnknown, "762F683F-83FA-4603-B528-3FDAAE1F439D");

class error_log final : public implements<error_log, IErrorLog, IErrorLogEntries> {
public:
    HRESULT AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pExcepInfo);
        try {
            if (pExcepInfo->pfnDeferredFillIn) {
                (void)pExcepInfo->pfnDeferredFillIn(pExcepInfo);
                pExcepInfo->pfnDeferredFillIn = nullptr;
            }
            error_log_entry entry;
            if (pszPropName) entry.property = pszPropName;
            entry.scode = pExcepInfo->scode ? pExcepInfo->scode : static_cast<SCODE>(pExcepInfo->wCode);
            entry.source = bstr_view(pExcepInfo->bstrSource);
            entry.description = bstr_view(pExcepInfo->bstrDescription);
            std::lock_guard guard(lock_);
            entries_.push_back(std::move(entry));
            return S_OK;
        }
        CATCH_RETURN()
    }

    HRESULT Entries(std::vector<error_log_entry>* entries) noexcept override {
        try {
            std::lock_guard guard(lock_);
            *entries = entries_;
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    std::mutex lock_;
    std::vector<error_log_entry> entries_;
};

}  // namespace

HRESULT create_error_log(IErrorLog** ppLog) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppLog);
    *ppLog = nullptr;
    try {
        *ppLog = make<error_log>().detach();
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT error_log_entries(IErrorLog* pLog, std::vector<error_log_entry>* entries) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, entries);
    entries->clear();
    RETURN_HR_IF_NULL(E_INVALIDARG, pLog);
    com_ptr<IErrorLogEntries> access;
    RETURN_IF_FAILED(pLog->QueryInterface(uuidof<IErrorLogEntries>(), access.put_void()));
    return access->Entries(entries);
}

}  // namespace platform
