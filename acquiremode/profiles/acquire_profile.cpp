#include "profiles/acquire_profile.h"

#include <utility>

#include "active/connection_point_container.h"
#include "module/errors.h"
#include "platform/activation.h"
#include "platform/out_params.h"
#include "profiles/element_calls.h"
#include "profiles/text_match.h"
#include "settings/acquire_setting.h"
#include "settings/recording.h"

using platform::com_ptr;
using platform::unique_bstr;

namespace {

enum class setting_text { name, path };

// Reads a setting's Name or Path into `text`; false when it cannot be read. The component's
// own settings are read in place, so that a search allocates nothing per compared setting;
// any other implementation is asked through its interface, into `copy`.
bool read_setting_text(IAcquireSetting* setting, setting_text which, unique_bstr& copy, BSTR& text) noexcept {
    if (const auto* own = dynamic_cast<const CAcquireSetting*>(setting)) {
        text = which == setting_text::name ? own->name_text() : own->path_text();
        return true;
    }
    const HRESULT hr = which == setting_text::name ? setting->get_Name(copy.put()) : setting->get_Path(copy.put());
    text = copy.get();
    return SUCCEEDED(hr);
}

VARIANT position_index(LONG position) noexcept {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = position;
    return v;
}

[[nodiscard]] com_ptr<IAcquireAllProfiles> all_profiles() noexcept {
    com_ptr<IAcquireAllProfiles> all;
    if (FAILED(CoCreateInstance(CLSID_AcquireAllProfiles, nullptr, CLSCTX_ALL, uuidof<IAcquireAllProfiles>(),
                                all.put_void())))
        return {};
    return all;
}

}  // namespace

HRESULT CAcquireSettings::raise(const char16_t* message) noexcept {
    return acquiremode::raise_error(E_FAIL, message, CLSID_AcquireProfile);
}

void CAcquireSettings::final_construct() noexcept {
    // Without the all-profiles object (not served here) the profile simply is not listed.
    if (auto all = all_profiles()) (void)all->Add(this);
}

void CAcquireSettings::leave_all_profiles() noexcept {
    if (auto all = all_profiles()) (void)all->Remove(this);
}

// --- the settings -------------------------------------------------------------------------

HRESULT CAcquireSettings::Add(IAcquireSetting* Setting) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, Setting);
    if (holds(Setting)) return raise(acquiremode::msg_item_already_present);
    set_changed(true);
    RETURN_IF_FAILED(AppendItem(Setting));
    profile_events_.FireOnAddSetting(Setting);
    return S_OK;
}

HRESULT CAcquireSettings::Remove(IAcquireSetting* Setting) noexcept {
    // Changed also when the setting is absent.
    set_changed(true);
    const com_ptr<IAcquireSetting> keep(Setting);  // the subscribers hear of it after the list let it go
    RETURN_IF_FAILED(RemoveItem(Setting));
    profile_events_.FireOnRemoveSetting(Setting);
    return S_OK;
}

HRESULT CAcquireSettings::Clear() noexcept {
    set_changed(true);
    RETURN_IF_FAILED(acquiremode::acquire_profile_base::Clear());
    profile_events_.FireOnClear();
    return S_OK;
}

HRESULT CAcquireSettings::Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept try {
    if (pVal) *pVal = nullptr;
    // A snapshot that holds the settings: a client's own setting asked for its name may change
    // the list while it is walked.
    const item_list held = items();
    // Every name is tried before any path: a name later in the list wins over an earlier path.
    for (const setting_text which : {setting_text::name, setting_text::path}) {
        unique_bstr copy;
        for (const auto& item : held) {
            BSTR text = nullptr;
            if (item && read_setting_text(item.get(), which, copy, text) &&
                acquiremode::same_text_nocase(text, NameOrPath)) {
                if (pVal) item.copy_to(pVal);
                return S_OK;
            }
        }
    }
    return raise(acquiremode::msg_no_such_item);
}
CATCH_RETURN()

