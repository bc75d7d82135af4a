/*
 * Builds the component's type library in memory with platform::type_library_builder: the dual
 * interfaces, the event interfaces and dispinterfaces, the hidden enumerations of DISPIDs and the
 * coclasses. build_type_library assembles one library for any LIBID it is given. It imports the
 * host's recorder library when that is registered, and otherwise describes the recorder interface
 * itself. make_type_library serves the library's TYPELIB resource. ensure_type_information builds
 * and registers the description under two LIBIDs, once per process, and hands every later caller
 * the same outcome.
 */
#include "module/type_library.h"

#include <mutex>

#include "module/dual_declarations.h"
#include "platform/typelib_builder.h"

namespace acquiremode {
namespace {

using platform::func_spec;
using platform::param_spec;
using platform::type_spec;
using namespace platform::decl;

// Makes a pointer to a type known only by its name: pointer_to(u"IAcquireSetting") describes
// IAcquireSetting*.
type_spec pointer_to(const char16_t* type_name) { return type_spec::pointer_to(type_spec::named(type_name)); }

// The vtable event interfaces and the dispinterfaces: members return HRESULT.
func_spec event(DISPID id, const char16_t* name, std::vector<param_spec> params) {
    // Every event member is a method with the given DISPID that returns HRESULT; only the name and
    // parameters change from one event to the next.
    return func_spec::method(id, name, std::move(params), type_spec::of(VT_HRESULT));
}
// The category, profile and setting helpers return the [in] parameters that the active-profiles
// events share. Each call makes a fresh param_spec, so one event's list can be built without
// touching another's.
param_spec category() { return in(u"Category", type_spec::of(VT_BSTR)); }
param_spec profile() { return in(u"Profile", pointer_to(u"IAcquireProfile")); }
param_spec setting() { return in(u"Setting", pointer_to(u"IAcquireSetting")); }

// Adds the vtable event interfaces first, then the dispinterfaces that the coclasses name as their
// default source.
void add_events(platform::type_library_builder& b) {
    // The profile's event parameter carries no direction attribute.
    const param_spec p_setting{u"pSetting", 0, pointer_to(u"IAcquireSetting"), {}};
    // A hidden vtable interface derived from IUnknown, with DISPIDs 1 to 3. Its two setting events
    // take the parameter above, which carries no direction attribute, unlike the [in] helpers.
    b.add_interface(u"IAcquireProfileEvents", uuidof<IAcquireProfileEvents>())
        .base(type_spec::named(u"IUnknown"))
        .hidden()
        .help(u"_IAcquireProfileEvents Interface")
        .function(event(1, u"OnRemoveSetting", {p_setting}))
        .function(event(2, u"OnAddSetting", {p_setting}))
        .function(event(3, u"OnClear", {}));

    // A hidden vtable interface with every event from 1 to 7, including AfterProfileApply at 4.
    b.add_interface(u"IAcquireActiveProfilesEvents", uuidof<IAcquireActiveProfilesEvents>())
        .base(type_spec::named(u"IUnknown"))
        .hidden()
        .help(u"_IAcquireActiveProfilesEvents Interface")
        .function(event(1, u"OnProfileChange", {category(), profile()}))
        .function(event(2, u"OnProfileValueChange", {category(), profile(), setting()}))
        .function(event(3, u"BeforeProfileApply", {category(), profile()}))
        .function(event(4, u"AfterProfileApply", {category(), profile()}))
        .function(event(5, u"OnRemoveSetting", {category(), profile(), setting()}))
        .function(event(6, u"OnAddSetting", {category(), profile(), setting()}))
        .function(event(7, u"OnClearProfile", {category(), profile()}));

    // Sinks of this one still receive DISPID 4 after each applied profile, although the
    // library describes no member with it.
    b.add_dispinterface(u"_IAcquireActiveProfilesEvents", DIID__IAcquireActiveProfilesEvents)
        .help(u"_IAcquireActiveProfilesEvents Interface")
        .function(event(1, u"ProfileChange", {category(), profile()}))
        .function(event(2, u"ProfileValueChange", {category(), profile(), setting()}))
        .function(event(3, u"BeforeProfileApply", {category(), profile()}))
        .function(event(5, u"OnRemoveSetting", {category(), profile(), setting()}))
        .function(event(6, u"OnAddSetting", {category(), profile(), setting()}))
        .function(event(7, u"OnClearProfile", {category(), profile()}));

    // Declared with no members. It is still added so that the coclasses below can name it as their
    // default source.
    b.add_dispinterface(u"_IAcquireSettingEvents", DIID__IAcquireSettingEvents)
        .help(u"_IAcquireSettingEvents Interface");
    // No members, as above; named as the AcquireProfiles class's source.
    b.add_dispinterface(u"_IAcquireProfilesEvents", DIID__IAcquireProfilesEvents)
        .help(u"_IAcquireProfilesEvents Interface");
    // No members; named as the AcquireAllProfiles class's source.
    b.add_dispinterface(u"_IAcquireAllProfilesEvents", DIID__IAcquireAllProfilesEvents)
        .help(u"_IAcquireAllProfilesEvents Interface");
}

// Each enumeration is hidden and has no GUID of its own. Its constants take their values from the
// dual declarations, so the described values are the ones the code uses.
void add_enumerations(platform::type_library_builder& b) {
    // The setting's constants are added in the order listed; the name and value of each pair come
    // from the same declaration.
    auto& setting = b.add_enum(u"VsAcquireSettingID", GUID_NULL).hidden();
    for (auto [name, value] : std::initializer_list<std::pair<const char16_t*, LONG>>{
             {u"vsAcquireSettingValue", vsAcquireSettingValue},
             {u"vsAcquireSettingDisplayString", vsAcquireSettingDisplayString},
             {u"vsAcquireSettingObject", vsAcquireSettingObject},
             {u"vsAcquireSettingName", vsAcquireSettingName},
             {u"vsAcquireSettingPath", vsAcquireSettingPath},
             {u"vsAcquireSettingParent", vsAcquireSettingParent},
             {u"vsAcquireSettingApplication", vsAcquireSettingApplication},
             {u"vsAcquireSettingApply", vsAcquireSettingApply},
             {u"vsAcquireSettingRetrieve", vsAcquireSettingRetrieve},
             {u"vsAcquireSettingIsModified", vsAcquireSettingIsModified},
             {u"vsAcquireSettingClone", vsAcquireSettingClone},
             {u"vsAcquireSettingCopyFrom", vsAcquireSettingCopyFrom},
             {u"vsAcquireSettingIndex", vsAcquireSettingIndex},
             {u"vsAcquireSettingPropertyID", vsAcquireSettingPropertyID},
             {u"vsAcquireSettingClear", vsAcquireSettingClear},
             {u"vsAcquireSettingResetToSaved", vsAcquireSettingResetToSaved},
             {u"vsAcquireSettingCurrentValue", vsAcquireSettingCurrentValue},
             {u"vsAcquireSettingRecord", vsAcquireSettingRecord},
             {u"vsAcquireSettingRebind", vsAcquireSettingRebind},
             {u"vsAcquireSettingHidden", vsAcquireSettingHidden},
             {u"vsAcquireSettingEnable", vsAcquireSettingEnable},
         })
        setting.constant(name, value);

    // The profile's constants are added the same way as the setting's.
    auto& profile = b.add_enum(u"VsAcquireProfileID", GUID_NULL).hidden();
    for (auto [name, value] : std::initializer_list<std::pair<const char16_t*, LONG>>{
             {u"vsAcquireProfileItem", vsAcquireProfileItem},
             {u"vsAcquireProfileCount", vsAcquireProfileCount},
             {u"vsAcquireProfileAdd", vsAcquireProfileAdd},
             {u"vsAcquireProfileRemove", vsAcquireProfileRemove},
             {u"vsAcquireProfileFind", vsAcquireProfileFind},
             {u"vsAcquireProfileName", vsAcquireProfileName},
             {u"vsAcquireProfileCategory", vsAcquireProfileCategory},
             {u"vsAcquireProfileProject", vsAcquireProfileProject},
             {u"vsAcquireProfileApplication", vsAcquireProfileApplication},
             {u"vsAcquireProfileParent", vsAcquireProfileParent},
             {u"vsAcquireProfileApply", vsAcquireProfileApply},
             {u"vsAcquireProfileRetrieve", vsAcquireProfileRetrieve},
             {u"vsAcquireProfileIsModified", vsAcquireProfileIsModified},
             {u"vsAcquireProfileAddNew", vsAcquireProfileAddNew},
             {u"vsAcquireProfileClone", vsAcquireProfileClone},
             {u"vsAcquireProfileCopyFrom", vsAcquireProfileCopyFrom},
             {u"vsAcquireProfileClear", vsAcquireProfileClear},
             {u"vsAcquireProfileValue", vsAcquireProfileValue},
             {u"vsAcquireProfileResetToSaved", vsAcquireProfileResetToSaved},
             {u"vsAcquireProfileRecord", vsAcquireProfileRecord},
             {u"vsAcquireProfileRebind", vsAcquireProfileRebind},
             {u"vsAcquireProfileIsDefaultProfile", vsAcquireProfileIsDefaultProfile},
         })
        profile.constant(name, value);

    // The profiles collection's constants are added the same way.
    auto& profiles = b.add_enum(u"VsAcquireProfilesID", GUID_NULL).hidden();
    for (auto [name, value] : std::initializer_list<std::pair<const char16_t*, LONG>>{
             {u"vsAcquireProfilesItem", vsAcquireProfilesItem},
             {u"vsAcquireProfilesCount", vsAcquireProfilesCount},
             {u"vsAcquireProfilesAdd", vsAcquireProfilesAdd},
             {u"vsAcquireProfilesRemove", vsAcquireProfilesRemove},
             {u"vsAcquireProfilesFind", vsAcquireProfilesFind},
             {u"vsAcquireProfilesApply", vsAcquireProfilesApply},
             {u"vsAcquireProfilesRetrieve", vsAcquireProfilesRetrieve},
             {u"vsAcquireProfilesIsModified", vsAcquireProfilesIsModified},
             {u"vsAcquireProfilesName", vsAcquireProfilesName},
             {u"vsAcquireProfilesProject", vsAcquireProfilesProject},
             {u"vsAcquireProfilesClear", vsAcquireProfilesClear},
             {u"vsAcquireProfilesFindCategory", vsAcquireProfilesFindCategory},
             {u"vsAcquireProfilesRebind", vsAcquireProfilesRebind},
             {u"vsAcquireProfilesAutoApply", vsAcquireProfilesAutoApply},
             {u"vsAcquireProfilesEnableEvents", vsAcquireProfilesEnableEvents},
         })
        profiles.constant(name, value);

    // The indexed setting has only two constants, so they are chained directly instead of looped.
    b.add_enum(u"VsIndexedAcquireSettingID", GUID_NULL)
        .hidden()
        .constant(u"vsIndexedAcquireSettingItem", vsIndexedAcquireSettingItem)
        .constant(u"vsIndexedAcquireSettingCount", vsIndexedAcquireSettingCount);
}

// The host's recorder interface as the host contract declares it (acquiremode/host/host_contract.h),
// for a library built while the host's own library is not at hand: the recorder parameters
// keep their interface type whichever library the process meets first.
void add_recorder(platform::type_library_builder& b) {
    // The recorder's members return HRESULT, like the event members above.
    const type_spec hresult = type_spec::of(VT_HRESULT);
    // Makes a pointer to a basic type: pointer(VT_I4) is a LONG*.
    auto pointer = [](VARTYPE vt) { return type_spec::pointer_to(type_spec::of(vt)); };
    // A property getter whose only parameter is the retval pVal. For example, property(3, u"Text",
    // VT_BSTR) describes a getter of Text with DISPID 3 returning a BSTR through pVal.
    auto property = [&](DISPID id, const char16_t* name, VARTYPE vt) {
        func_spec f = func_spec::method(id, name, {retval(u"pVal", pointer(vt))}, hresult);
        f.invkind = INVOKE_PROPERTYGET;
        return f;
    };
    // A dual interface derived from IDispatch with DISPIDs 1 to 6. NewVariableNumber takes its
    // number in and out through a LONG*.
    b.add_interface(u"IMipRecorder", uuidof<IMipRecorder>())
        .base(type_spec::named(u"IDispatch"))
        .dual()
        .help(u"The host's macro recorder")
        .function(func_spec::method(1, u"Start", {}, hresult))
        .function(func_spec::method(2, u"Stop", {}, hresult))
        .function(property(3, u"Text", VT_BSTR))
        .function(property(4, u"State", VT_I4))
        .function(func_spec::method(5, u"NewVariableNumber", {inout(u"Number", pointer(VT_I4))}, hresult))
        .function(func_spec::method(6, u"Write", {in(u"Text", type_spec::of(VT_BSTR))}, hresult));
}

// by_default marks a class's default interface. default_source marks its default outgoing (event)
// interface, combining the default and source flags.
void add_classes(platform::type_library_builder& b) {
    constexpr INT by_default = IMPLTYPEFLAG_FDEFAULT;
    constexpr INT default_source = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    auto named = [](const char16_t* n) { return type_spec::named(n); };

    // Visible class: IAcquireSetting by default, _IAcquireSettingEvents as its event source.
    b.add_coclass(u"AcquireSetting", CLSID_AcquireSetting)
        .help(u"AcquireSetting Class")
        .implements(named(u"IAcquireSetting"), by_default)
        .implements(named(u"_IAcquireSettingEvents"), default_source);
    // Lists IAcquireProfile as default, then IAcquireProfile2 and IAcquireProfile1 with no flags.
    // It names no event source.
    b.add_coclass(u"AcquireProfile", CLSID_AcquireProfile)
        .help(u"AcquireProfile Class")
        .implements(named(u"IAcquireProfile"), by_default)
        .implements(named(u"IAcquireProfile2"))
        .implements(named(u"IAcquireProfile1"));
    // Visible class with the empty _IAcquireProfilesEvents as its source.
    b.add_coclass(u"AcquireProfiles", CLSID_AcquireProfiles)
        .help(u"AcquireProfiles Class")
        .implements(named(u"IAcquireProfiles"), by_default)
        .implements(named(u"_IAcquireProfilesEvents"), default_source);
    // Hidden class. Its source is the dispinterface without DISPID 4, while sinks still receive
    // that id.
    b.add_coclass(u"AcquireActiveProfiles", CLSID_AcquireActiveProfiles)
        .help(u"AcquireActiveProfiles Class")
        .hidden()
        .implements(named(u"IAcquireActiveProfiles"), by_default)
        .implements(named(u"_IAcquireActiveProfilesEvents"), default_source);
    // Hidden class with the empty _IAcquireAllProfilesEvents as its source.
    b.add_coclass(u"AcquireAllProfiles", CLSID_AcquireAllProfiles)
        .help(u"AcquireAllProfiles Class")
        .hidden()
        .implements(named(u"IAcquireAllProfiles"), by_default)
        .implements(named(u"_IAcquireAllProfilesEvents"), default_source);
    // Hidden class that shares _IAcquireSettingEvents with AcquireSetting.
    b.add_coclass(u"IndexedAcquireSetting", CLSID_IndexedAcquireSetting)
        .help(u"IndexedAcquireSetting Class")
        .hidden()
        .implements(named(u"IIndexedAcquireSetting"), by_default)
        .implements(named(u"_IAcquireSettingEvents"), default_source);
    // Described only: no class implements it and nothing hands it out.
    b.add_coclass(u"AcquireProfile2", CLSID_AcquireProfile2)
        .help(u"AcquireProfile2 Class")
        .hidden()
        .implements(named(u"IAcquireProfile2"), by_default);
}

}  // namespace

// The LIBID is a parameter so that the same description can be built under both of the LIBIDs that
// ensure_type_information registers.
HRESULT build_type_library(const GUID& libid, ITypeLib** out) noexcept {
    // A null output pointer fails before anything is built; otherwise the output is cleared so
    // that a failure leaves it null.
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    // Exceptions from the builder or from allocation become an HRESULT through CATCH_RETURN,
    // keeping the function noexcept.
    try {
        // The library is named VostraAcquireMode, with version 1.0, whatever LIBID it carries.
        platform::type_library_builder b(u"VostraAcquireMode", libid, 1, 0);
        // Sets the library's help string and locale id.
        b.help(u"Vostra Korrin Acquire Mode 1.0 Type Library").lcid(1033);
        // When the host's recorder library is registered at the contract's version, it is imported
        // so that references to IMipRecorder use its description. Otherwise add_recorder describes
        // the interface here under the same name.
        platform::com_ptr<ITypeLib> host;
        if (SUCCEEDED(LoadRegTypeLib(host_contract::LIBID_VsRecorder, host_contract::VsRecorder_major,
                                     host_contract::VsRecorder_minor, 0, host.put())))
            b.import(host.get());
        else add_recorder(b);

        // The ten dual interfaces are added in this order, each described by
        // platform::describe_dual from its declaration.
        b.add_dual(platform::describe_dual<IAcquireSetting1>());
        b.add_dual(platform::describe_dual<IAcquireSetting>());
        b.add_dual(platform::describe_dual<IIndexedAcquireSetting>());
        b.add_dual(platform::describe_dual<IAcquireProfile1>());
        b.add_dual(platform::describe_dual<IAcquireProfile2>());
        b.add_dual(platform::describe_dual<IAcquireProfile>());
        b.add_dual(platform::describe_dual<IAcquireProfiles>());
        b.add_dual(platform::describe_dual<IAcquireActiveProfiles1>());
        b.add_dual(platform::describe_dual<IAcquireActiveProfiles>());
        b.add_dual(platform::describe_dual<IAcquireAllProfiles>());
        // Events, then enumerations, then classes. The classes come last, after every interface
        // they name has been added.
        add_events(b);
        add_enumerations(b);
        add_classes(b);
        // build returns its own HRESULT, filling `out` only through the builder.
        return b.build(out);
    }
    CATCH_RETURN()
}

// Serves the TYPELIB resource, always built under LIBID_VostraAcquireMode.
HRESULT make_type_library(ITypeLib** out) { return build_type_library(LIBID_VostraAcquireMode, out); }

// Callers may arrive from any thread; call_once runs the work a single time and the others wait
// for it.
HRESULT ensure_type_information() noexcept {
    static std::once_flag once;
    // Stays E_UNEXPECTED until the work completes. If the lambda throws, call_once leaves the flag
    // unset, so a later call tries again.
    static HRESULT outcome = E_UNEXPECTED;
    try {
        std::call_once(once, [] {
            HRESULT hr = S_OK;
            // The second LIBID is built and registered only while hr is still a success. If the
            // first build fails, nothing more is done and that failure becomes the outcome.
            for (const GUID* libid : {&LIBID_VostraAcquireMode, &LIBID_VsAcquireModeTypeInfo}) {
                platform::com_ptr<ITypeLib> lib;
                if (SUCCEEDED(hr)) hr = build_type_library(*libid, lib.put());
                if (SUCCEEDED(hr)) hr = platform::register_loaded_type_library(lib.get());
            }
            outcome = hr;
        });
    } catch (...) {
        // An exception from call_once or the lambda is reported as E_UNEXPECTED rather than
        // escaping the noexcept function.
        return E_UNEXPECTED;
    }
    // Every call after the first successful run returns the stored result, whether success or
    // failure.
    return outcome;
}

}  // namespace acquiremode
