#pragma once
// CAcquireSettingsList, the class AcquireProfiles: an ordered collection of profiles, searched by
// name or category and applied, read back, compared and rebound as a whole. A list with a
// project hands it to every profile it holds and takes it back from every profile that leaves.
#include "acquiremode/interfaces.h"
#include "module/dual_declarations.h"
#include "platform/com.h"
#include "platform/dual.h"
#include "profiles/collection.h"
#include "profiles/identity_index.h"

class CAcquireSettingsList;

namespace acquiremode {
using profile_list_base = IVsIdentityIndexedCollection<
    IVsDispatchPersistCollectionImpl<CAcquireSettingsList, platform::dual<IAcquireProfiles>, IAcquireProfile,
                                     platform::supports_error_info<IAcquireProfiles>, IConnectionPointContainer>,
    IAcquireProfile>;
}  // namespace acquiremode

class CAcquireSettingsList : public acquiremode::profile_list_base {
public:
    static constexpr CLSID class_id = CLSID_AcquireProfiles;

    CAcquireSettingsList() noexcept = default;
    ~CAcquireSettingsList() override = default;

    // IAcquireProfiles (_NewEnum, Item and Count are the collection base's)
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

    // The stream form (persist/profile_list_persist.cpp): reading the record hands the first
    // profile to the active profiles.
    using acquiremode::profile_list_base::Load;
    HRESULT Load(IStream* pStm) noexcept override;

    // IConnectionPointContainer: the list raises no events, so it offers no connection points.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override;

private:
    [[nodiscard]] HRESULT raise(const char16_t* message) noexcept;
    // The first profile whose Name (or Category) matches `text` without regard to case.
    [[nodiscard]] HRESULT find_by(HRESULT (IAcquireProfile1::*read)(BSTR*) noexcept, BSTR text,
                                  IAcquireProfile** pVal) noexcept;

    platform::com_ptr<IDispatch> Project_;
};
