#pragma once
// CAcquireAllProfiles, the class AcquireAllProfiles: the process-wide list of profile objects.
// Profiles add themselves when they are made and leave when their Project is set to nothing;
// taking a profile out also takes it out of the active profiles. Failures come with rich
// error information.
//
// Beside the ordered list it keeps an index of the listed objects, so that the duplicate
// check of Add and the membership test of Remove do not walk the list: making N profiles
// while the object is held stays linear in N.
#include <unordered_set>

#include "acquiremode/interfaces.h"
#include "module/dual_declarations.h"
#include "platform/com.h"
#include "platform/dual.h"
#include "profiles/collection.h"

namespace acquiremode {

class CAcquireAllProfiles
    : public IVsDispatchCollectionImpl<CAcquireAllProfiles, platform::dual<IAcquireAllProfiles>, IAcquireProfile,
                                       platform::supports_error_info<IAcquireAllProfiles>, IConnectionPointContainer> {
public:
    static constexpr CLSID class_id = CLSID_AcquireAllProfiles;

    CAcquireAllProfiles() = default;
    ~CAcquireAllProfiles() override;

    // IAcquireAllProfiles (_NewEnum, Item and Count come from the collection base)
    HRESULT Add(IAcquireProfile* Settings) noexcept override;
    HRESULT Remove(IAcquireProfile* Settings) noexcept override;
    HRESULT Find(BSTR Name, IAcquireProfile** pVal) noexcept override;
    HRESULT FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept override;
    HRESULT Rebind() noexcept override;

    // IConnectionPointContainer: the class's event interface has no members, so it offers none.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override;

private:
    std::unordered_set<IAcquireProfile*> listed_;
};

}  // namespace acquiremode
