// The profile list's step around its record: a list that holds profiles hands the first one to
// the active profiles whenever it reads its record, whatever the read gave.
#include "persist/property_record.h"
#include "platform/activation.h"
#include "profiles/profile_list.h"

HRESULT CAcquireSettingsList::Load(IStream* pStm) noexcept {
    const HRESULT hr = acquiremode::persist::ReadPropertyRecord(pStm, identity(), acquiremode::persist::no_properties);
    if (SUCCEEDED(hr)) set_changed(false);
    if (!items().empty() && items().front()) {
        // Held across Add, which may run clients' event handlers.
        const platform::com_ptr<IAcquireProfile> first = items().front();
        platform::com_ptr<IAcquireActiveProfiles> active;
        if (SUCCEEDED(CoCreateInstance(CLSID_AcquireActiveProfiles, nullptr, CLSCTX_ALL,
                                       uuidof<IAcquireActiveProfiles>(), active.put_void())) &&
            active)
            (void)active->Add(first.get());
    }
    set_changed(false);
    return hr;
}
