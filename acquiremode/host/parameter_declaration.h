#pragma once
// The contract's parameter interface as a host's type library carries it: the same members and
// DISPIDs in every host, under the library of the host that declares it. A host writes
//
//     PLATFORM_DUAL(IMipParameter) { host_contract::declare_parameter(d, LIBID_OfTheHost); }
#include "host/host_contract.h"
#include "platform/dual.h"

namespace acquiremode::host_contract {

enum : DISPID {
    DISPID_MipParameterValue = DISPID_VALUE,
    DISPID_MipParameterDisplayString = 1,
    DISPID_MipParameterName,
    DISPID_MipParameterUnit,
    DISPID_MipParameterMinimum,
    DISPID_MipParameterMaximum,
    DISPID_MipParameterDefault,
    DISPID_MipParameterDecimals,
    DISPID_MipParameterReadOnly,
    DISPID_MipParameterDescription,
    DISPID_MipParameterReset,
    DISPID_MipParameterValidate,
    DISPID_MipParameterFormatValue,
    // A host's own members of its parameter objects start here.
    DISPID_MipParameterFirstOfHost,
};

inline void declare_parameter(platform::dual_declaration<IMipParameter>& d, const GUID& library) {
    using namespace platform::decl;
    d.help(u"A host parameter").library(library, 1, 0);
    d.get(&IMipParameter::get_Value, DISPID_MipParameterValue, u"Value").defaultbind();
    d.put(&IMipParameter::put_Value, DISPID_MipParameterValue, u"Value");
    d.get(&IMipParameter::get_DisplayString, DISPID_MipParameterDisplayString, u"DisplayString");
    d.put(&IMipParameter::put_DisplayString, DISPID_MipParameterDisplayString, u"DisplayString");
    d.get(&IMipParameter::get_Name, DISPID_MipParameterName, u"Name");
    d.get(&IMipParameter::get_Unit, DISPID_MipParameterUnit, u"Unit");
    d.get(&IMipParameter::get_Minimum, DISPID_MipParameterMinimum, u"Minimum");
    d.get(&IMipParameter::get_Maximum, DISPID_MipParameterMaximum, u"Maximum");
    d.get(&IMipParameter::get_Default, DISPID_MipParameterDefault, u"Default");
    d.get(&IMipParameter::get_Decimals, DISPID_MipParameterDecimals, u"Decimals");
    d.get(&IMipParameter::get_ReadOnly, DISPID_MipParameterReadOnly, u"ReadOnly");
    d.get(&IMipParameter::get_Description, DISPID_MipParameterDescription, u"Description");
    d.method(&IMipParameter::Reset, DISPID_MipParameterReset, u"Reset");
    d.method(&IMipParameter::Validate, DISPID_MipParameterValidate, u"Validate", {in(u"Value")});
    d.method(&IMipParameter::FormatValue, DISPID_MipParameterFormatValue, u"FormatValue",
             {in(u"Value"), retval(u"Display")});
}

}  // namespace acquiremode::host_contract
