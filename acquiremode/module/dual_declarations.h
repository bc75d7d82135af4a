/*
 * One PLATFORM_DUAL block per interface of interfaces.h, base before derived. Each block names the
 * identifier its type information is found under, its help string and whether it is hidden, then
 * lists only the members its own interface adds, each with DISPID, name and parameters. A
 * property's getter and putter share one DISPID and name. DISPIDs come from the enumerations in
 * interfaces.h, from DISPID_NEWENUM for enumerators, and from the constant defined here for
 * IsApplied.
 */
#pragma once
// The component's dual interfaces as script clients see them: names, DISPIDs, parameter
// names, flags and help strings, member by member in vtable order. Each class implementing
// one of these lists platform::dual<I>, and the type library is built from the same
// declarations, so the two cannot drift apart.
#include "acquiremode/interfaces.h"
#include "host/host_contract.h"
#include "platform/dual.h"

// The type information of these interfaces is looked up under the identifier the component
// uses for its dispatch interfaces (the type library is registered under it as well).
#define VS_ACQUIREMODE_LIBRARY(d) (d).library(LIBID_VsAcquireModeTypeInfo, 1, 0)

PLATFORM_DUAL(IAcquireSetting1) {
    using namespace platform::decl;
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireSetting Interface").hidden();
    // The putter's single parameter, the assigned value, gets an empty name with in(u""); every
    // property put in this file declares its value that way.
    d.get(&IAcquireSetting1::get_Value, vsAcquireSettingValue, u"Value");
    d.put(&IAcquireSetting1::put_Value, vsAcquireSettingValue, u"Value", {in(u"")});
    d.get(&IAcquireSetting1::get_DisplayString, vsAcquireSettingDisplayString, u"DisplayString");
    d.put(&IAcquireSetting1::put_DisplayString, vsAcquireSettingDisplayString, u"DisplayString", {in(u"")});
    d.get(&IAcquireSetting1::get_Object, vsAcquireSettingObject, u"Object");
    d.get(&IAcquireSetting1::get_Name, vsAcquireSettingName, u"Name");
    d.put(&IAcquireSetting1::put_Name, vsAcquireSettingName, u"Name", {in(u"")});
    d.get(&IAcquireSetting1::get_Path, vsAcquireSettingPath, u"Path");
    d.put(&IAcquireSetting1::put_Path, vsAcquireSettingPath, u"Path", {in(u"")});
    // Apply is marked hidden on the setting, profile and profiles interfaces, while Retrieve stays
    // visible on each.
    d.method(&IAcquireSetting1::Apply, vsAcquireSettingApply, u"Apply").hidden();
    d.method(&IAcquireSetting1::Retrieve, vsAcquireSettingRetrieve, u"Retrieve");
    d.get(&IAcquireSetting1::get_IsModified, vsAcquireSettingIsModified, u"IsModified");
    d.method(&IAcquireSetting1::Clone, vsAcquireSettingClone, u"Clone");
    d.method(&IAcquireSetting1::CopyFrom, vsAcquireSettingCopyFrom, u"CopyFrom", {in(u"newVal")});
    d.get(&IAcquireSetting1::get_Index, vsAcquireSettingIndex, u"Index");
    d.get(&IAcquireSetting1::get_PropertyID, vsAcquireSettingPropertyID, u"PropertyID");
    d.method(&IAcquireSetting1::Clear, vsAcquireSettingClear, u"Clear");
    d.method(&IAcquireSetting1::ResetToSaved, vsAcquireSettingResetToSaved, u"ResetToSaved");
    d.get(&IAcquireSetting1::get_CurrentValue, vsAcquireSettingCurrentValue, u"CurrentValue");
    d.method(&IAcquireSetting1::Record, vsAcquireSettingRecord, u"Record", {in(u"pRecorder")});
    d.method(&IAcquireSetting1::Rebind, vsAcquireSettingRebind, u"Rebind");
}

// Unlike IAcquireSetting1's block this one is not marked hidden, and it lists only Enable and
// Hidden, the two members IAcquireSetting adds.
PLATFORM_DUAL(IAcquireSetting) {
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireSetting Interface");
    // Enable carries DISPID 20 and Hidden 19 although Hidden follows Enable in the vtable.
    d.get(&IAcquireSetting::get_Enable, vsAcquireSettingEnable, u"Enable");
    // This block has no using-directive for platform::decl, so in is qualified in full.
    d.put(&IAcquireSetting::put_Enable, vsAcquireSettingEnable, u"Enable", {platform::decl::in(u"")});
    d.get(&IAcquireSetting::get_Hidden, vsAcquireSettingHidden, u"Hidden");
}

