/*
 * Declares the component's COM interfaces for C++ callers as abstract structs. Each struct's pure
 * virtual members, in declaration order after those of its base, make up its vtable, and
 * PLATFORM_INTERFACE right after the definition binds the struct to its base and identifier. Three
 * layers build on one another: settings, profiles that hold and look up settings, and collections
 * that hold and look up profiles. Event interfaces follow, then the type library and class
 * identifiers, then the DISPID enumerations that dual_declarations.h assigns to the same members
 * for script callers.
 */
#pragma once
// The component's interfaces for C++ clients, in vtable order, with their identifiers.
// Script clients reach the same members through IDispatch and the component's type library.
#include "platform/com.h"

// The host's macro recorder (declared with the host contract).
struct IMipRecorder;

// Declared ahead because the setting and profile interfaces pass them before they are defined, for
// example IAcquireSetting1::Clone returning the derived IAcquireSetting; pointers to incomplete
// types are enough for pure virtual declarations.
struct IAcquireSetting;
struct IAcquireProfile;

// The base of the setting chain: each member's position is its vtable slot, so inserting, removing
// or reordering one moves every later slot, including all of IAcquireSetting's and
// IIndexedAcquireSetting's, and callers compiled against the old layout would reach the wrong
// member.
struct IAcquireSetting1 : IDispatch {
    virtual HRESULT get_Value(VARIANT* pVal) noexcept = 0;
    virtual HRESULT put_Value(VARIANT newVal) noexcept = 0;
    virtual HRESULT get_DisplayString(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_DisplayString(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Object(IDispatch** pVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Name(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Path(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Path(BSTR newVal) noexcept = 0;
    virtual HRESULT Apply() noexcept = 0;
    virtual HRESULT Retrieve() noexcept = 0;
    virtual HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT Clone(IAcquireSetting** pVal) noexcept = 0;
    virtual HRESULT CopyFrom(IAcquireSetting* newVal) noexcept = 0;
    virtual HRESULT get_Index(LONG* pVal) noexcept = 0;
    virtual HRESULT get_PropertyID(LONG* pVal) noexcept = 0;
    virtual HRESULT Clear() noexcept = 0;
    virtual HRESULT ResetToSaved() noexcept = 0;
    virtual HRESULT get_CurrentValue(VARIANT* pVal) noexcept = 0;
    virtual HRESULT Record(IMipRecorder* pRecorder) noexcept = 0;
    virtual HRESULT Rebind() noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireSetting1, IDispatch, "DAA3D3E9-56D1-471F-A2B6-01F15E5488ED");

// Adds Enable as a read-write property and Hidden as a read-only one, since there is no
// put_Hidden.
struct IAcquireSetting : IAcquireSetting1 {
    virtual HRESULT get_Enable(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_Enable(VARIANT_BOOL newVal) noexcept = 0;
    virtual HRESULT get_Hidden(VARIANT_BOOL* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireSetting, IAcquireSetting1, "2C80CC01-AF2A-49E3-9278-A21CB74D74AE");

// A setting that is also a collection of settings, with the _NewEnum, Item and Count triple that
// automation collections use; Item takes a VARIANT index and returns each element as a plain
// IAcquireSetting.
struct IIndexedAcquireSetting : IAcquireSetting {
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, IAcquireSetting** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IIndexedAcquireSetting, IAcquireSetting, "7F0DE264-F074-4676-B297-210741C09729");

// A profile: the same collection triple over settings, plus Add, Remove and Find, its own name,
// category and project, and Clone and CopyFrom in terms of the most derived IAcquireProfile.
struct IAcquireProfile1 : IDispatch {
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, IAcquireSetting** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT Add(IAcquireSetting* Setting) noexcept = 0;
    virtual HRESULT Remove(IAcquireSetting* Setting) noexcept = 0;
    virtual HRESULT Find(BSTR NameOrPath, IAcquireSetting** pVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Name(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Category(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Category(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Project(IDispatch** pVal) noexcept = 0;
    virtual HRESULT put_Project(IDispatch* newVal) noexcept = 0;
    virtual HRESULT Apply() noexcept = 0;
    virtual HRESULT Retrieve() noexcept = 0;
    virtual HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT AddNew(BSTR szName, BSTR szPath, IAcquireSetting** pVal) noexcept = 0;
    virtual HRESULT Clone(IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT CopyFrom(IAcquireProfile* newVal) noexcept = 0;
    virtual HRESULT Clear() noexcept = 0;
    // A property with a parameter: both accessors take a name in szName and share one DISPID.
    virtual HRESULT get_Value(BSTR szName, VARIANT* pVal) noexcept = 0;
    virtual HRESULT put_Value(BSTR szName, VARIANT newVal) noexcept = 0;
    virtual HRESULT ResetToSaved() noexcept = 0;
    virtual HRESULT Record(IMipRecorder* pRecorder) noexcept = 0;
    virtual HRESULT Rebind() noexcept = 0;
    virtual HRESULT get_IsDefaultProfile(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_IsDefaultProfile(VARIANT_BOOL newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireProfile1, IDispatch, "18A6C246-6D9A-4E1D-9319-D13439F39F77");

// Adds the read-write IsApplied pair, whose DISPID has no constant in the profile enumeration and
// is defined with the dual declarations instead.
struct IAcquireProfile2 : IAcquireProfile1 {
    virtual HRESULT get_IsApplied(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_IsApplied(VARIANT_BOOL newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireProfile2, IAcquireProfile1, "BF192D45-7D9A-4C76-804F-C1F30D100288");

// Adds no members, so its vtable is exactly IAcquireProfile2's under its own identifier; every
// method that takes or returns a profile uses this type.
struct IAcquireProfile : IAcquireProfile2 {};
PLATFORM_INTERFACE(IAcquireProfile, IAcquireProfile2, "CE9334E4-B9F4-4B26-B6EF-6F30AFAF9CF9");

// A collection of profiles: the collection triple, Add and Remove whose parameter named Settings
// takes a profile, and lookup by name with Find or by category with FindCategory.
struct IAcquireProfiles : IDispatch {
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT Add(IAcquireProfile* Settings) noexcept = 0;
    virtual HRESULT Remove(IAcquireProfile* Settings) noexcept = 0;
    virtual HRESULT Find(BSTR Name, IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT Apply() noexcept = 0;
    virtual HRESULT Retrieve() noexcept = 0;
    virtual HRESULT get_IsModified(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT get_Project(IDispatch** pVal) noexcept = 0;
    virtual HRESULT put_Project(IDispatch* newVal) noexcept = 0;
    virtual HRESULT Clear() noexcept = 0;
    virtual HRESULT FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT Rebind() noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireProfiles, IDispatch, "B70BF257-9634-4710-A1FA-8E97ED7B5E00");

// Derives from the plain collection, so every IAcquireProfiles slot keeps its position and
// AutoApply follows Rebind; IAcquireActiveProfiles then appends EnableEvents.
struct IAcquireActiveProfiles1 : IAcquireProfiles {
    virtual HRESULT get_AutoApply(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_AutoApply(VARIANT_BOOL newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireActiveProfiles1, IAcquireProfiles, "DD04484C-4D2E-4847-AB56-C2BF61F805AC");

struct IAcquireActiveProfiles : IAcquireActiveProfiles1 {
    virtual HRESULT get_EnableEvents(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_EnableEvents(VARIANT_BOOL newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireActiveProfiles, IAcquireActiveProfiles1, "ED203275-286E-435D-A46D-CF2FA35CB1C7");

// Shares its first six members, FindCategory and Rebind with IAcquireProfiles but is not derived
// from it and lacks Apply, Retrieve, IsModified, Name, Project and Clear. FindCategory and Rebind
// therefore sit at other vtable slots, and a pointer to one of the two collection interfaces
// cannot stand in for the other.
struct IAcquireAllProfiles : IDispatch {
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT Add(IAcquireProfile* Settings) noexcept = 0;
    virtual HRESULT Remove(IAcquireProfile* Settings) noexcept = 0;
    virtual HRESULT Find(BSTR Name, IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT FindCategory(BSTR Category, IAcquireProfile** pVal) noexcept = 0;
    virtual HRESULT Rebind() noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireAllProfiles, IDispatch, "E5BA6103-5B86-4BA8-A2CA-77310DA009BD");

// Vtable-only event interfaces.
struct IAcquireProfileEvents : IUnknown {
    // Derives from IUnknown, not IDispatch, so a sink of this interface is called only through its
    // vtable.
    virtual HRESULT OnRemoveSetting(IAcquireSetting* pSetting) noexcept = 0;
    virtual HRESULT OnAddSetting(IAcquireSetting* pSetting) noexcept = 0;
    virtual HRESULT OnClear() noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireProfileEvents, IUnknown, "9B362F21-CCA6-46CF-9153-FD89992C974D");

struct IAcquireActiveProfilesEvents : IUnknown {
    virtual HRESULT OnProfileChange(BSTR Category, IAcquireProfile* Profile) noexcept = 0;
    virtual HRESULT OnProfileValueChange(BSTR Category, IAcquireProfile* Profile,
                                         IAcquireSetting* Setting) noexcept = 0;
    virtual HRESULT BeforeProfileApply(BSTR Category, IAcquireProfile* Profile) noexcept = 0;
    virtual HRESULT AfterProfileApply(BSTR Category, IAcquireProfile* Profile) noexcept = 0;
    virtual HRESULT OnRemoveSetting(BSTR Category, IAcquireProfile* Profile, IAcquireSetting* Setting) noexcept = 0;
    virtual HRESULT OnAddSetting(BSTR Category, IAcquireProfile* Profile, IAcquireSetting* Setting) noexcept = 0;
    virtual HRESULT OnClearProfile(BSTR Category, IAcquireProfile* Profile) noexcept = 0;
};
PLATFORM_INTERFACE(IAcquireActiveProfilesEvents, IUnknown, "E25EBD3F-26C6-4D08-BA13-8C76023956A9");

// Dispatch-only event interfaces: sinks are IDispatch, called by DISPID.
inline constexpr IID DIID__IAcquireActiveProfilesEvents = platform::make_guid("AF2524FE-4FA4-4598-995B-DAE75D831F35");
// Only the active-profiles events exist in both forms; the setting, profiles and all-profiles
// events have just these dispatch identifiers and no vtable struct here.
inline constexpr IID DIID__IAcquireSettingEvents = platform::make_guid("79B9A8CA-7EFA-420B-84D8-E6936E08ED8C");
inline constexpr IID DIID__IAcquireProfilesEvents = platform::make_guid("AED595CF-65B1-4D36-96E8-C8815A065733");
inline constexpr IID DIID__IAcquireAllProfilesEvents = platform::make_guid("60BB45A8-69BA-43D2-B17A-605E8BE40990");

// The type library and the identifier under which the component finds its type information.
inline constexpr GUID LIBID_VostraAcquireMode = platform::make_guid("B43442F1-99B7-4E2D-B763-C213B8E9A882");
// Distinct from the library identifier above: VS_ACQUIREMODE_LIBRARY in dual_declarations.h looks
// up every dual interface's type information under this one, at version 1.0.
inline constexpr GUID LIBID_VsAcquireModeTypeInfo = platform::make_guid("E2F420E0-773A-47D8-B98A-7C9AB7A76633");
// The host's type library, which declares the recorder interface.
inline constexpr GUID LIBID_VsRecorder = platform::make_guid("65252C7D-8834-456F-949F-83B7AE8C2563");

// The class table matches a requested CLSID against these. The active-profiles and all-profiles
// rows use a singleton class object, while the setting, profile, profiles and indexed-setting rows
// make a new instance per request.
inline constexpr CLSID CLSID_AcquireSetting = platform::make_guid("8DBC2E38-9A5D-4E17-A6ED-EE89BD247699");
inline constexpr CLSID CLSID_AcquireProfile = platform::make_guid("C3E60DB7-46EF-4633-969D-BBCA6796AE1F");
inline constexpr CLSID CLSID_AcquireProfiles = platform::make_guid("1523A795-4984-4E5B-8570-001A9588F2B7");
inline constexpr CLSID CLSID_AcquireActiveProfiles = platform::make_guid("47207484-3D40-4587-AD9F-A6C20C34CE2C");
inline constexpr CLSID CLSID_AcquireAllProfiles = platform::make_guid("CC3BF850-4F89-4DDF-B2D5-F39DD83C57C1");
inline constexpr CLSID CLSID_IndexedAcquireSetting = platform::make_guid("187E8A7B-FBEF-4CC4-A4CC-6C8F460F9514");
inline constexpr CLSID CLSID_AcquireProfile2 = platform::make_guid("DDD93B58-789D-4DFB-8F7A-7DDAF021792C");

// DISPIDs, as the library's hidden enumerations name them.
enum VsAcquireSettingID : LONG {
    // These are the DISPIDs script callers bind to, so changing a value changes what an existing
    // caller invoking by number reaches. Value at 0, which is DISPID_VALUE, is the setting's
    // default member, as Item at 0 is for a profile and a profile collection.
    vsAcquireSettingValue = 0,
    vsAcquireSettingDisplayString = 1,
    vsAcquireSettingObject = 2,
    vsAcquireSettingName = 3,
    vsAcquireSettingPath = 4,
    vsAcquireSettingParent = 5,
    vsAcquireSettingApplication = 6,
    vsAcquireSettingApply = 7,
    vsAcquireSettingRetrieve = 8,
    vsAcquireSettingIsModified = 9,
    vsAcquireSettingClone = 10,
    vsAcquireSettingCopyFrom = 11,
    vsAcquireSettingIndex = 12,
    vsAcquireSettingPropertyID = 13,
    vsAcquireSettingClear = 14,
    vsAcquireSettingResetToSaved = 15,
    vsAcquireSettingCurrentValue = 16,
    vsAcquireSettingRecord = 17,
    vsAcquireSettingRebind = 18,
    vsAcquireSettingHidden = 19,
    vsAcquireSettingEnable = 20,
};

enum VsAcquireProfileID : LONG {
    vsAcquireProfileItem = 0,
    vsAcquireProfileCount = 1,
    vsAcquireProfileAdd = 2,
    vsAcquireProfileRemove = 3,
    vsAcquireProfileFind = 4,
    vsAcquireProfileName = 5,
    vsAcquireProfileCategory = 6,
    vsAcquireProfileProject = 7,
    vsAcquireProfileApplication = 8,
    vsAcquireProfileParent = 9,
    vsAcquireProfileApply = 10,
    vsAcquireProfileRetrieve = 11,
    vsAcquireProfileIsModified = 12,
    vsAcquireProfileAddNew = 13,
    vsAcquireProfileClone = 14,
    vsAcquireProfileCopyFrom = 15,
    vsAcquireProfileClear = 16,
    vsAcquireProfileValue = 17,
    vsAcquireProfileResetToSaved = 18,
    vsAcquireProfileRecord = 19,
    vsAcquireProfileRebind = 20,
    vsAcquireProfileIsDefaultProfile = 21,
};

// Used by IAcquireProfiles, both active-profiles interfaces (AutoApply 13, EnableEvents 14) and
// IAcquireAllProfiles, so a member keeps one DISPID on every collection interface that declares
// it.
enum VsAcquireProfilesID : LONG {
    vsAcquireProfilesItem = 0,
    vsAcquireProfilesCount = 1,
    vsAcquireProfilesAdd = 2,
    vsAcquireProfilesRemove = 3,
    vsAcquireProfilesFind = 4,
    vsAcquireProfilesApply = 5,
    vsAcquireProfilesRetrieve = 6,
    vsAcquireProfilesIsModified = 7,
    vsAcquireProfilesName = 8,
    vsAcquireProfilesProject = 9,
    vsAcquireProfilesClear = 10,
    vsAcquireProfilesFindCategory = 11,
    vsAcquireProfilesRebind = 12,
    vsAcquireProfilesAutoApply = 13,
    vsAcquireProfilesEnableEvents = 14,
};

enum VsIndexedAcquireSettingID : LONG {
    // IIndexedAcquireSetting inherits the setting members at 0 to 20, Value at 0 among them, so
    // its Item and Count take 118 and 119 instead of 0 and 1, keeping every DISPID on the
    // interface distinct.
    vsIndexedAcquireSettingItem = 118,
    vsIndexedAcquireSettingCount = 119,
};
