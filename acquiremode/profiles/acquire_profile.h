#pragma once
// CAcquireSettings, the class AcquireProfile: a named, categorised, ordered collection of
// settings, applied to the host, read back, compared, copied and searched as a whole. Every
// profile joins the all-profiles object when it is made and leaves it when its Project is set
// to nothing. Subscribers of IAcquireProfileEvents hear each setting added or removed and
// each clearing.
#include "acquiremode/interfaces.h"
#include "active/profile_events_proxy.h"
#include "module/dual_declarations.h"
#include "persist/property_map.h"
#include "platform/com.h"
#include "platform/dual.h"
#include "profiles/collection.h"
#include "profiles/identity_index.h"

class CAcquireSettings;

namespace acquiremode {
using acquire_profile_base = IVsIdentityIndexedCollection<
    IVsDispatchPersistCollectionImpl<CAcquireSettings, platform::dual<IAcquireProfile>, IAcquireSetting,
                                     platform::supports_error_info<IAcquireProfile>, IConnectionPointContainer,
                                     IPersistPropertyBag>,
    IAcquireSetting>;
}  // namespace acquiremode

class CAcquireSettings : public acquiremode::acquire_profile_base {
public:
    static constexpr CLSID class_id = CLSID_AcquireProfile;
    // The profile's own record: Name, Category and the default mark, before its settings.
    static constexpr acquiremode::persist::property_map persisted_properties = acquiremode::persist::profile_properties;
    // Stored settings are loaded whole before they are added: what an Add sets off (the
    // tracker of an active profile watching the setting's host object) sees the loaded path.
    static constexpr bool appends_loaded_items = true;

    CAcquireSettings() noexcept = default;
    ~CAcquireSettings() override = default;

    // Runs once the object is made (its class object calls it): the profile joins the
    // all-profiles object.
    void final_construct() noexcept;

    // IAcquireProfile1 (_NewEnum, Item and Count are the collection base's)
    HRESULT Add(IAcquireSetting* Setting) noexcept override;
    HRESULT Remove(IAcquireSetting* Setting) noexcept override;
    HRESULT Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept override;
    HRESULT get_Name(BSTR* pVal) noexcept override;
    HRESULT put_Name(BSTR newVal) noexcept override;
    HRESULT get_Category(BSTR* pVal) noexcept override;
    HRESULT put_Category(BSTR newVal) noexcept override;
    HRESULT get_Project(IDispatch** pVal) noexcept override;
    HRESULT put_Project(IDispatch* newVal) noexcept override;
    HRESULT Apply() noexcept override;
    HRESULT Retrieve() noexcept override;
    HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept override;
    HRESULT AddNew(BSTR szName, BSTR szPath, IAcquireSetting** pVal) noexcept override;
    HRESULT Clone(IAcquireProfile** pVal) noexcept override;
    HRESULT CopyFrom(IAcquireProfile* newVal) noexcept override;
    HRESULT Clear() noexcept override;
    HRESULT get_Value(BSTR szName, VARIANT* pVal) noexcept override;
    HRESULT put_Value(BSTR szName, VARIANT newVal) noexcept override;
    HRESULT ResetToSaved() noexcept override;
    HRESULT Record(IMipRecorder* pRecorder) noexcept override;
    HRESULT Rebind() noexcept override;
    HRESULT get_IsDefaultProfile(VARIANT_BOOL* pVal) noexcept override;
    HRESULT put_IsDefaultProfile(VARIANT_BOOL newVal) noexcept override;
    // IAcquireProfile2
    HRESULT get_IsApplied(VARIANT_BOOL* pVal) noexcept override;
    HRESULT put_IsApplied(VARIANT_BOOL newVal) noexcept override;

    // IConnectionPointContainer: one connection point, for IAcquireProfileEvents.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override;

    // The stored forms (persist/acquire_profile_persist.cpp): the stream read runs with the
    // loading flag set and leaves the profile unchanged; the property bag adds the settings.
    using acquiremode::acquire_profile_base::Load;
    using acquiremode::acquire_profile_base::Save;
    HRESULT Load(IStream* pStm) noexcept override;
    HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) noexcept override;
    HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) noexcept override;

    // For the stored forms: set while the profile reads its own properties from a stream. The
    // put of IsDefaultProfile acts alike with it set or not (a stored mark clears the mark of
    // the category's other profiles), so every stored form restores the mark the same way.
    bool is_loading() const noexcept { return m_bLoading != 0; }
    void set_loading(bool loading) noexcept { m_bLoading = loading ? 1 : 0; }

private:
    [[nodiscard]] HRESULT raise(const char16_t* message) noexcept;
    // Replaces a Name or Category by a copy of `text` unless it is the same text, case
    // included; a change sets the changed flag.
    [[nodiscard]] HRESULT put_text(platform::unique_bstr& field, BSTR text) noexcept;
    // Leaves the all-profiles object (when it can be had).
    void leave_all_profiles() noexcept;
    // Clears the default mark of every other profile of this profile's category.
    void clear_other_defaults() noexcept;

    platform::unique_bstr Name_;
    platform::unique_bstr Category_;
    platform::com_ptr<IDispatch> Project_;
    VARIANT_BOOL IsDefaultProfile_ = VARIANT_FALSE;
    VARIANT_BOOL IsApplied_ = VARIANT_FALSE;
    LONG m_bLoading = 0;
    acquiremode::CProxyIAcquireProfileEvents profile_events_{this};
};