PLATFORM_DUAL(IIndexedAcquireSetting) {
    using namespace platform::decl;
    VS_ACQUIREMODE_LIBRARY(d).help(u"IIndexedAcquireSetting Interface").hidden();
    // DISPID_NEWENUM is the automation DISPID through which callers obtain the enumerator, for
    // example for a script's For Each loop.
    d.get(&IIndexedAcquireSetting::get__NewEnum, DISPID_NEWENUM, u"_NewEnum");
    // Item and Count use 118 and 119 from VsIndexedAcquireSettingID because the inherited Value
    // already holds DISPID 0.
    d.get(&IIndexedAcquireSetting::get_Item, vsIndexedAcquireSettingItem, u"Item", {in(u"Index")});
    d.get(&IIndexedAcquireSetting::get_Count, vsIndexedAcquireSettingCount, u"Count");
}

PLATFORM_DUAL(IAcquireProfile1) {
    using namespace platform::decl;
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireProfile1 Interface").hidden();
    // Add and Remove name their parameter without a direction attribute.
    const platform::param_spec setting{u"Setting", 0, {}, {}};
    d.get(&IAcquireProfile1::get__NewEnum, DISPID_NEWENUM, u"_NewEnum");
    d.get(&IAcquireProfile1::get_Item, vsAcquireProfileItem, u"Item", {in(u"Index")});
    d.get(&IAcquireProfile1::get_Count, vsAcquireProfileCount, u"Count");
    d.method(&IAcquireProfile1::Add, vsAcquireProfileAdd, u"Add", {setting});
    d.method(&IAcquireProfile1::Remove, vsAcquireProfileRemove, u"Remove", {setting});
    // The found setting is declared as retval, so a script receives it as the call's value rather
    // than through an argument.
    d.method(&IAcquireProfile1::Find, vsAcquireProfileFind, u"Find", {in(u"NameOrPath"), retval(u"")});
    d.get(&IAcquireProfile1::get_Name, vsAcquireProfileName, u"Name");
    d.put(&IAcquireProfile1::put_Name, vsAcquireProfileName, u"Name", {in(u"")});
    d.get(&IAcquireProfile1::get_Category, vsAcquireProfileCategory, u"Category");
    d.put(&IAcquireProfile1::put_Category, vsAcquireProfileCategory, u"Category", {in(u"")});
    d.get(&IAcquireProfile1::get_Project, vsAcquireProfileProject, u"Project");
    d.put(&IAcquireProfile1::put_Project, vsAcquireProfileProject, u"Project", {in(u"")}).hidden();
    d.method(&IAcquireProfile1::Apply, vsAcquireProfileApply, u"Apply").hidden();
    d.method(&IAcquireProfile1::Retrieve, vsAcquireProfileRetrieve, u"Retrieve");
    d.get(&IAcquireProfile1::get_IsModified, vsAcquireProfileIsModified, u"IsModified");
    // szPath is optional with an empty string as default, so a script may call AddNew with the
    // name alone; the new setting comes back as the call's value through pVal.
    d.method(&IAcquireProfile1::AddNew, vsAcquireProfileAddNew, u"AddNew",
             {in(u"szName"), opt(u"szPath", std::u16string()), retval(u"pVal")});
    d.method(&IAcquireProfile1::Clone, vsAcquireProfileClone, u"Clone");
    d.method(&IAcquireProfile1::CopyFrom, vsAcquireProfileCopyFrom, u"CopyFrom", {in(u"newVal")});
    d.method(&IAcquireProfile1::Clear, vsAcquireProfileClear, u"Clear");
    // Value takes a name as a parameter. The getter lists szName alone, the putter lists szName
    // followed by the unnamed new value, and both use DISPID 17.
    d.get(&IAcquireProfile1::get_Value, vsAcquireProfileValue, u"Value", {in(u"szName")});
    d.put(&IAcquireProfile1::put_Value, vsAcquireProfileValue, u"Value", {in(u"szName"), in(u"")});
    d.method(&IAcquireProfile1::ResetToSaved, vsAcquireProfileResetToSaved, u"ResetToSaved");
    d.method(&IAcquireProfile1::Record, vsAcquireProfileRecord, u"Record", {in(u"pRecorder")});
    d.method(&IAcquireProfile1::Rebind, vsAcquireProfileRebind, u"Rebind");
    d.get(&IAcquireProfile1::get_IsDefaultProfile, vsAcquireProfileIsDefaultProfile, u"IsDefaultProfile");
    d.put(&IAcquireProfile1::put_IsDefaultProfile, vsAcquireProfileIsDefaultProfile, u"IsDefaultProfile", {in(u"")});
}

// IsApplied has no constant in the profile's DISPID enumeration.
inline constexpr DISPID vsAcquireProfileIsApplied = 100;

// IsApplied's getter and putter are each hidden as well as the interface, and both use the
// constant defined just above.
PLATFORM_DUAL(IAcquireProfile2) {
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireProfile2 Interface").hidden();
    d.get(&IAcquireProfile2::get_IsApplied, vsAcquireProfileIsApplied, u"IsApplied").hidden();
    d.put(&IAcquireProfile2::put_IsApplied, vsAcquireProfileIsApplied, u"IsApplied", {platform::decl::in(u"")})
        .hidden();
}

