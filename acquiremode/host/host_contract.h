#pragma once
// The host contract: what the component calls on the acquisition application it runs in.
// The component owns these declarations; the simulated host (libVsRecorder.so) includes
// this header to implement the other side. The component never links against a host: it
// creates the root class by identifier and finds the application pointer by symbol name.
//
// Vtable slots below count IUnknown's three and, for dual interfaces, IDispatch's four
// slots first; the slots named in the comments are the ones the component calls.
#include "platform/com.h"

namespace acquiremode::host_contract {

// The host's type library (its object classes, the recorder and the parameter interface).
inline constexpr GUID LIBID_VsRecorder = platform::make_guid("65252C7D-8834-456F-949F-83B7AE8C2563");
inline constexpr WORD VsRecorder_major = 1;
inline constexpr WORD VsRecorder_minor = 0;

// The root class: every creation yields a fresh root automation object over the one
// instrument of the process; setting paths are resolved from it.
inline constexpr CLSID CLSID_VsHostRoot = platform::make_guid("50365DE1-1351-4490-A882-106999DC3067");

// The host library exports its application object under this name (C linkage, IDispatch*).
inline constexpr char k_application_symbol[] = "g_pApplication";
// The file of the host library, for a host that is loaded as a library rather than being
// the program: the symbol is then looked up in that library's own handle.
inline constexpr char k_host_library[] = "libVsRecorder.so";

// Statuses exchanged with the host: a value that cannot be read as the property's type,
// and a value outside the property's allowed values or range.
inline constexpr HRESULT E_VALUE_NOT_CONVERTIBLE = static_cast<HRESULT>(0xE0020003u);
inline constexpr HRESULT E_VALUE_NOT_IN_LIST = static_cast<HRESULT>(0xE0020008u);

}  // namespace acquiremode::host_contract

// Answered by host objects that own array-valued properties (elements read one at a time
// with an index; the whole property cannot be read plainly).
struct IMipArrayProperty : IUnknown {
    // Slot 3. Succeeds for a DISPID of an array property of this object; the value is the
    // number of elements. E_INVALIDARG for any other DISPID.
    virtual HRESULT GetElementCount(DISPID dispid, LONG* count) noexcept = 0;
    // Slot 4. The index of the first element (0 or 1).
    virtual HRESULT GetLowerBound(DISPID dispid, LONG* lbound) noexcept = 0;
};
PLATFORM_INTERFACE(IMipArrayProperty, IUnknown, "F4496B6F-431A-4C83-9A83-E631B0F6E86E");

// A host parameter: a numeric value with a name, a unit and a range, which checks and
// formats values itself. Dual; its default member is Value. Change events come through
// the object's connection point for IMipParameterEvents.
struct IMipParameter : IDispatch {
    virtual HRESULT get_Value(VARIANT* pVal) noexcept = 0;          // slot 7, DISPID 0
    virtual HRESULT put_Value(VARIANT newVal) noexcept = 0;         // slot 8
    virtual HRESULT get_DisplayString(BSTR* pVal) noexcept = 0;     // slot 9: value and unit, "12.5 V"
    virtual HRESULT put_DisplayString(BSTR newVal) noexcept = 0;    // slot 10: a number, optionally with the unit
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;              // slot 11
    virtual HRESULT get_Unit(BSTR* pVal) noexcept = 0;              // slot 12
    virtual HRESULT get_Minimum(double* pVal) noexcept = 0;         // slot 13
    virtual HRESULT get_Maximum(double* pVal) noexcept = 0;         // slot 14
    virtual HRESULT get_Default(double* pVal) noexcept = 0;         // slot 15
    virtual HRESULT get_Decimals(LONG* pVal) noexcept = 0;          // slot 16: digits shown after the point
    virtual HRESULT get_ReadOnly(VARIANT_BOOL* pVal) noexcept = 0;  // slot 17
    virtual HRESULT get_Description(BSTR* pVal) noexcept = 0;       // slot 18
    virtual HRESULT Reset() noexcept = 0;                           // slot 19: back to the default
    virtual HRESULT Validate(VARIANT value) noexcept = 0;           // slot 20: the status alone
    // Slot 21: checks `value` without storing it. E_VALUE_NOT_CONVERTIBLE when it cannot be
    // read as a number, E_VALUE_NOT_IN_LIST when it is outside the range; otherwise S_OK and
    // *display receives the text the parameter would show for it (a new BSTR; the caller
    // passes a null one).
    virtual HRESULT FormatValue(VARIANT value, BSTR* display) noexcept = 0;
};
PLATFORM_INTERFACE(IMipParameter, IDispatch, "D8DA140B-EC14-4576-81CE-EF2C9339168F");

// The dispatch event interface of host parameters (sinks are called through Invoke).
struct IMipParameterEvents : IDispatch {};
PLATFORM_INTERFACE(IMipParameterEvents, IDispatch, "FCD0177C-2038-49EA-A580-2B63FFAD6701");

namespace acquiremode::host_contract {
enum : DISPID {
    DISPID_MipParameterChanged = 1,        // the value (or its display) changed
    DISPID_MipParameterLimitsChanged = 2,  // the range changed
    DISPID_MipParameterClosing = 3,        // the parameter goes away: sinks must unadvise
};
}  // namespace acquiremode::host_contract

// The host's macro recorder. Dual.
struct IMipRecorder : IDispatch {
    virtual HRESULT Start() noexcept = 0;                // slot 7: recording on (state 1)
    virtual HRESULT Stop() noexcept = 0;                 // slot 8: recording off (state 0)
    virtual HRESULT get_Text(BSTR* pVal) noexcept = 0;   // slot 9: everything written so far
    virtual HRESULT get_State(LONG* pVal) noexcept = 0;  // slot 10: exactly 1 while recording
    // Slot 11: in, how many variable numbers are wanted (at least one); out, the first of
    // them, a number no earlier request of the process received.
    virtual HRESULT NewVariableNumber(LONG* number) noexcept = 0;
    virtual HRESULT Write(BSTR text) noexcept = 0;  // slot 12: appends text to the macro
};
PLATFORM_INTERFACE(IMipRecorder, IDispatch, "9CD45024-92D1-47AF-A2A8-7636DE31F819");

// The simulated host and the component's classes outside the namespace name the contract's
// constants as host_contract::...; the interfaces above are global, as every interface is.
namespace host_contract = acquiremode::host_contract;
