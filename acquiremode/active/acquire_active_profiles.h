#pragma once
// CAcquireActiveProfiles, the class AcquireActiveProfiles: the profiles in force on the host,
// one per category. Adding a profile (while AutoApply is on) replaces the active profile of
// its category, applies it, starts a tracker on it and on the host objects of its settings,
// and announces it to the connected clients.
//
// Every tracker is detached before the profile it watches can go (Remove, replacement,
// Rebind, Clear and the end of the object alike), so no tracker outlives its profile or
// calls into this object after it ended.
#include <vector>

#include "acquiremode/interfaces.h"
#include "active/active_profiles_events.h"
#include "active/prop_sinks.h"
#include "module/dual_declarations.h"
#include "platform/com.h"
#include "platform/dual.h"
#include "profiles/collection.h"

namespace acquiremode {

class CAcquireActiveProfiles
    : public IVsDispatchPersistCollectionImpl<CAcquireActiveProfiles, platform::dual<IAcquireActiveProfiles>,
                                              IAcquireProfile, platform::supports_error_info<IAcquireActiveProfiles>,
                                              IConnectionPointContainer> {
public:
    static constexpr CLSID class_id = CLSID_AcquireActiveProfiles;
    // Restored profiles are loaded whole before they are added, so that Add applies and
    // announces each with its own category and settings (persist/active_profiles_persist.cpp).
    static constexpr bool appends_loaded_items = true;

    CAcquireActiveProfiles() noexcept;
    ~CAcquireActiveProfiles() override;

    // IAcquireProfiles (_NewEnum and Count come from the collection base). Item, Find and
    // FindCategory report failures by plain codes, without error information.
    HRESULT get_Item(VARIANT Index, IAcquireProfile** pVal) noexcept override;
    HRESULT Add(IAcquireProfile* Settings) noexcept override;
    HRESULT Remove(IAcquireProfile* Settings) noexcept override;
    HRESULT Find(BSTR Name, IAcquireProfile** pVal) noexcept override;
    HRESULT Apply() noexcept override;
    HRESULT Retrieve() noexcept override;
    HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept override;
    HRESULT get_Name(BSTR* pVal) noexcept override;
    HRESULT get_Project(IDispatch** pVal) noexcept override;
    HRESULT put_Project(IDispatch* newVal) noexcept override;
    HRESULT Clear() noexcept override;
    HRESULT FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept override;
    HRESULT Rebind() noexcept override;
    // IAcquireActiveProfiles1, IAcquireActiveProfiles
    HRESULT get_AutoApply(VARIANT_BOOL* pVal) noexcept override;
    HRESULT put_AutoApply(VARIANT_BOOL newVal) noexcept override;
    HRESULT get_EnableEvents(VARIANT_BOOL* pVal) noexcept override;
    HRESULT put_EnableEvents(VARIANT_BOOL newVal) noexcept override;

    // Changed only as its own flag says: the active profiles' settings are not consulted.
    HRESULT IsDirty() noexcept override;

    // IConnectionPointContainer: the vtable event connection point, then the dispatch one.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override;

    // The raise operations, the trackers' way back to the clients.
    active_profiles_events& events() noexcept { return events_; }
    // The trackers, in the order they were made (one per tracked profile).
    const std::vector<platform::com_ptr<CPropSinks>>& trackers() const noexcept { return trackers_; }

private:
    // Detaches and drops the first tracker of `profile`; false when it has none.
    bool drop_tracker(IAcquireProfile* profile) noexcept;
    // Makes a tracker for `profile` and appends it to the tracking list.
    [[nodiscard]] HRESULT track(IAcquireProfile* profile) noexcept;
    // Takes out, without an event, every active profile the new one replaces: those of its
    // category, and the profile itself if it is already active.
    [[nodiscard]] HRESULT take_out_replaced(IAcquireProfile* profile, BSTR category,
                                            std::vector<platform::com_ptr<IAcquireProfile>>& replaced);

    // Raises the profile-change event of nothing for each profile of `removed` other than
    // `staying`, once each: they leave as Remove lets a profile go.
    void announce_removed(const std::vector<platform::com_ptr<IAcquireProfile>>& removed,
                          IAcquireProfile* staying) noexcept;

    active_profiles_events events_;
    std::vector<platform::com_ptr<CPropSinks>> trackers_;
    VARIANT_BOOL auto_apply_ = VARIANT_FALSE;
};

}  // namespace acquiremode
