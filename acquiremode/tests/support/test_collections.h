/*
 * Implements the setting, profile and profile-list interfaces on the component's collection bases,
 * so collection, persistence and event code can be tested with simple objects. CTestSetting
 * answers only its fixed name and path. CTestProfile and CTestProfileList get their item storage
 * from the bases and add only Find, which raises error info tagged with the class's own class_id.
 * None of them implements the IDispatch members, so tests reach them only through their interface
 * pointers.
 */
#pragma once
// Small stand-ins built on the collection base and the connection points, for tests that
// run before the component's own classes exist: a setting with a name and a path, a
// persistable profile-shaped collection of settings, and a plain list of profiles.
#include <functional>
#include <string>

#include "acquiremode/interfaces.h"
#include "platform/com.h"
#include "profiles/collection.h"

namespace vstest {

// Takes a whole member signature as variadic arguments, so the commas inside a parameter list do
// not split it, and expands it to a noexcept override returning E_NOTIMPL.
#define VS_TEST_NOTIMPL(...)                                                                                           \
    HRESULT __VA_ARGS__ noexcept override { return E_NOTIMPL; }

// Members of IDispatch, trivially: these stand-ins are reached through their vtables.
#define VS_TEST_NO_DISPATCH                                                                                            \
    VS_TEST_NOTIMPL(GetTypeInfoCount(UINT*))                                                                           \
    VS_TEST_NOTIMPL(GetTypeInfo(UINT, LCID, ITypeInfo**))                                                              \
    VS_TEST_NOTIMPL(GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*))                                             \
    VS_TEST_NOTIMPL(Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*))

