#include "active/active_profiles_events.h"

#include "active/connection_point_container.h"
#include "platform/out_params.h"

namespace acquiremode {
namespace {

// DISPIDs of the dispatch sinks. AfterProfileApply has no member in the dispinterface,
// yet sinks that want it answer 4.
constexpr DISPID dispid_profile_change = 1;
constexpr DISPID dispid_profile_value_change = 2;
constexpr DISPID dispid_before_profile_apply = 3;
constexpr DISPID dispid_after_profile_apply = 4;
constexpr DISPID dispid_remove_setting = 5;
constexpr DISPID dispid_add_setting = 6;
constexpr DISPID dispid_clear_profile = 7;

constexpr bool gated = true;
constexpr bool never_gated = false;

}  // namespace

HRESULT active_profiles_events::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept {
    return find_connection_point({&vtable_sinks_, &dispatch_sinks_}, riid, ppCP);
}

HRESULT active_profiles_events::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept {
    return enum_connection_points({&vtable_sinks_, &dispatch_sinks_}, ppEnum);
}

template <class CallVtable>
void active_profiles_events::raise(bool is_gated, DISPID dispid, BSTR category, IAcquireProfile* profile,
                                   IAcquireSetting* setting, UINT argument_count, CallVtable call) noexcept {
    if (is_gated && suppression_count_ != 0) return;
    // Both passes run on a living owner, even when a sink of the first drops the last reference to it.
    const auto keep_owner = vtable_sinks_.owner();
    active_profiles_event_args args{
        {}, platform::com_ptr<IAcquireProfile>(profile), platform::com_ptr<IAcquireSetting>(setting), argument_count};
    // No memory for the private copy: the event cannot be told faithfully.
    if (FAILED(platform::store_bstr_copy(args.category, category))) return;
    vtable_sinks_.for_each_sink([&](IAcquireActiveProfilesEvents* sink) { call(sink, args); });
    dispatch_sinks_.InvokeAll(dispid, args);
}

void active_profiles_events::FireProfileChange(BSTR category, IAcquireProfile* profile) noexcept {
    raise(never_gated, dispid_profile_change, category, profile, nullptr, 2,
          [](IAcquireActiveProfilesEvents* s, const auto& a) {
              (void)s->OnProfileChange(a.category.get(), a.profile.get());
          });
}

void active_profiles_events::FireProfileValueChange(BSTR category, IAcquireProfile* profile,
                                                    IAcquireSetting* setting) noexcept {
    raise(gated, dispid_profile_value_change, category, profile, setting, 3,
          [](IAcquireActiveProfilesEvents* s, const auto& a) {
              (void)s->OnProfileValueChange(a.category.get(), a.profile.get(), a.setting.get());
          });
}

void active_profiles_events::FireBeforeProfileApply(BSTR category, IAcquireProfile* profile) noexcept {
    raise(never_gated, dispid_before_profile_apply, category, profile, nullptr, 2,
          [](IAcquireActiveProfilesEvents* s, const auto& a) {
              (void)s->BeforeProfileApply(a.category.get(), a.profile.get());
          });
}

void active_profiles_events::FireAfterProfileApply(BSTR category, IAcquireProfile* profile) noexcept {
    raise(never_gated, dispid_after_profile_apply, category, profile, nullptr, 2,
          [](IAcquireActiveProfilesEvents* s, const auto& a) {
              (void)s->AfterProfileApply(a.category.get(), a.profile.get());
          });
}

void active_profiles_events::FireRemoveSetting(BSTR category, IAcquireProfile* profile,
                                               IAcquireSetting* setting) noexcept {
    raise(gated, dispid_remove_setting, category, profile, setting, 3,
          [](IAcquireActiveProfilesEvents* s, const auto& a) {
              (void)s->OnRemoveSetting(a.category.get(), a.profile.get(), a.setting.get());
          });
}

void active_profiles_events::FireAddSetting(BSTR category, IAcquireProfile* profile,
                                            IAcquireSetting* setting) noexcept {
    raise(gated, dispid_add_setting, category, profile, setting, 3, [](IAcquireActiveProfilesEvents* s, const auto& a) {
        (void)s->OnAddSetting(a.category.get(), a.profile.get(), a.setting.get());
    });
}

void active_profiles_events::FireClearProfile(BSTR category, IAcquireProfile* profile) noexcept {
    raise(gated, dispid_clear_profile, category, profile, nullptr, 2,
          [](IAcquireActiveProfilesEvents* s, const auto& a) {
              (void)s->OnClearProfile(a.category.get(), a.profile.get());
          });
}

HRESULT active_profiles_events::get_EnableEvents(VARIANT_BOOL* pVal) const noexcept {
    RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = suppression_count_ == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT active_profiles_events::put_EnableEvents(VARIANT_BOOL newVal) noexcept {
    if (newVal == VARIANT_FALSE) ++suppression_count_;
    else if (suppression_count_ > 0) --suppression_count_;
    return S_OK;
}

}  // namespace acquiremode
