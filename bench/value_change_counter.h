#pragma once
// A client of the active profiles that counts the ProfileValueChange events it hears and
// ignores the others: what the change-tracking benchmarks wait for and report.
#include "acquiremode/interfaces.h"
#include "platform/implements.h"

class CValueChangeCounter final : public platform::implements<CValueChangeCounter, IAcquireActiveProfilesEvents> {
public:
    long value_changes = 0;
    HRESULT OnProfileChange(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
    HRESULT OnProfileValueChange(BSTR, IAcquireProfile*, IAcquireSetting*) noexcept override {
        ++value_changes;
        return S_OK;
    }
    HRESULT BeforeProfileApply(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
    HRESULT AfterProfileApply(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
    HRESULT OnRemoveSetting(BSTR, IAcquireProfile*, IAcquireSetting*) noexcept override { return S_OK; }
    HRESULT OnAddSetting(BSTR, IAcquireProfile*, IAcquireSetting*) noexcept override { return S_OK; }
    HRESULT OnClearProfile(BSTR, IAcquireProfile*) noexcept override { return S_OK; }
};