// Copies the full length with SysAllocStringLen, so embedded null characters survive and an empty
// string still yields an allocated empty BSTR.
inline HRESULT copy_string(const std::u16string& s, BSTR* out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    // A failed allocation is reported rather than handing the caller a null string with S_OK.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Test-only class identifiers: no ProgID is registered for them.
inline constexpr CLSID CLSID_TestProfile = platform::make_guid("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1");
// Each is the class_id of the matching class below, so an error raised by that class's Find
// carries this GUID.
inline constexpr CLSID CLSID_TestProfileList = platform::make_guid("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F2");

class CTestSetting final : public platform::implements<CTestSetting, IAcquireSetting> {
public:
    CTestSetting(std::u16string name, std::u16string path) : name_(std::move(name)), path_(std::move(path)) {}
    // Exposes the base's reference count so a test can check how many references the code under
    // test holds or has released.
    ULONG refs() const noexcept { return ref_count(); }
    const std::u16string& name() const noexcept { return name_; }
    std::function<void()> while_named;  // runs inside get_Name, as a client's own object may do anything there

    VS_TEST_NO_DISPATCH
    HRESULT get_Name(BSTR* pVal) noexcept override {
        // The hook runs before the name is copied, so whatever it changes happens while the caller
        // is still inside this get_Name.
        if (while_named) while_named();
        return copy_string(name_, pVal);
    }
    HRESULT get_Path(BSTR* pVal) noexcept override { return copy_string(path_, pVal); }
    // Only get_Name and get_Path do real work; any other member a test reaches returns E_NOTIMPL.
    VS_TEST_NOTIMPL(get_Value(VARIANT*))
    VS_TEST_NOTIMPL(put_Value(VARIANT))
    VS_TEST_NOTIMPL(get_DisplayString(BSTR*))
    VS_TEST_NOTIMPL(put_DisplayString(BSTR))
    VS_TEST_NOTIMPL(get_Object(IDispatch**))
    VS_TEST_NOTIMPL(put_Name(BSTR))
    VS_TEST_NOTIMPL(put_Path(BSTR))
    VS_TEST_NOTIMPL(Apply())
    VS_TEST_NOTIMPL(Retrieve())
    VS_TEST_NOTIMPL(get_IsModified(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(Clone(IAcquireSetting**))
    VS_TEST_NOTIMPL(CopyFrom(IAcquireSetting*))
    VS_TEST_NOTIMPL(get_Index(LONG*))
    VS_TEST_NOTIMPL(get_PropertyID(LONG*))
    VS_TEST_NOTIMPL(Clear())
    VS_TEST_NOTIMPL(ResetToSaved())
    VS_TEST_NOTIMPL(get_CurrentValue(VARIANT*))
    VS_TEST_NOTIMPL(Record(IMipRecorder*))
    VS_TEST_NOTIMPL(Rebind())
    VS_TEST_NOTIMPL(get_Enable(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_Enable(VARIANT_BOOL))
    VS_TEST_NOTIMPL(get_Hidden(VARIANT_BOOL*))

private:
    // Fixed at construction; put_Name and put_Path are not implemented.
    std::u16string name_, path_;
};

// Profile-shaped: the persistable base over IAcquireProfile with a Find by name, then path.
class CTestProfile final : public acquiremode::IVsDispatchPersistCollectionImpl<CTestProfile, IAcquireProfile,
                                                                                IAcquireSetting, ISupportErrorInfo> {
public:
    static constexpr CLSID class_id = CLSID_TestProfile;

    // With no name given, get_Name returns an allocated empty string.
    explicit CTestProfile(std::u16string name = u"") : name_(std::move(name)) {}
    ULONG refs() const noexcept { return ref_count(); }
    // Incremented before the null check, so calls rejected with E_POINTER are counted too.
    int find_calls = 0;

    // The base's operations, reachable by the tests.
    using IVsDispatchPersistCollectionImpl::count;
    using IVsDispatchPersistCollectionImpl::m_bChanged;

    HRESULT Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept override {
        ++find_calls;
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = nullptr;
        // Two full passes, names first, then paths: with items A (name "Gain", path "X") followed
        // by B (name "X"), Find("X") returns B even though A comes first.
        for (auto accessor : {&IAcquireSetting::get_Name, &IAcquireSetting::get_Path}) {
            for (const auto& item : items()) {
                // Empty slots in the collection are skipped rather than dereferenced.
                if (!item) continue;
                platform::unique_bstr text;
                // An item whose accessor fails, for example with E_NOTIMPL, is treated as a
                // non-match; the comparison ignores case.
                if (SUCCEEDED((item.get()->*accessor)(text.put())) &&
                    platform::equals_nocase(text.view(), platform::bstr_view(NameOrPath))) {
                    // copy_to hands the caller its own reference, and the first match in a pass
                    // ends the search.
                    item.copy_to(pVal);
                    return S_OK;
                }
            }
        }
        // No match in either pass: E_FAIL with error info tagged with this class.
        return acquiremode::raise_error(E_FAIL, acquiremode::msg_no_such_item, class_id);
    }

    // Error info is claimed only for IAcquireProfile; every other interface gets S_FALSE.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
        return riid == IID_IAcquireProfile ? S_OK : S_FALSE;
    }

    VS_TEST_NO_DISPATCH
    HRESULT get_Name(BSTR* pVal) noexcept override { return copy_string(name_, pVal); }
    VS_TEST_NOTIMPL(put_Name(BSTR))
    VS_TEST_NOTIMPL(get_Category(BSTR*))
    VS_TEST_NOTIMPL(put_Category(BSTR))
    VS_TEST_NOTIMPL(get_Project(IDispatch**))
    VS_TEST_NOTIMPL(put_Project(IDispatch*))
    VS_TEST_NOTIMPL(Apply())
    VS_TEST_NOTIMPL(Retrieve())
    VS_TEST_NOTIMPL(get_IsModified(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(AddNew(BSTR, BSTR, IAcquireSetting**))
    VS_TEST_NOTIMPL(Clone(IAcquireProfile**))
    VS_TEST_NOTIMPL(CopyFrom(IAcquireProfile*))
    VS_TEST_NOTIMPL(get_Value(BSTR, VARIANT*))
    VS_TEST_NOTIMPL(put_Value(BSTR, VARIANT))
    VS_TEST_NOTIMPL(ResetToSaved())
    VS_TEST_NOTIMPL(Record(IMipRecorder*))
    VS_TEST_NOTIMPL(Rebind())
    VS_TEST_NOTIMPL(get_IsDefaultProfile(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_IsDefaultProfile(VARIANT_BOOL))
    VS_TEST_NOTIMPL(get_IsApplied(VARIANT_BOOL*))
    VS_TEST_NOTIMPL(put_IsApplied(VARIANT_BOOL))

private:
    std::u16string name_;
};

// A plain (not persistable) list of profiles found by name. With `plain_item_codes` its
// Item reports failures by plain codes, as the active profiles do.
class CTestProfileList final : public acquiremode::IVsDispatchCollectionImpl<CTestProfileList, IAcquireAllProfiles,
                                                                             IAcquireProfile, ISupportErrorInfo> {
public:
    static constexpr CLSID class_id = CLSID_TestProfileList;
    // Selects the failure mode passed to the base's item_by_index; it is false by default, so
    // failures raise error info unless a test sets it.
    bool plain_item_codes = false;

    HRESULT get_Item(VARIANT Index, IAcquireProfile** pVal) noexcept override {
        return item_by_index(Index, pVal, plain_item_codes ? item_failure::plain : item_failure::raise);
    }

    // A single pass by name only; items that are empty or whose get_Name fails are skipped, and
    // the first case-insensitive match wins.
    HRESULT Find(BSTR Name, IAcquireProfile** pVal) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pVal);
        *pVal = nullptr;
        for (const auto& item : items()) {
            platform::unique_bstr name;
            if (item && SUCCEEDED(item->get_Name(name.put())) &&
                platform::equals_nocase(name.view(), platform::bstr_view(Name))) {
                item.copy_to(pVal);
                return S_OK;
            }
        }
        // Uses the lower-case wording of the no-such-item message, unlike CTestProfile::Find.
        return acquiremode::raise_error(E_FAIL, acquiremode::msg_no_such_item_lower, class_id);
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
        return riid == IID_IAcquireAllProfiles ? S_OK : S_FALSE;
    }

    // FindCategory and Rebind are not implemented, so tests of those paths get E_NOTIMPL.
    VS_TEST_NO_DISPATCH
    VS_TEST_NOTIMPL(FindCategory(BSTR, IAcquireProfile**))
    VS_TEST_NOTIMPL(Rebind())
};

}  // namespace vstest