// IAcquireProfile adds no members, so its block only names the library and help string; it is the
// one profile interface not marked hidden.
PLATFORM_DUAL(IAcquireProfile) { VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireProfile Interface"); }

PLATFORM_DUAL(IAcquireProfiles) {
    using namespace platform::decl;
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireProfiles Interface");
    d.get(&IAcquireProfiles::get__NewEnum, DISPID_NEWENUM, u"_NewEnum");
    d.get(&IAcquireProfiles::get_Item, vsAcquireProfilesItem, u"Item", {in(u"Index")});
    d.get(&IAcquireProfiles::get_Count, vsAcquireProfilesCount, u"Count");
    // Here Add and Remove declare Settings with the in direction, unlike the profile's Add and
    // Remove.
    d.method(&IAcquireProfiles::Add, vsAcquireProfilesAdd, u"Add", {in(u"Settings")});
    d.method(&IAcquireProfiles::Remove, vsAcquireProfilesRemove, u"Remove", {in(u"Settings")});
    d.method(&IAcquireProfiles::Find, vsAcquireProfilesFind, u"Find", {in(u"Name")});
    d.method(&IAcquireProfiles::Apply, vsAcquireProfilesApply, u"Apply").hidden();
    d.method(&IAcquireProfiles::Retrieve, vsAcquireProfilesRetrieve, u"Retrieve");
    d.get(&IAcquireProfiles::get_IsModified, vsAcquireProfilesIsModified, u"IsModified");
    d.get(&IAcquireProfiles::get_Name, vsAcquireProfilesName, u"Name");
    d.get(&IAcquireProfiles::get_Project, vsAcquireProfilesProject, u"Project");
    d.put(&IAcquireProfiles::put_Project, vsAcquireProfilesProject, u"Project", {in(u"")}).hidden();
    d.method(&IAcquireProfiles::Clear, vsAcquireProfilesClear, u"Clear");
    d.method(&IAcquireProfiles::FindCategory, vsAcquireProfilesFindCategory, u"FindCategory", {in(u"Category")});
    d.method(&IAcquireProfiles::Rebind, vsAcquireProfilesRebind, u"Rebind");
}

// AutoApply's putter is hidden while its getter stays visible, and EnableEvents below follows the
// same pattern. Their DISPIDs, 13 and 14, continue the profiles enumeration after Rebind at 12.
PLATFORM_DUAL(IAcquireActiveProfiles1) {
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireActiveProfiles Interface").hidden();
    d.get(&IAcquireActiveProfiles1::get_AutoApply, vsAcquireProfilesAutoApply, u"AutoApply");
    d.put(&IAcquireActiveProfiles1::put_AutoApply, vsAcquireProfilesAutoApply, u"AutoApply", {platform::decl::in(u"")})
        .hidden();
}

PLATFORM_DUAL(IAcquireActiveProfiles) {
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireActiveProfiles Interface").hidden();
    d.get(&IAcquireActiveProfiles::get_EnableEvents, vsAcquireProfilesEnableEvents, u"EnableEvents");
    d.put(&IAcquireActiveProfiles::put_EnableEvents, vsAcquireProfilesEnableEvents, u"EnableEvents",
          {platform::decl::in(u"")})
        .hidden();
}

// Reuses the VsAcquireProfilesID values, so each member has the DISPID of the same-named member of
// IAcquireProfiles even though FindCategory and Rebind sit at other vtable slots. A script calling
// by DISPID therefore reaches the same member on either collection.
PLATFORM_DUAL(IAcquireAllProfiles) {
    using namespace platform::decl;
    VS_ACQUIREMODE_LIBRARY(d).help(u"IAcquireAllProfiles Interface").hidden();
    d.get(&IAcquireAllProfiles::get__NewEnum, DISPID_NEWENUM, u"_NewEnum");
    d.get(&IAcquireAllProfiles::get_Item, vsAcquireProfilesItem, u"Item", {in(u"Index")});
    d.get(&IAcquireAllProfiles::get_Count, vsAcquireProfilesCount, u"Count");
    d.method(&IAcquireAllProfiles::Add, vsAcquireProfilesAdd, u"Add", {in(u"Settings")});
    d.method(&IAcquireAllProfiles::Remove, vsAcquireProfilesRemove, u"Remove", {in(u"Settings")});
    d.method(&IAcquireAllProfiles::Find, vsAcquireProfilesFind, u"Find", {in(u"Name")});
    d.method(&IAcquireAllProfiles::FindCategory, vsAcquireProfilesFindCategory, u"FindCategory", {in(u"Category")});
    d.method(&IAcquireAllProfiles::Rebind, vsAcquireProfilesRebind, u"Rebind");
}
