// The camera: plain, enumeration, colour, string and boolean properties, two array
// properties (elements from 0 and from 1) that the host array interface describes, a
// serial number whose put is hidden, a region of interest held as an array value, and the
// detector below it.
#include <algorithm>
#include <cmath>

#include "host_object.h"
#include "objects.h"
#include "values.h"

namespace vsrec {
namespace {

// The upper bound shared by the single Gain and by each element of Gains.
constexpr LONG k_gain_max = 1000;

// A camera object over the instrument's camera_state; it also answers IMipArrayProperty, so a
// client can learn the bounds of the indexed Gains and Offsets properties.
class CCamera final : public host_object<CCamera, camera_state, IVsCamera, IMipArrayProperty> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Camera";
    using host_object::host_object;

    HRESULT get_Gain(LONG* p) noexcept override { return out_value(p, read(state().gain)); }
    HRESULT put_Gain(LONG v) noexcept override {
        // Both ends are allowed: 0 and 1000 are stored, while -1 and 1001 are refused with a
        // message.
        if (v < 0 || v > k_gain_max) return fail(E_INVALIDARG, u"Gain must lie between 0 and 1000");
        return store(state().gain, v, dispid::camera_gain);
    }
    HRESULT get_Exposure(double* p) noexcept override { return out_value(p, read(state().exposure)); }
    HRESULT put_Exposure(double v) noexcept override {
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // refused too; 0 is refused and 3600 is kept.
        if (!(v > 0 && v <= 3600)) return fail(E_INVALIDARG, u"Exposure must lie above 0 and up to 3600 seconds");
        return store(state().exposure, v, dispid::camera_exposure);
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, read(state().name)); }
    HRESULT put_Name(BSTR v) noexcept override {
        try {
            return store(state().name, std::u16string(platform::bstr_view(v)), dispid::camera_name);
        }
        CATCH_RETURN()
    }
    HRESULT get_Cooling(VARIANT_BOOL* p) noexcept override {
        return out_value(p, to_variant_bool(read(state().cooling)));
    }
    HRESULT put_Cooling(VARIANT_BOOL v) noexcept override {
        bool was = false;
        {
            // The old value is read and the new one stored under one lock, so the comparison below
            // sees exactly the value this put replaced.
            std::lock_guard lock(state_mutex());
            was = state().cooling;
            state().cooling = v != 0;
        }
        changed(dispid::camera_cooling);
        // Temperature is derived from Cooling, so its change is raised only when Cooling actually
        // flipped. Any non-zero VARIANT_BOOL counts as on, so putting -1 over 1 raises only the
        // Cooling notification.
        if (was != (v != 0)) changed(dispid::camera_temperature);
        return S_OK;
    }
    HRESULT get_Binning(VsBinning* p) noexcept override { return out_value(p, read(state().binning)); }
    HRESULT put_Binning(VsBinning v) noexcept override {
        // A cast value such as 3 falls between the three enumerators and is refused.
        if (v != vsBinning1x1 && v != vsBinning2x2 && v != vsBinning4x4)
            return fail(E_INVALIDARG, u"Binning must be 1, 2 or 4");
        return store(state().binning, v, dispid::camera_binning);
    }
    HRESULT get_Color(OLE_COLOR* p) noexcept override { return out_value(p, read(state().color)); }
    // Any colour value is stored; there is no range check.
    HRESULT put_Color(OLE_COLOR v) noexcept override { return store(state().color, v, dispid::camera_color); }

    HRESULT get_Gains(LONG i, LONG* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        // Elements are numbered 0 to 3; a bad index on the read gives DISP_E_BADINDEX without the
        // message that the put supplies.
        RETURN_HR_IF(DISP_E_BADINDEX, i < 0 || i >= 4);
        *p = read(state().gains[static_cast<std::size_t>(i)]);
        return S_OK;
    }
    HRESULT put_Gains(LONG i, LONG v) noexcept override {
        if (i < 0 || i >= 4) return fail(DISP_E_BADINDEX, u"Gains are numbered 0 to 3");
        if (v < 0 || v > k_gain_max) return fail(E_INVALIDARG, u"Gain must lie between 0 and 1000");
        // The notification names the whole Gains property, not the element that changed.
        return store(state().gains[static_cast<std::size_t>(i)], v, dispid::camera_gains);
    }
    HRESULT get_Offsets(LONG i, LONG* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        // Offsets are numbered 1 to 4 but stored from 0: index 1 reads offsets[0] and index 4
        // reads offsets[3].
        RETURN_HR_IF(DISP_E_BADINDEX, i < 1 || i > 4);
        *p = read(state().offsets[static_cast<std::size_t>(i - 1)]);
        return S_OK;
    }
    HRESULT put_Offsets(LONG i, LONG v) noexcept override {
        if (i < 1 || i > 4) return fail(DISP_E_BADINDEX, u"Offsets are numbered 1 to 4");
        return store(state().offsets[static_cast<std::size_t>(i - 1)], v, dispid::camera_offsets);
    }
    HRESULT get_SerialNumber(BSTR* p) noexcept override { return out_bstr(p, read(state().serial_number)); }
    // Stored like Name; its declaration is hidden only in the type information, so it still
    // answers a put.
    HRESULT put_SerialNumber(BSTR v) noexcept override {
        try {
            return store(state().serial_number, std::u16string(platform::bstr_view(v)), dispid::camera_serial_number);
        }
        CATCH_RETURN()
    }
    HRESULT get_Detector(IVsDetector** p) noexcept override { return new_detector(p); }
    HRESULT get_Roi(VARIANT* p) noexcept override {
        try {
            // The four stored values are copied out by one read and returned as a new array of
            // LONGs in X, Y, Width, Height order.
            const auto roi = read(state().roi);
            return make_long_array({roi.begin(), roi.end()}, p);
        }
        CATCH_RETURN()
    }
    HRESULT put_Roi(VARIANT v) noexcept override {
        try {
            std::vector<LONG> values;
            // A value that is not an array of LONGs, or one with other than four elements, is
            // refused as a type mismatch and the stored region stays as it was.
            if (FAILED(read_long_array(v, values)) || values.size() != 4)
                return fail(DISP_E_TYPEMISMATCH, u"Roi takes an array of four numbers: X, Y, Width, Height");
            // Only width and height must be positive; X and Y may be any LONG, negative values
            // included.
            if (values[2] <= 0 || values[3] <= 0) return fail(E_INVALIDARG, u"Roi width and height must be positive");
            std::array<LONG, 4> roi{values[0], values[1], values[2], values[3]};
            return store(state().roi, roi, dispid::camera_roi);
        }
        CATCH_RETURN()
    }

