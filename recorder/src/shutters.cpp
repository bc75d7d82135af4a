// The shutters: a collection whose items come only from a method named get_Item.
#include "host_object.h"
#include "objects.h"
#include "values.h"

namespace vsrec {
namespace {

class CShutter final : public host_object<CShutter, shutter_state, IVsShutter> {
public:
    [[maybe_unused]] static constexpr const char16_t* source = u"VsRecorder.Shutter";
    using host_object::host_object;

    HRESULT get_Open(VARIANT_BOOL* p) noexcept override { return out_value(p, to_variant_bool(read(state().open))); }
    HRESULT put_Open(VARIANT_BOOL v) noexcept override { return store(state().open, v != 0, dispid::shutter_open); }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, read(state().name)); }
};

class CShutters final : public host_object<CShutters, piece, IVsShutters> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Shutters";
    using host_object::host_object;

    HRESULT GetItem(VARIANT index, IVsShutter** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        auto item = item_of(index, the_instrument().shutters);
        if (!item) return fail(DISP_E_BADINDEX, u"No such shutter");
        return new_shutter(std::move(item), p);
    }
    HRESULT get_Count(LONG* p) noexcept override { return out_value(p, count_of(the_instrument().shutters)); }
};

}  // namespace

HRESULT new_shutters(IVsShutters** out) noexcept {
    return out_view<CShutters>(out, the_instrument().shutters_collection);
}
HRESULT new_shutter(std::shared_ptr<shutter_state> state, IVsShutter** out) noexcept {
    return out_view<CShutter>(out, std::move(state));
}

}  // namespace vsrec
