#pragma once
// The simulated host seen from C++: tests and tools play "the hardware" through it, read the
// whole instrument as text, and start the host in a program without the registry.
//
// Paths are written as in macro text: "Camera.Gain", "Lasers(2).Power", "Camera.Gains(0)",
// "Channel('Red')" or "Channel(\"Red\")", "Parameters('Voltage')" (its value).
// The hardware calls (hardware_*, reset_instrument, set_instrument_size) may come from any
// thread: sinks hear the change on the thread that made it. Apply changes that other
// processes wrote on the thread that uses the host's objects (they are apartment-threaded).
#include <cstddef>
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

// Changes a parameter's range, as a device that changed its limits: its IMipParameterEvents
// sinks hear DISPID 2; a value outside the new range is moved inside it (and heard as a change).
HRESULT hardware_set_parameter_range(std::u16string_view name, double minimum, double maximum);

// Back to the start-up values (recorder text, state and fault codes included; the size and
// the recorder's next variable number stay); connected sinks stay connected and hear each
// property that changed by its DISPID.
void reset_instrument();

// How many of the repeated parts the instrument has. The default is small; a process sets
// another with VS_INSTRUMENT_SIZE="lasers=1000,detector=64,parameters=500" (any of the three,
// before the instrument is first used) or with set_instrument_size, which resets the
// instrument to its start-up values at that size. Lasers past the third are "Laser N"
// (Power 0-100, Wavelength 300-1100); detector channels are Camera.Detector.Gain(0..n-1);
// parameters past the third are "P4", "P5", ... (0-1000, no unit). Lasers and parameters
// beyond a smaller size go away (a parameter's sinks hear DISPID 3).
inline constexpr std::size_t k_max_repeated = 100000;
struct instrument_size {
    std::size_t lasers = 3;
    std::size_t detector_channels = 4;
    std::size_t parameters = 3;
};
HRESULT set_instrument_size(const instrument_size& size);
instrument_size instrument_size_now();

// The state file. The instrument's values live in a property-bag file (platform/propbag.h:
// one property per value, named by its path) so that they outlive the process and every
// process that holds the instrument shares them: VS_INSTRUMENT names the file (an empty
// VS_INSTRUMENT keeps the state in the process only), else
// $XDG_STATE_HOME/vsacquiremode/instrument.xml, else ~/.local/state/vsacquiremode/instrument.xml
// (folders made as needed; a VS_INSTRUMENT folder must exist). It is read when the instrument
// is first used and written atomically, by a thread of the host, a few milliseconds after
// values change (and at exit); only the values this process changed are written over what
// the file holds, under a lock on "<file>.lock", so processes changing values at once lose
// nothing. Empty when the state lives in the process only.
std::string instrument_state_file();
// Writes what changed now, without waiting for the writer thread.
HRESULT flush_instrument_state();
// A descriptor that poll() reports readable when the state file may have changed (another
// process wrote it); -1 when there is no state file or it cannot be watched. Owned by the host.
int instrument_change_fd();
// Reads the state file and applies the values other processes changed, on the calling thread,
// through the objects: each change is heard by the sinks as a hardware change. A value this
// process changed and has not written yet is kept. S_OK when something changed, S_FALSE when
// nothing did.
HRESULT apply_pending_changes();
// Waits up to `timeout_ms` (negative: no limit) for another process's changes and applies
// them as apply_pending_changes does: S_OK once something changed, S_FALSE at the timeout.
HRESULT wait_for_instrument_changes(int timeout_ms);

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
