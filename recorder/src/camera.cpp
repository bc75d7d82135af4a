// The camera: plain, enumeration, colour, string and boolean properties, two array
// properties (elements from 0 and from 1) that the host array interface describes, a
// serial number whose put is hidden, a region of interest held as an array value, and the
// detector below it.
#include <cmath>

#include "host_object.h"
#include "objects.h"
#include "values.h"

namespace vsrec {
namespace {

constexpr LONG k_gain_max = 1000;

class CCamera final : public host_object<CCamera, camera_state, IVsCamera, IMipArrayProperty> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Camera";
    using host_object::host_object;

    HRESULT get_Gain(LONG* p) noexcept override { return out_value(p, state().gain); }
    HRESULT put_Gain(LONG v) noexcept override {
        if (v < 0 || v > k_gain_max) return fail(E_INVALIDARG, u"Gain must lie between 0 and 1000");
        return store(state().gain, v, dispid::camera_gain);
    }
    HRESULT get_Exposure(double* p) noexcept override { return out_value(p, state().exposure); }
    HRESULT put_Exposure(double v) noexcept override {
        if (!(v > 0 && v <= 3600)) return fail(E_INVALIDARG, u"Exposure must lie above 0 and up to 3600 seconds");
        return store(state().exposure, v, dispid::camera_exposure);
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, state().name); }
    HRESULT put_Name(BSTR v) noexcept override {
        try {
            return store(state().name, std::u16string(platform::bstr_view(v)), dispid::camera_name);
        }
        CATCH_RETURN()
    }
    HRESULT get_Cooling(VARIANT_BOOL* p) noexcept override { return out_value(p, to_variant_bool(state().cooling)); }
    HRESULT put_Cooling(VARIANT_BOOL v) noexcept override { return store(state().cooling, v != 0, dispid::camera_cooling); }
    HRESULT get_Binning(VsBinning* p) noexcept override { return out_value(p, state().binning); }
    HRESULT put_Binning(VsBinning v) noexcept override {
        if (v != vsBinning1x1 && v != vsBinning2x2 && v != vsBinning4x4)
            return fail(E_INVALIDARG, u"Binning must be 1, 2 or 4");
        return store(state().binning, v, dispid::camera_binning);
    }
    HRESULT get_Color(OLE_COLOR* p) noexcept override { return out_value(p, state().color); }
    HRESULT put_Color(OLE_COLOR v) noexcept override { return store(state().color, v, dispid::camera_color); }

    HRESULT get_Gains(LONG i, LONG* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        RETURN_HR_IF(DISP_E_BADINDEX, i < 0 || i >= 4);
        *p = state().gains[static_cast<std::size_t>(i)];
        return S_OK;
    }
    HRESULT put_Gains(LONG i, LONG v) noexcept override {
        if (i < 0 || i >= 4) return fail(DISP_E_BADINDEX, u"Gains are numbered 0 to 3");
        if (v < 0 || v > k_gain_max) return fail(E_INVALIDARG, u"Gain must lie between 0 and 1000");
        return store(state().gains[static_cast<std::size_t>(i)], v, dispid::camera_gains);
    }
    HRESULT get_Offsets(LONG i, LONG* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        RETURN_HR_IF(DISP_E_BADINDEX, i < 1 || i > 4);
        *p = state().offsets[static_cast<std::size_t>(i - 1)];
        return S_OK;
    }
    HRESULT put_Offsets(LONG i, LONG v) noexcept override {
        if (i < 1 || i > 4) return fail(DISP_E_BADINDEX, u"Offsets are numbered 1 to 4");
        return store(state().offsets[static_cast<std::size_t>(i - 1)], v, dispid::camera_offsets);
    }
    HRESULT get_SerialNumber(BSTR* p) noexcept override { return out_bstr(p, state().serial_number); }
    HRESULT put_SerialNumber(BSTR v) noexcept override {
        try {
            return store(state().serial_number, std::u16string(platform::bstr_view(v)), dispid::camera_serial_number);
        }
        CATCH_RETURN()
    }
    HRESULT get_Detector(IVsDetector** p) noexcept override { return new_detector(p); }
    HRESULT get_Roi(VARIANT* p) noexcept override {
        try {
            return make_long_array({state().roi.begin(), state().roi.end()}, p);
        }
        CATCH_RETURN()
    }
    HRESULT put_Roi(VARIANT v) noexcept override {
        try {
            std::vector<LONG> values;
            if (FAILED(read_long_array(v, values)) || values.size() != 4)
                return fail(DISP_E_TYPEMISMATCH, u"Roi takes an array of four numbers: X, Y, Width, Height");
            if (values[2] <= 0 || values[3] <= 0) return fail(E_INVALIDARG, u"Roi width and height must be positive");
            std::array<LONG, 4> roi{values[0], values[1], values[2], values[3]};
            return store(state().roi, roi, dispid::camera_roi);
        }
        CATCH_RETURN()
    }

    // IMipArrayProperty
    HRESULT GetElementCount(DISPID id, LONG* count) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, count);
        *count = 0;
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

class CDetector final : public host_object<CDetector, detector_state, IVsDetector> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Detector";
    using host_object::host_object;

    HRESULT get_Gain(LONG i, double* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        if (i < 0 || i >= 4) return fail(DISP_E_BADINDEX, u"Detector gains are numbered 0 to 3");
        *p = state().gain[static_cast<std::size_t>(i)];
        return S_OK;
    }
    HRESULT put_Gain(LONG i, double v) noexcept override {
        if (i < 0 || i >= 4) return fail(DISP_E_BADINDEX, u"Detector gains are numbered 0 to 3");
        if (!(v >= 0 && v <= 100)) return fail(E_INVALIDARG, u"Detector gain must lie between 0 and 100");
        return store(state().gain[static_cast<std::size_t>(i)], v, dispid::detector_gain);
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, state().name); }
    HRESULT get_Count(LONG* p) noexcept override { return out_value(p, 4); }
};

}  // namespace

HRESULT new_camera(IVsCamera** out) noexcept { return out_view<CCamera>(out, the_instrument().camera); }
HRESULT new_detector(IVsDetector** out) noexcept { return out_view<CDetector>(out, the_instrument().detector); }

}  // namespace vsrec
