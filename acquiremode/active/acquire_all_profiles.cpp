#include "active/acquire_all_profiles.h"

#include "active/connection_point_container.h"
#include "active/profile_lookup.h"
#include "platform/activation.h"
#include "profiles/element_calls.h"

namespace acquiremode {
namespace {

HRESULT found(IAcquireProfile* profile, IAcquireProfile** pVal, const char16_t* missing) noexcept {
    if (!profile) return raise_error(E_FAIL, missing, CAcquireAllProfiles::class_id);
    if (pVal) {
        profile->AddRef();
        *pVal = profile;
    }
    return S_OK;
}

}  // namespace

CAcquireAllProfiles::~CAcquireAllProfiles() = default;

HRESULT CAcquireAllProfiles::Add(IAcquireProfile* Settings) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, Settings);
    if (listed_.contains(Settings)) return raise_error(E_FAIL, msg_item_already_present, class_id);
    listed_.insert(Settings);
    if (const HRESULT hr = AppendItem(Settings); FAILED(hr)) {
        listed_.erase(Settings);
        return hr;
    }
    return S_OK;
}
CATCH_RETURN()

HRESULT CAcquireAllProfiles::Remove(IAcquireProfile* Settings) noexcept {
    // The profile leaves the active profiles whether or not it is listed here.
    platform::com_ptr<IAcquireActiveProfiles> active;
    if (SUCCEEDED(CoCreateInstance(CLSID_AcquireActiveProfiles, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IAcquireActiveProfiles, active.put_void())) &&
        active)
        (void)active->Remove(Settings);

    if (!Settings || !listed_.contains(Settings)) return E_FAIL;
    listed_.erase(Settings);
    return RemoveItem(Settings);
}

HRESULT CAcquireAllProfiles::Find(BSTR Name, IAcquireProfile** pVal) noexcept try {
    if (pVal) *pVal = nullptr;
    return found(find_profile(items(), profile_text::name, Name).get(), pVal, msg_no_such_item_lower);
}
CATCH_RETURN()

HRESULT CAcquireAllProfiles::FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept try {
    if (pVal) *pVal = nullptr;
    return found(find_profile(items(), profile_text::category, Category).get(), pVal, msg_no_such_item_lower);
}
CATCH_RETURN()

HRESULT CAcquireAllProfiles::Rebind() noexcept {
    call_each(items(), &IAcquireProfile::Rebind);
    return S_OK;
}

HRESULT CAcquireAllProfiles::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return enum_no_connection_points(ppEnum);
}

HRESULT CAcquireAllProfiles::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return find_no_connection_point(riid, ppCP);
}

}  // namespace acquiremode
