// The profile's steps around its stored forms: the loading flag while its record is read, the
// changed flag after a load, and the property-bag form (its properties, then its settings).
#include "persist/property_record.h"
#include "profiles/acquire_profile.h"

HRESULT CAcquireSettings::Load(IStream* pStm) noexcept {
    // The flag marks the read of the profile's own record. The stored default mark takes effect
    // by the rule of any put: it clears the mark of the category's other profiles.
    set_loading(true);
    const HRESULT hr = acquiremode::persist::ReadPropertyRecord(pStm, identity(), persisted_properties);
    set_loading(false);
    // Whatever the read gave, the profile now counts as unchanged.
    set_changed(false);
    return hr;
}

HRESULT CAcquireSettings::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) noexcept {
    return LoadFromPropertyBag(pPropBag, pErrorLog);
}

HRESULT CAcquireSettings::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL) noexcept {
    return SaveToPropertyBag(pPropBag, fClearDirty);
}