HRESULT CAcquireSettings::AddNew(BSTR szName, BSTR szPath, IAcquireSetting** pVal) noexcept {
    if (pVal) *pVal = nullptr;
    com_ptr<IAcquireSetting> setting;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_AcquireSetting, nullptr, CLSCTX_ALL, uuidof<IAcquireSetting>(), setting.put_void()));
    (void)setting->put_Name(szName);
    if (SysStringLen(szPath) != 0) {
        if (setting->put_Path(szPath) == S_FALSE) {
            // The path names an array-valued host property: an indexed setting stands for it.
            RETURN_IF_FAILED(CoCreateInstance(CLSID_IndexedAcquireSetting, nullptr, CLSCTX_ALL,
                                              uuidof<IAcquireSetting>(), setting.put_void()));
            (void)setting->put_Name(szName);
            (void)setting->put_Path(szPath);
        }
        // The setting starts with the host's value; when that cannot be read it starts empty,
        // and its message is not this member's.
        if (FAILED(setting->Retrieve())) (void)SetErrorInfo(0, nullptr);
    }
    const HRESULT hr = Add(setting.get());
    if (pVal) *pVal = setting.detach();
    return hr;
}

HRESULT CAcquireSettings::get_Value(BSTR szName, VARIANT* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    com_ptr<IAcquireSetting> setting;
    RETURN_IF_FAILED(Find(szName, setting.put()));
    return setting->get_Value(pVal);
}

HRESULT CAcquireSettings::put_Value(BSTR szName, VARIANT newVal) noexcept {
    com_ptr<IAcquireSetting> setting;
    RETURN_IF_FAILED(Find(szName, setting.put()));
    return setting->put_Value(newVal);
}

// --- names and flags ----------------------------------------------------------------------

HRESULT CAcquireSettings::put_text(unique_bstr& field, BSTR text) noexcept {
    if (acquiremode::same_text(field.get(), text)) return S_OK;
    RETURN_IF_FAILED(platform::store_bstr_copy(field, text));
    set_changed(true);
    return S_OK;
}

HRESULT CAcquireSettings::get_Name(BSTR* pVal) noexcept { return platform::out_bstr_copy(pVal, Name_.get()); }
HRESULT CAcquireSettings::put_Name(BSTR newVal) noexcept { return put_text(Name_, newVal); }
HRESULT CAcquireSettings::get_Category(BSTR* pVal) noexcept { return platform::out_bstr_copy(pVal, Category_.get()); }
HRESULT CAcquireSettings::put_Category(BSTR newVal) noexcept { return put_text(Category_, newVal); }

HRESULT CAcquireSettings::get_Project(IDispatch** pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    Project_.copy_to(pVal);
    return S_OK;
}

HRESULT CAcquireSettings::put_Project(IDispatch* newVal) noexcept {
    if (newVal == Project_.get()) return S_OK;
    // The all-profiles object may hold the last other reference to this profile.
    const com_ptr<IAcquireProfile> keep(this);
    if (!newVal) leave_all_profiles();
    Project_ = com_ptr<IDispatch>(newVal);
    return S_OK;
}

HRESULT CAcquireSettings::get_IsDefaultProfile(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = IsDefaultProfile_;
    return S_OK;
}

HRESULT CAcquireSettings::put_IsDefaultProfile(VARIANT_BOOL newVal) noexcept {
    const VARIANT_BOOL value = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    if (value == IsDefaultProfile_) return S_OK;
    IsDefaultProfile_ = value;
    // The mark is stored with the profile: a container that saves only changed objects must
    // save it (the profiles whose mark the walk clears mark themselves through this put).
    set_changed(true);
    // Also while the profile reads its stored record: a stored mark takes effect by the rule of
    // any put (the last profile made default in a category wins), so every stored form
    // restores it alike.
    if (value) clear_other_defaults();
    return S_OK;
}

void CAcquireSettings::clear_other_defaults() noexcept {
    auto all = all_profiles();
    if (!all) return;
    // Categories are compared as every profile reads them: profiles without a category share
    // the null one, which an empty category is not.
    unique_bstr mine;
    if (FAILED(get_Category(mine.put()))) return;
    for (LONG position = 1;; ++position) {
        com_ptr<IAcquireProfile> other;
        if (all->get_Item(position_index(position), other.put()) != S_OK) break;
        if (!other || other.get() == static_cast<IAcquireProfile*>(this)) continue;
        unique_bstr theirs;
        if (SUCCEEDED(other->get_Category(theirs.put())) && acquiremode::same_text(theirs.get(), mine.get()))
            (void)other->put_IsDefaultProfile(VARIANT_FALSE);
    }
    // The walk ends at the position that Item refuses; that error is not the put's.
    (void)SetErrorInfo(0, nullptr);
}

