#pragma once
// Macro recording: the host's recorder, found through the application object the host
// module exports, and the script text that gives a bound host property a setting's value
// again when the macro is replayed. Every statement is one line that starts with a tab and
// ends with a carriage return; a setting's lines go to the recorder in one write.
#include <vector>

#include "acquiremode/interfaces.h"
#include "host/dispatch_driver.h"
#include "host/host_contract.h"
#include "platform/com.h"

namespace acquiremode {

// Arrays with more dimensions than this record nothing.
inline constexpr UINT max_recorded_dimensions = 6;

// The host's recorder: the exported application object (found by symbol name in the
// process, never linked), its "Recorder" property, asked for the recorder interface.
// E_FAIL, without an error object, when any step gives nothing.
[[nodiscard]] HRESULT FindHostRecorder(IMipRecorder** recorder) noexcept;

// What recording reads of a bound setting.
struct recorded_setting {
    BSTR Name = nullptr;
    BSTR Path = nullptr;
    BSTR DisplayString = nullptr;
    const VARIANT* Value = nullptr;
    CMipDispatchDriver* object = nullptr;  // the bound host object
};

// The setting's macro text into `text` (empty when the value has no text form). An array
// value asks `recorder` for a variable number; its failure is returned and no text made.
[[nodiscard]] HRESULT SettingMacroText(const recorded_setting& setting, IMipRecorder* recorder,
                                       platform::unique_bstr& text) noexcept;

// Writes a bound, visible setting with `recorder`, or with the host's when null: E_FAIL when
// there is none; S_OK without a write when the value has no text form; else the write's result.
[[nodiscard]] HRESULT RecordSetting(const recorded_setting& setting, IMipRecorder* recorder) noexcept;

// A profile's recording: with `recorder` or the host's (E_FAIL when there is none), and only
// while the recorder's state is exactly 1, Record of every setting in order, their results
// ignored. S_OK. The list is read afresh at every step and each setting is held across its
// call, so a setting that changes the list while it records reads nothing outside it.
[[nodiscard]] HRESULT RecordSettings(const std::vector<platform::com_ptr<IAcquireSetting>>& settings,
                                     IMipRecorder* recorder) noexcept;

}  // namespace acquiremode