    HRESULT get_FrameRate(double* p) noexcept override { return out_value(p, read(state().frame_rate)); }
    HRESULT put_FrameRate(double v) noexcept override {
        // NaN must be caught here, because std::clamp would pass it through unchanged.
        if (std::isnan(v)) return fail(E_INVALIDARG, u"FrameRate takes a number");
        // Clamped to 1 to 100, then doubled, rounded and halved: 37.3 becomes 37.5, 37.2 becomes
        // 37, 0.2 becomes 1 and 250 becomes 100.
        return store(state().frame_rate, std::round(std::clamp(v, 1.0, 100.0) * 2) / 2, dispid::camera_frame_rate);
    }
    // Nothing is stored for it: the value follows cooling on each read, -20 when on and 20 when
    // off.
    HRESULT get_Temperature(double* p) noexcept override { return out_value(p, read(state().cooling) ? -20.0 : 20.0); }

    // IMipArrayProperty
    HRESULT GetElementCount(DISPID id, LONG* count) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, count);
        *count = 0;
        // The output is zeroed before the id is checked, so a refused id still leaves a defined
        // count of 0.
        RETURN_HR_IF(E_INVALIDARG, id != dispid::camera_gains && id != dispid::camera_offsets);
        *count = 4;
        return S_OK;
    }
    HRESULT GetLowerBound(DISPID id, LONG* lbound) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, lbound);
        *lbound = 0;
        RETURN_HR_IF(E_INVALIDARG, id != dispid::camera_gains && id != dispid::camera_offsets);
        *lbound = id == dispid::camera_gains ? 0 : 1;
        return S_OK;
    }
};

// A detector object over detector_state, whose gain vector sets the number of channels; indices
// run from 0 to its size minus one.
class CDetector final : public host_object<CDetector, detector_state, IVsDetector> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Detector";
    using host_object::host_object;

    HRESULT get_Gain(LONG i, double* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        // unique_lock rather than lock_guard, so the lock can be dropped before bad_channel, which
        // takes state_mutex() again through channels().
        std::unique_lock lock(state_mutex());
        if (i < 0 || static_cast<std::size_t>(i) >= state().gain.size()) {
            lock.unlock();
            return bad_channel();
        }
        *p = state().gain[static_cast<std::size_t>(i)];
        return S_OK;
    }
    HRESULT put_Gain(LONG i, double v) noexcept override {
        // A first check made before locking for the write refuses a bad index or gain early.
        if (i < 0 || static_cast<std::size_t>(i) >= channels()) return bad_channel();
        // NaN fails both comparisons and is refused; 0 and 100 are kept.
        if (!(v >= 0 && v <= 100)) return fail(E_INVALIDARG, u"Detector gain must lie between 0 and 100");
        {
            std::lock_guard lock(state_mutex());
            // Checked again under this lock because the channel count may change between the lock
            // in channels() and this one; i = -1 carries that failure out of the lock.
            if (i >= 0 && static_cast<std::size_t>(i) < state().gain.size())
                state().gain[static_cast<std::size_t>(i)] = v;
            else i = -1;
        }
        // Reported only after the lock is released, since bad_channel locks again itself.
        if (i < 0) return bad_channel();
        changed(dispid::detector_gain);
        return S_OK;
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, read(state().name)); }
    HRESULT get_Count(LONG* p) noexcept override { return out_value(p, channels()); }

private:
    std::size_t channels() const noexcept {
        std::lock_guard lock(state_mutex());
        return state().gain.size();
    }
    // Builds the message from the count at the moment of failure: with 3 channels it reads "0 to
    // 2", and with none it reads "0 to 0".
    HRESULT bad_channel() const noexcept {
        try {
            const std::size_t n = channels();
            return fail(DISP_E_BADINDEX,
                        u"Detector gains are numbered 0 to " + platform::utf8_to_utf16(std::to_string(n ? n - 1 : 0)));
        }
        CATCH_RETURN()
    }
};

}  // namespace

// Both hand out objects over the instrument's camera and detector pieces, so all such objects
// share that state.
HRESULT new_camera(IVsCamera** out) noexcept { return out_view<CCamera>(out, the_instrument().camera); }
HRESULT new_detector(IVsDetector** out) noexcept { return out_view<CDetector>(out, the_instrument().detector); }

}  // namespace vsrec
