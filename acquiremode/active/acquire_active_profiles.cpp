#include "active/acquire_active_profiles.h"

#include <algorithm>

#include "active/profile_lookup.h"
#include "profiles/element_calls.h"

namespace acquiremode {
namespace {

HRESULT found(IAcquireProfile* profile, IAcquireProfile** pVal) noexcept {
    if (!profile) return E_FAIL;
    if (pVal) {
        profile->AddRef();
        *pVal = profile;
    }
    return S_OK;
}

}  // namespace

CAcquireActiveProfiles::CAcquireActiveProfiles() noexcept : events_(static_cast<IConnectionPointContainer*>(this)) {}

CAcquireActiveProfiles::~CAcquireActiveProfiles() {
    // A profile that belongs to no project ends with the active set: its settings go with it.
    for (const auto& profile : items()) {
        if (!profile) continue;
        platform::com_ptr<IDispatch> project;
        if (SUCCEEDED(profile->get_Project(project.put())) && !project) (void)profile->Clear();
    }
    // Detached, not merely released: a tracker whose profile lives on must not reach this object.
    for (auto& tracker : trackers_) tracker->Detach();
    trackers_.clear();
    // The connection points release their sinks, then the collection base its profiles.
}

HRESULT CAcquireActiveProfiles::get_Item(VARIANT Index, IAcquireProfile** pVal) noexcept {
    return item_by_index(Index, pVal, item_failure::plain);
}

bool CAcquireActiveProfiles::drop_tracker(IAcquireProfile* profile) noexcept {
    auto it = std::find_if(trackers_.begin(), trackers_.end(), [&](const auto& t) { return t->profile() == profile; });
    if (it == trackers_.end()) return false;
    platform::com_ptr<CPropSinks> tracker = std::move(*it);
    trackers_.erase(it);
    tracker->Detach();
    return true;
}

HRESULT CAcquireActiveProfiles::track(IAcquireProfile* profile) noexcept try {
    platform::com_ptr<CPropSinks> tracker;
    RETURN_IF_FAILED(CPropSinks::Create(profile, &events_, &tracker));
    trackers_.push_back(tracker);
    return S_OK;
}
CATCH_RETURN()

HRESULT CAcquireActiveProfiles::take_out_replaced(IAcquireProfile* profile, BSTR category,
                                                  std::vector<platform::com_ptr<IAcquireProfile>>& replaced) try {
    // All of them, not only the first FindCategory would give: a category changed while its
    // profile was active could otherwise leave two active profiles of one category. A snapshot
    // that holds the profiles is walked: a client's own profile is asked for its category.
    const item_list held = items();
    for (const auto& active : held) {
        if (!active) continue;
        platform::unique_bstr active_category;
        if (active.get() == profile || (SUCCEEDED(active->get_Category(active_category.put())) &&
                                        same_text_nocase(active_category.get(), category)))
            replaced.push_back(active);
    }
    for (const auto& old : replaced) {
        (void)drop_tracker(old.get());
        m_bChanged = 1;
        (void)RemoveItem(old.get());
    }
    return S_OK;
}
CATCH_RETURN()

HRESULT CAcquireActiveProfiles::Add(IAcquireProfile* Settings) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, Settings);
    if (auto_apply_ == VARIANT_FALSE) return S_OK;

    // Held for the whole call: clients may drop their references from inside the events.
    platform::com_ptr<IAcquireProfile> profile(Settings);
    platform::unique_bstr category;
    if (FAILED(profile->get_Category(category.put()))) category.reset();

    // Released only at the end, after the new profile is announced.
    std::vector<platform::com_ptr<IAcquireProfile>> replaced;
    RETURN_IF_FAILED(take_out_replaced(profile.get(), category.get(), replaced));

    (void)profile->Rebind();
    events_.FireBeforeProfileApply(category.get(), profile.get());
    if (FAILED(profile->Apply())) {
        (void)profile->Rebind();
        (void)profile->Apply();
    }
    // A sink may have added this profile or another of its category from inside an event: the
    // Add that returns last decides, so what the sinks added of the category is taken out again
    // (the profile itself included, with its tracker) before it is appended once.
    std::vector<platform::com_ptr<IAcquireProfile>> displaced;
    RETURN_IF_FAILED(take_out_replaced(profile.get(), category.get(), displaced));
    m_bChanged = 1;
    RETURN_IF_FAILED(AppendItem(profile.get()));
    events_.FireAfterProfileApply(category.get(), profile.get());
    RETURN_IF_FAILED(take_out_replaced(profile.get(), category.get(), displaced));
    RETURN_IF_FAILED(AppendItem(profile.get()));
    (void)track(profile.get());
    // The profiles the sinks made active leave as Remove lets a profile go, before the
    // announcement of the one that stays.
    announce_removed(displaced, profile.get());
    events_.FireProfileChange(category.get(), profile.get());
    return S_OK;
}

