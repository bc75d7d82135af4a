#pragma once
// The Tango host's automation interfaces (all dual) and the declarations their type
// information and IDispatch come from. Device objects are not declared here: their members
// are the device's attributes, known only once it answers (device_object.cpp).
#include "host/host_contract.h"
#include "host/parameter_declaration.h"
#include "platform/dual.h"
#include "platform/typeinfo.h"

namespace vstango {

// The Tango host's type library.
inline constexpr GUID LIBID_VsTangoHost = platform::make_guid("0C5E6B0A-7C39-4D33-9A51-3B8F1E2D4A61");
inline constexpr WORD VsTangoHost_major = 1;
inline constexpr WORD VsTangoHost_minor = 0;

namespace dispid {
enum : DISPID {
    root_devices = 1,
    root_change_handle = 2,
    root_apply_pending_changes = 3,
    root_name = 4,
    collection_item = 0,
    collection_count = 1,
    collection_new_enum = -4,
    // The parameter objects' own members, after the contract's.
    parameter_read_value = host_contract::DISPID_MipParameterFirstOfHost,
    parameter_device,
    // The member of every device object that gives its attributes as parameter objects.
    device_attributes = 0x40000000,
};
}  // namespace dispid

struct IVsTangoDevices : IDispatch {
    virtual HRESULT get_Item(VARIANT Index, IDispatch** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsTangoDevices, IDispatch, "5B0E2C71-6F1D-4C2B-8E0F-1A9D3C7B5E42");

// A host parameter over a Tango attribute: the contract's parameter interface, and the
// attribute's measured value beside what the property reads.
struct IVsTangoAttribute : IMipParameter {
    virtual HRESULT get_ReadValue(VARIANT* pVal) noexcept = 0;
    virtual HRESULT get_Device(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsTangoAttribute, IMipParameter, "7D3A9E15-2B6C-4F80-A1D4-9C5E8B2F6A13");

struct IVsTangoAttributes : IDispatch {
    virtual HRESULT get_Item(VARIANT Index, IVsTangoAttribute** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsTangoAttributes, IDispatch, "A4C81F26-9E3B-4D57-B0A2-6F1D8E4C3B79");

// The root: the devices, and the pair through which the thread that owns the objects takes
// the changes heard on other threads.
struct IVsTangoHost : IDispatch {
    virtual HRESULT get_Devices(VARIANT Index, IDispatch** pVal) noexcept = 0;
    virtual HRESULT get_ChangeHandle(LONG* pVal) noexcept = 0;
    virtual HRESULT ApplyPendingChanges(VARIANT_BOOL* changed) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsTangoHost, IDispatch, "3E8F5D27-C41A-4B96-8D03-E7A2B9C61F58");

PLATFORM_DUAL(IVsTangoDevices) {
    using namespace platform::decl;
    d.help(u"The Tango devices opened in this process").library(LIBID_VsTangoHost, 1, 0);
    d.get(&IVsTangoDevices::get_Item, dispid::collection_item, u"Item", {in(u"Index"), retval(u"pVal")}).defaultbind();
    d.get(&IVsTangoDevices::get_Count, dispid::collection_count, u"Count");
    d.get(&IVsTangoDevices::get__NewEnum, dispid::collection_new_enum, u"_NewEnum").restricted().hidden();
}

PLATFORM_DUAL(IVsTangoAttributes) {
    using namespace platform::decl;
    d.help(u"A device's attributes as parameters").library(LIBID_VsTangoHost, 1, 0);
    d.get(&IVsTangoAttributes::get_Item, dispid::collection_item, u"Item", {in(u"Index"), retval(u"pVal")})
        .defaultbind();
    d.get(&IVsTangoAttributes::get_Count, dispid::collection_count, u"Count");
    d.get(&IVsTangoAttributes::get__NewEnum, dispid::collection_new_enum, u"_NewEnum").restricted().hidden();
}

PLATFORM_DUAL(IVsTangoHost) {
    using namespace platform::decl;
    d.help(u"Tango devices as the host's objects").library(LIBID_VsTangoHost, 1, 0);
    d.get(&IVsTangoHost::get_Devices, dispid::root_devices, u"Devices", {opt(u"Index"), retval(u"pVal")});
    d.get(&IVsTangoHost::get_ChangeHandle, dispid::root_change_handle, u"ChangeHandle");
    d.method(&IVsTangoHost::ApplyPendingChanges, dispid::root_apply_pending_changes, u"ApplyPendingChanges",
             {retval(u"Changed")});
    d.get(&IVsTangoHost::get_Name, dispid::root_name, u"Name");
}

}  // namespace vstango

PLATFORM_DUAL(IMipParameter) { host_contract::declare_parameter(d, vstango::LIBID_VsTangoHost); }

namespace vstango {
PLATFORM_DUAL(IVsTangoAttribute) {
    d.help(u"A Tango attribute as a host parameter").library(LIBID_VsTangoHost, 1, 0);
    d.get(&IVsTangoAttribute::get_ReadValue, dispid::parameter_read_value, u"ReadValue");
    d.get(&IVsTangoAttribute::get_Device, dispid::parameter_device, u"Device");
}
}  // namespace vstango
