#pragma once
// Makers of the host's automation objects (each a fresh view over the instrument).
#include <memory>

#include "host_interfaces.h"
#include "instrument.h"

namespace vsrec {

HRESULT new_instrument_object(REFIID riid, void** out) noexcept;
HRESULT new_camera(IVsCamera** out) noexcept;
HRESULT new_detector(IVsDetector** out) noexcept;
HRESULT new_stage(IVsStage** out) noexcept;
HRESULT new_lasers(IVsLasers** out) noexcept;
HRESULT new_laser(std::shared_ptr<laser_state> state, IVsLaser** out) noexcept;
HRESULT new_shutters(IVsShutters** out) noexcept;
HRESULT new_shutter(std::shared_ptr<shutter_state> state, IVsShutter** out) noexcept;
HRESULT new_filter(IVsFilter** out) noexcept;
HRESULT new_parameters(IVsParameters** out) noexcept;
HRESULT new_parameter(std::shared_ptr<parameter_state> state, IMipParameter** out) noexcept;
HRESULT new_faults(IVsFaults** out) noexcept;
HRESULT new_acquisition(IVsAcquisition** out) noexcept;
HRESULT new_thermometer(IVsThermometer** out) noexcept;
HRESULT new_lamp(IVsLamp** out) noexcept;
HRESULT new_recorder(IMipRecorder** out) noexcept;
// The application object of the process (the one g_pApplication points at), new reference.
HRESULT get_application(IVsApplication** out) noexcept;

}  // namespace vsrec

namespace vsrec {
// Tells a parameter's sinks (both kinds) that its value changed.
void notify_changed(const parameter_state& p) noexcept;
// A parameter's fields, copied under state_mutex().
struct parameter_view {
    explicit parameter_view(const parameter_state& p);
    std::u16string name, unit;
    double value, minimum, maximum, default_value;
    LONG decimals;
    bool removed;
};
// What a parameter shows for a value: the number rounded to its decimals, then its unit ("12.5 V").
std::u16string display_text(const parameter_view& p, double value);
}  // namespace vsrec