void CAcquireActiveProfiles::announce_removed(const std::vector<platform::com_ptr<IAcquireProfile>>& removed,
                                              IAcquireProfile* staying) noexcept {
    for (auto it = removed.begin(); it != removed.end(); ++it) {
        const auto& gone = *it;
        if (!gone || gone.get() == staying) continue;
        if (std::find(removed.begin(), it, gone) != it) continue;  // told once
        platform::unique_bstr gone_category;
        if (FAILED(gone->get_Category(gone_category.put()))) gone_category.reset();
        events_.FireProfileChange(gone_category.get(), nullptr);
    }
}

HRESULT CAcquireActiveProfiles::Remove(IAcquireProfile* Settings) noexcept {
    if (!Settings) return E_FAIL;
    platform::com_ptr<IAcquireProfile> profile(Settings);
    if (!drop_tracker(profile.get())) return E_FAIL;
    m_bChanged = 1;
    (void)RemoveItem(profile.get());

    platform::unique_bstr category;
    if (FAILED(profile->get_Category(category.put()))) category.reset();
    // No profile is active in that category now.
    events_.FireProfileChange(category.get(), nullptr);
    return S_OK;
}

HRESULT CAcquireActiveProfiles::Find(BSTR Name, IAcquireProfile** pVal) noexcept try {
    return found(find_profile(items(), profile_text::name, Name).get(), pVal);
}
CATCH_RETURN()

HRESULT CAcquireActiveProfiles::FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept try {
    return found(find_profile(items(), profile_text::category, Category).get(), pVal);
}
CATCH_RETURN()

HRESULT CAcquireActiveProfiles::Apply() noexcept {
    call_each(items(), &IAcquireProfile::Apply);
    return S_OK;
}

HRESULT CAcquireActiveProfiles::Retrieve() noexcept {
    call_each(items(), &IAcquireProfile::Retrieve);
    return S_OK;
}

HRESULT CAcquireActiveProfiles::get_IsModified(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = VARIANT_FALSE;
    for_each_element(items(), [&](IAcquireProfile* profile) {
        VARIANT_BOOL modified = VARIANT_FALSE;
        if (SUCCEEDED(profile->get_IsModified(&modified)) && modified == VARIANT_TRUE) *pVal = VARIANT_TRUE;
        return *pVal != VARIANT_TRUE;
    });
    return S_OK;
}

HRESULT CAcquireActiveProfiles::get_Name(BSTR* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = SysAllocString(u"ActiveProfiles");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAcquireActiveProfiles::get_Project(IDispatch** pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = nullptr;
    return S_OK;
}

HRESULT CAcquireActiveProfiles::put_Project(IDispatch*) noexcept { return E_FAIL; }

HRESULT CAcquireActiveProfiles::Clear() noexcept {
    // The trackers of the released profiles go with them, so none outlives the profile it watches.
    std::vector<platform::com_ptr<CPropSinks>> trackers;
    trackers.swap(trackers_);
    for (auto& tracker : trackers) tracker->Detach();
    // The active set changed: a save must not be skipped as if it had not.
    m_bChanged = 1;
    return IVsDispatchPersistCollectionImpl::Clear();
}

HRESULT CAcquireActiveProfiles::Rebind() noexcept {
    for_each_element(items(), [this](IAcquireProfile* profile) {
        (void)profile->Rebind();
        (void)drop_tracker(profile);
        (void)track(profile);
        return true;
    });
    return S_OK;
}

HRESULT CAcquireActiveProfiles::get_AutoApply(VARIANT_BOOL* pVal) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = auto_apply_;
    return S_OK;
}

HRESULT CAcquireActiveProfiles::put_AutoApply(VARIANT_BOOL newVal) noexcept {
    auto_apply_ = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CAcquireActiveProfiles::get_EnableEvents(VARIANT_BOOL* pVal) noexcept { return events_.get_EnableEvents(pVal); }

HRESULT CAcquireActiveProfiles::put_EnableEvents(VARIANT_BOOL newVal) noexcept {
    return events_.put_EnableEvents(newVal);
}

HRESULT CAcquireActiveProfiles::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return events_.EnumConnectionPoints(ppEnum);
}

HRESULT CAcquireActiveProfiles::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return events_.FindConnectionPoint(riid, ppCP);
}

}  // namespace acquiremode