HRESULT CAcquireSettings::get_IsApplied(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = IsApplied_;
    return S_OK;
}

HRESULT CAcquireSettings::put_IsApplied(VARIANT_BOOL newVal) noexcept {
    IsApplied_ = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// --- the host and the saved state ---------------------------------------------------------

HRESULT CAcquireSettings::Apply() noexcept {
    // A failing setting does not stop the others.
    bool any_failed = false;
    acquiremode::for_each_element(items(), [&](IAcquireSetting* setting) {
        if (FAILED(setting->Apply())) any_failed = true;
        return true;
    });
    return any_failed ? E_FAIL : S_OK;
}

HRESULT CAcquireSettings::Retrieve() noexcept {
    acquiremode::call_each(items(), &IAcquireSetting::Retrieve);
    return S_OK;
}

HRESULT CAcquireSettings::Rebind() noexcept {
    acquiremode::call_each(items(), &IAcquireSetting::Rebind);
    return S_OK;
}

HRESULT CAcquireSettings::ResetToSaved() noexcept {
    HRESULT result = S_OK;
    acquiremode::for_each_element(items(), [&](IAcquireSetting* setting) {
        result = setting->ResetToSaved();
        return SUCCEEDED(result);
    });
    return FAILED(result) ? result : S_OK;
}

HRESULT CAcquireSettings::get_IsModified(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    VARIANT_BOOL answer = is_changed() ? VARIANT_TRUE : VARIANT_FALSE;
    // The settings are asked only while the answer is still no.
    if (!answer) {
        acquiremode::for_each_element(items(), [&](IAcquireSetting* setting) {
            (void)setting->get_IsModified(&answer);
            return answer == VARIANT_FALSE;
        });
    }
    *pVal = answer ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// With the given recorder or the host's, and only while it records.
HRESULT CAcquireSettings::Record(IMipRecorder* pRecorder) noexcept {
    return acquiremode::RecordSettings(items(), pRecorder);
}

// --- copies -------------------------------------------------------------------------------

HRESULT CAcquireSettings::Clone(IAcquireProfile** pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    com_ptr<IAcquireProfile> copy;
    RETURN_IF_FAILED(
        CoCreateInstance(CLSID_AcquireProfile, nullptr, CLSCTX_ALL, uuidof<IAcquireProfile>(), copy.put_void()));
    // A copy that failed is not handed out: the caller gets nothing to release.
    RETURN_IF_FAILED(copy->CopyFrom(this));
    *pVal = copy.detach();
    return S_OK;
}

HRESULT CAcquireSettings::CopyFrom(IAcquireProfile* newVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, newVal);
    // A profile copied onto itself would be emptied before it is read: it stays as it is.
    com_ptr<IUnknown> source_identity;
    if (SUCCEEDED(newVal->QueryInterface(IID_IUnknown, source_identity.put_void())) &&
        source_identity.get() == identity())
        return S_OK;

    unique_bstr name, category;
    (void)newVal->get_Name(name.put());
    (void)newVal->get_Category(category.put());
    Name_ = std::move(name);
    Category_ = std::move(category);

    (void)Clear();
    for (LONG position = 1;; ++position) {
        com_ptr<IAcquireSetting> source;
        if (FAILED(newVal->get_Item(position_index(position), source.put()))) break;
        com_ptr<IAcquireSetting> copy;
        if (source && SUCCEEDED(source->Clone(copy.put())) && copy) (void)Add(copy.get());
    }
    // The copy ends at the position the source refuses; that error is not this member's.
    (void)SetErrorInfo(0, nullptr);
    return S_OK;
}

// --- connection points --------------------------------------------------------------------

HRESULT CAcquireSettings::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return acquiremode::enum_connection_points({&profile_events_}, ppEnum);
}

HRESULT CAcquireSettings::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return acquiremode::find_connection_point({&profile_events_}, riid, ppCP);
}
