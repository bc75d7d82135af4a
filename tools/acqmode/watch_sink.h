#pragma once
// Prints every event of the active profiles as one line on stdout, as it happens. A value
// change shows the setting's last value seen here and the instrument's value now.
#include <map>
#include <string>

#include "acquiremode/interfaces.h"
#include "platform/com.h"

namespace acqmode {

class CWatchSink final : public platform::implements<CWatchSink, IAcquireActiveProfilesEvents> {
public:
    // The value changes printed so far.
    std::size_t value_changes() const noexcept { return value_changes_; }

    HRESULT OnProfileChange(BSTR category, IAcquireProfile* profile) noexcept override;
    HRESULT OnProfileValueChange(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept override;
    HRESULT BeforeProfileApply(BSTR category, IAcquireProfile* profile) noexcept override;
    HRESULT AfterProfileApply(BSTR category, IAcquireProfile* profile) noexcept override;
    HRESULT OnRemoveSetting(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept override;
    HRESULT OnAddSetting(BSTR category, IAcquireProfile* profile, IAcquireSetting* setting) noexcept override;
    HRESULT OnClearProfile(BSTR category, IAcquireProfile* profile) noexcept override;

private:
    void remember_values(IAcquireProfile* profile);
    std::map<IAcquireSetting*, std::string> last_;  // keyed by identity; the profiles hold the settings
    std::size_t value_changes_ = 0;
};

}  // namespace acqmode
