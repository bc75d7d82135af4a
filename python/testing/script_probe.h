#pragma once
// A test object for the scripting module: a dual interface with the shapes a late-bound caller
// meets (a collection with _NewEnum and a default Item, optional and by-reference parameters, an
// indexed property, arrays made on the object's side, rich errors) and a dispatch event
// interface named as the default source of its class in its type library.
#include "platform/com.h"

namespace vstest {

struct IScriptProbe : IDispatch {
    virtual HRESULT get__NewEnum(IUnknown** pVal) noexcept = 0;
    virtual HRESULT get_Item(VARIANT Index, VARIANT* pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
    virtual HRESULT Add(VARIANT Item) noexcept = 0;
    virtual HRESULT Echo(VARIANT Value, VARIANT* pResult) noexcept = 0;
    virtual HRESULT Sum(LONG A, LONG B, LONG C, LONG* pSum) noexcept = 0;
    virtual HRESULT Swap(VARIANT* A, VARIANT* B) noexcept = 0;
    virtual HRESULT Divide(LONG Dividend, LONG Divisor, LONG* Remainder, LONG* pQuotient) noexcept = 0;
    virtual HRESULT Element(VARIANT Array, LONG First, LONG Second, VARIANT* pVal) noexcept = 0;
    virtual HRESULT Grid(LONG Rows, LONG Columns, VARIANT* pVal) noexcept = 0;
    virtual HRESULT get_Value(BSTR Name, VARIANT* pVal) noexcept = 0;
    virtual HRESULT put_Value(BSTR Name, VARIANT newVal) noexcept = 0;
    virtual HRESULT Fire(BSTR Text, LONG Number) noexcept = 0;
    virtual HRESULT Fail(BSTR Message) noexcept = 0;
    // Blocks until Signal is called (from another thread) or the time runs out.
    virtual HRESULT WaitForSignal(LONG Milliseconds, VARIANT_BOOL* pSignalled) noexcept = 0;
    virtual HRESULT Signal() noexcept = 0;
    // A date of any day number, unchecked, as an object may hand one out.
    virtual HRESULT AnyDate(double Days, VARIANT* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IScriptProbe, IDispatch, "A56E9315-28FE-4878-9142-E91514195D69");

inline constexpr IID DIID__IScriptProbeEvents = platform::make_guid("651EEA94-0533-488B-A817-5A05C5816604");
inline constexpr CLSID CLSID_ScriptProbe = platform::make_guid("B32A3164-8BC4-438E-AABF-54B01828E16D");
inline constexpr GUID LIBID_ScriptProbe = platform::make_guid("ECAFB0D0-90FB-4978-83F0-D1FEAE562B94");
// The failure code Fail raises with its message.
inline constexpr HRESULT E_PROBE_FAILED = static_cast<HRESULT>(0x80040299u);

// Builds the probe's type library into the loaded-library table and serves the class in-process.
HRESULT register_script_probe(DWORD* cookie) noexcept;

}  // namespace vstest
