// The stage: four plain numbers.
#include <cmath>

#include "host_object.h"
#include "objects.h"

namespace vsrec {
namespace {

class CStage final : public host_object<CStage, stage_state, IVsStage> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Stage";
    using host_object::host_object;

    HRESULT get_Position(double* p) noexcept override { return out_value(p, read(state().position)); }
    HRESULT put_Position(double v) noexcept override { return move_to(state().position, v, dispid::stage_position); }
    HRESULT get_X(double* p) noexcept override { return out_value(p, read(state().x)); }
    HRESULT put_X(double v) noexcept override { return move_to(state().x, v, dispid::stage_x); }
    HRESULT get_Y(double* p) noexcept override { return out_value(p, read(state().y)); }
    HRESULT put_Y(double v) noexcept override { return move_to(state().y, v, dispid::stage_y); }
    HRESULT get_Z(double* p) noexcept override { return out_value(p, read(state().z)); }
    HRESULT put_Z(double v) noexcept override { return move_to(state().z, v, dispid::stage_z); }

private:
    HRESULT move_to(double& axis, double v, DISPID id) {
        if (!std::isfinite(v) || std::fabs(v) > 100000)
            return fail(E_INVALIDARG, u"Stage positions lie between -100000 and 100000");
        return store(axis, v, id);
    }
};

}  // namespace

HRESULT new_stage(IVsStage** out) noexcept { return out_view<CStage>(out, the_instrument().stage); }

}  // namespace vsrec
