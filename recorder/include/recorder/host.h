#pragma once
// The simulated host seen from C++: tests and tools play "the hardware" through it, read the
// whole instrument as text, and start the host in a program without the registry.
//
// Paths are written as in macro text: "Camera.Gain", "Lasers(2).Power", "Camera.Gains(0)",
// "Channel('Red')" or "Channel(\"Red\")", "Parameters('Voltage')" (its value).
// Call these on the thread that uses the host's objects (they are apartment-threaded).
#include <string>
#include <string_view>

#include "platform/com.h"

namespace vsrec {

// Changes an instrument value from outside any client, as a person turning a knob would:
// every object over that value reports the change to its IPropertyNotifySink sinks (and a
// parameter to its IMipParameterEvents sinks). `error`, when given, says why it failed.
HRESULT hardware_set(std::u16string_view path, const VARIANT& value, std::u16string* error = nullptr);
HRESULT hardware_set(std::u16string_view path, double value, std::u16string* error = nullptr);
HRESULT hardware_set(std::u16string_view path, std::u16string_view text, std::u16string* error = nullptr);
HRESULT hardware_get(std::u16string_view path, VARIANT* value, std::u16string* error = nullptr);

// Takes a parameter away, as when a device is unplugged: its IMipParameterEvents sinks hear
// DISPID 3 first; objects over it fail from then on. reset_instrument() brings it back.
HRESULT hardware_remove_parameter(std::u16string_view name);

// Back to the start-up values (recorder text and state included); connected sinks stay
// connected and hear DISPID_UNKNOWN.
void reset_instrument();

// The whole instrument as text, one "path = value" line per value.
std::u16string instrument_state_text();

// Runs macro text against the instrument (see the recorder's Replay); `error` names the
// line that stopped it.
HRESULT replay_macro(std::u16string_view text, std::u16string* error = nullptr);

// The recorder's text and state as clients see them.
std::u16string recorder_text();
LONG recorder_state();

// A new root object, as creating the root class gives one.
HRESULT create_root(IDispatch** out) noexcept;

// Serves the host's classes from this process (CoRegisterClassObject), for a program that
// runs the host without registering it; revoke with the cookie it gives.
HRESULT register_class_objects(DWORD* cookie) noexcept;
HRESULT revoke_class_objects(DWORD cookie) noexcept;

}  // namespace vsrec
