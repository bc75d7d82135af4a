/*
 * Add, Remove and Clear change the stored settings through the collection base and then fire the
 * matching IAcquireProfileEvents through `events`, which is also the only point that
 * FindConnectionPoint and EnumConnectionPoints offer. Public fields let a test steer the rest:
 * where get_Item starts failing, how many Apply calls fail, code run inside get_Name, a null name
 * and the modified flag. Apply and Rebind calls are counted, and refs() reads the reference count
 * so a test can see who still holds the profile.
 */
#pragma once
// A profile-shaped collection of settings that raises IAcquireProfileEvents as a profile does
// (Add, Remove, Clear), has a category, can fail Item from a chosen position on, and can drop
// its settings without telling anyone (the path a tracker must survive).
#include <functional>
#include <string>

#include "acquiremode/interfaces.h"
#include "active/connection_point_container.h"
#include "active/profile_events_proxy.h"
#include "platform/com.h"
#include "profiles/collection.h"
#include "support/test_collections.h"

namespace vstest {

inline constexpr CLSID CLSID_TestEventfulProfile = platform::make_guid("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F4");

class CEventfulProfile final
    : public acquiremode::IVsDispatchCollectionImpl<CEventfulProfile, IAcquireProfile, IAcquireSetting,
                                                    ISupportErrorInfo, IConnectionPointContainer> {
public:
    static constexpr CLSID class_id = CLSID_TestEventfulProfile;

    // The name is fixed at construction; the category can change later through set_category.
    CEventfulProfile(std::u16string name, std::u16string category)
        : name_(std::move(name)), category_(std::move(category)) {}

    LONG fail_item_from = 0;  // Item fails for this position and beyond (0: never)
    int rebinds = 0;
    int applies = 0;
    int failing_applies = 0;            // how many Apply calls fail before they succeed
    std::function<void()> while_named;  // runs inside get_Name
    VARIANT_BOOL modified = VARIANT_FALSE;
    bool null_name = false;  // Name reads as a null string
    // Reports the base's current reference count.
    ULONG refs() const noexcept { return ref_count(); }
    void set_category(std::u16string c) { category_ = std::move(c); }
    // Lets go of every setting without raising an event.
    void drop_silently() { (void)IVsDispatchCollectionImpl::Clear(); }

    HRESULT get_Item(VARIANT Index, IAcquireSetting** pVal) noexcept override {
        // Only VT_I4 indices are checked: with fail_item_from 2, index 1 reaches item_by_index and
        // indices 2 and 3 return E_FAIL. An index of any other variant type passes whatever its
        // value.
        if (fail_item_from > 0 && Index.vt == VT_I4 && Index.lVal >= fail_item_from) return E_FAIL;
        return item_by_index(Index, pVal, item_failure::raise);
    }
    HRESULT Add(IAcquireSetting* s) noexcept override {
        RETURN_IF_FAILED(AppendItem(s));
        // The event fires only after AppendItem succeeds, so a refused add tells no one.
        events.FireOnAddSetting(s);
        return S_OK;
    }
    HRESULT Remove(IAcquireSetting* s) noexcept override {
        // The added reference keeps the setting alive through RemoveItem, which may drop the
        // collection's own reference, until the remove event has been fired with it.
        platform::com_ptr<IAcquireSetting> keep(s);
        RETURN_IF_FAILED(RemoveItem(s));
        events.FireOnRemoveSetting(s);
        return S_OK;
    }
    HRESULT Clear() noexcept override {
        (void)IVsDispatchCollectionImpl::Clear();
        // Firing FireOnClear after the base Clear is the only thing that sets this apart from
        // drop_silently.
        events.FireOnClear();
        return S_OK;
    }
    HRESULT Find(BSTR, IAcquireSetting** pVal) noexcept override {
        // Find always fails, and it nulls the out pointer whenever one is given.
        if (pVal) *pVal = nullptr;
        return E_FAIL;
    }
    HRESULT get_Name(BSTR* pVal) noexcept override {
        // The callback runs before any name is produced, so a test can act in the middle of a
        // caller reading the name.
        if (while_named) while_named();
        // With null_name set, a null string comes back with S_OK; a null pVal skips this branch
        // and goes to copy_string.
        if (null_name && pVal) {
            *pVal = nullptr;
            return S_OK;
        }
        return copy_string(name_, pVal);
    }
    HRESULT get_Category(BSTR* pVal) noexcept override { return copy_string(category_, pVal); }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
        // Error info is claimed for IAcquireProfile only; every other interface gets S_FALSE.
        return riid == IID_IAcquireProfile ? S_OK : S_FALSE;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override {
        // `events` is the single connection point, for IAcquireProfileEvents.
        return acquiremode::enum_connection_points({&events}, ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override {
        return acquiremode::find_connection_point({&events}, riid, ppCP);
    }

    VS_TEST_NO_DISPATCH
    VS_TEST_NOTIMPL(put_Name(BSTR))
    VS_TEST_NOTIMPL(put_Category(BSTR))
    HRESULT get_Project(IDispatch** pVal) noexcept override {
        // The profile belongs to no project: it reports a null object with S_OK.
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = nullptr;
        return S_OK;
    }
    VS_TEST_NOTIMPL(put_Project(IDispatch*))
    HRESULT Apply() noexcept override {
        ++applies;
        // applies counts every call, failed ones included. With failing_applies 2, the first two
        // calls return E_FAIL and the third returns S_OK.
        if (failing_applies > 0) {
            --failing_applies;
            return E_FAIL;
        }
        return S_OK;
    }
    VS_TEST_NOTIMPL(Retrieve())
    HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = modified;
        return S_OK;
    }
    VS_TEST_NOTIMPL(AddNew(BSTR, BSTR, IAcquireSetting**))
    VS_TEST_NOTIMPL(Clone(IAcquireProfile**))
    VS_TEST_NOTIMPL(CopyFrom(IAcquireProfile*))
    VS_TEST_NOTIMPL(get_Value(BSTR, VARIANT*))
    VS_TEST_NOTIMPL(put_Value(BSTR, VARIANT))
    VS_TEST_NOTIMPL(ResetToSaved())
    VS_TEST_NOTIMPL(Record(IMipRecorder*))
    HRESULT Rebind() noexcept override {
        // Rebind is only counted; it does nothing else.
        ++rebinds;
        return S_OK;
    }
    VS_TEST_NOTIMPL(get_IsDefaultProfile(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_IsDefaultProfile(VARIANT_BOOL))
    VS_TEST_NOTIMPL(get_IsApplied(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_IsApplied(VARIANT_BOOL))

    acquiremode::CProxyIAcquireProfileEvents events{this};

private:
    std::u16string name_, category_;
};

}  // namespace vstest
