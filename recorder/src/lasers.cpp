// The laser lines: a collection with Item (by position from 1 or by name) and Count.
#include <cmath>

#include "host_object.h"
#include "objects.h"
#include "values.h"

namespace vsrec {
namespace {

// CLaser shows one laser_state. It checks power and wavelength before store writes a value and
// reports it under the given DISPID. CLasers is a view over the shared lasers_collection piece,
// and its Item and Count read the instrument's list of lasers. new_lasers and new_laser wrap a
// piece in a fresh object through out_view.
class CLaser final : public host_object<CLaser, laser_state, IVsLaser> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Laser";
    using host_object::host_object;

    HRESULT get_Power(double* p) noexcept override { return out_value(p, read(state().power)); }
    HRESULT put_Power(double v) noexcept override {
        // The negated test also rejects NaN, because every comparison with NaN is false.
        if (!(v >= 0 && v <= 100)) return fail(E_INVALIDARG, u"Laser power must lie between 0 and 100 %");
        return store(state().power, v, dispid::laser_power);
    }
    HRESULT get_Enabled(VARIANT_BOOL* p) noexcept override {
        return out_value(p, to_variant_bool(read(state().enabled)));
    }
    HRESULT put_Enabled(VARIANT_BOOL v) noexcept override {
        // Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
        return store(state().enabled, v != 0, dispid::laser_enabled);
    }
    HRESULT get_Wavelength(LONG* p) noexcept override { return out_value(p, read(state().wavelength)); }
    HRESULT put_Wavelength(LONG v) noexcept override {
        // Both ends are allowed, so 300 and 1100 are accepted and 299 is not.
        if (v < 300 || v > 1100) return fail(E_INVALIDARG, u"Wavelength must lie between 300 and 1100 nm");
        return store(state().wavelength, v, dispid::laser_wavelength);
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, read(state().name)); }
};

class CLasers final : public host_object<CLasers, piece, IVsLasers> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Lasers";
    using host_object::host_object;

    HRESULT get_Item(VARIANT index, IVsLaser** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        // An index that names no laser gives a null pointer, and *p stays null.
        auto item = item_of(index, the_instrument().lasers);
        if (!item) return fail(DISP_E_BADINDEX, u"No such laser");
        return new_laser(std::move(item), p);
    }
    HRESULT get_Count(LONG* p) noexcept override { return out_value(p, count_of(the_instrument().lasers)); }
};

}  // namespace

HRESULT new_lasers(IVsLasers** out) noexcept { return out_view<CLasers>(out, the_instrument().lasers_collection); }
HRESULT new_laser(std::shared_ptr<laser_state> state, IVsLaser** out) noexcept {
    return out_view<CLaser>(out, std::move(state));
}

}  // namespace vsrec
