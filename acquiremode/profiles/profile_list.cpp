#include "profiles/profile_list.h"

#include "active/connection_point_container.h"
#include "module/errors.h"
#include "profiles/element_calls.h"
#include "profiles/text_match.h"

using platform::com_ptr;
using platform::unique_bstr;

HRESULT CAcquireSettingsList::raise(const char16_t* message) noexcept {
    return acquiremode::raise_error(E_FAIL, message, CLSID_AcquireProfiles);
}

HRESULT CAcquireSettingsList::Add(IAcquireProfile* Settings) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, Settings);
    if (holds(Settings)) return raise(acquiremode::msg_item_already_present);
    if (Project_) (void)Settings->put_Project(Project_.get());
    set_changed(true);
    return AppendItem(Settings);
}

HRESULT CAcquireSettingsList::Remove(IAcquireProfile* Settings) noexcept {
    // Changed also when the profile is absent.
    set_changed(true);
    const com_ptr<IAcquireProfile> keep(Settings);  // it loses its project after the list let it go
    if (FAILED(RemoveItem(Settings))) return raise(acquiremode::msg_no_such_item);
    if (Project_) (void)Settings->put_Project(nullptr);
    return S_OK;
}

HRESULT CAcquireSettingsList::Clear() noexcept {
    if (Project_) {
        acquiremode::for_each_element(items(), [](IAcquireProfile* profile) {
            (void)profile->put_Project(nullptr);
            return true;
        });
    }
    // The changed flag stays as it is.
    return acquiremode::profile_list_base::Clear();
}

HRESULT CAcquireSettingsList::find_by(HRESULT (IAcquireProfile1::*read)(BSTR*) noexcept, BSTR text,
                                      IAcquireProfile** pVal) noexcept try {
    if (pVal) *pVal = nullptr;
    // A snapshot that holds the profiles: a client's own profile asked for its name may change
    // the list while it is walked.
    const item_list held = items();
    for (const auto& item : held) {
        unique_bstr value;
        if (item && SUCCEEDED((item.get()->*read)(value.put())) && acquiremode::same_text_nocase(value.get(), text)) {
            if (pVal) item.copy_to(pVal);
            return S_OK;
        }
    }
    return raise(acquiremode::msg_no_such_item_lower);
}
CATCH_RETURN()

HRESULT CAcquireSettingsList::Find(BSTR Name, IAcquireProfile** pVal) noexcept {
    return find_by(&IAcquireProfile1::get_Name, Name, pVal);
}

HRESULT CAcquireSettingsList::FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept {
    return find_by(&IAcquireProfile1::get_Category, Category, pVal);
}

HRESULT CAcquireSettingsList::Apply() noexcept {
    // A failing profile does not stop the others, nor does it fail the list.
    acquiremode::call_each(items(), &IAcquireProfile::Apply);
    return S_OK;
}

HRESULT CAcquireSettingsList::Retrieve() noexcept {
    acquiremode::call_each(items(), &IAcquireProfile::Retrieve);
    return S_OK;
}

HRESULT CAcquireSettingsList::Rebind() noexcept {
    acquiremode::call_each(items(), &IAcquireProfile::Rebind);
    return S_OK;
}

HRESULT CAcquireSettingsList::get_IsModified(VARIANT_BOOL* pVal) noexcept {
    if (is_changed()) {
        if (pVal) *pVal = VARIANT_TRUE;
        return S_OK;
    }
    bool modified = false;
    acquiremode::for_each_element(items(), [&](IAcquireProfile* profile) {
        VARIANT_BOOL answer = VARIANT_FALSE;
        (void)profile->get_IsModified(&answer);
        modified = answer == VARIANT_TRUE;
        return !modified;
    });
    if (pVal) *pVal = modified ? VARIANT_TRUE : VARIANT_FALSE;
    // Unmodified answers S_FALSE.
    return modified ? S_OK : S_FALSE;
}

HRESULT CAcquireSettingsList::get_Name(BSTR* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = SysAllocString(u"AcquireProfiles");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAcquireSettingsList::get_Project(IDispatch** pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    Project_.copy_to(pVal);
    return S_OK;
}

HRESULT CAcquireSettingsList::put_Project(IDispatch* newVal) noexcept {
    Project_ = com_ptr<IDispatch>(newVal);
    // Handed on every time, also when the project is the one the list had.
    acquiremode::for_each_element(items(), [&](IAcquireProfile* profile) {
        (void)profile->put_Project(newVal);
        return true;
    });
    return S_OK;
}

HRESULT CAcquireSettingsList::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return acquiremode::enum_no_connection_points(ppEnum);
}

HRESULT CAcquireSettingsList::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return acquiremode::find_no_connection_point(riid, ppCP);
}
