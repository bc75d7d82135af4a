// Properties that misbehave on purpose, so that the component's guarded calls can be tried
// against a real host: a read that throws, a read that faults, a property that fails with
// a code the test chooses, and one that takes a plain put but no put-by-reference.
#include <stdexcept>

#include "host_object.h"
#include "objects.h"

namespace vsrec {
namespace {

// The fault must reach the processor: the undefined-behaviour checks would stop it first.
__attribute__((noinline, no_sanitize("undefined"))) LONG read_through_null() {
    LONG* volatile p = nullptr;
    return *p;
}

class CFaults final : public host_object<CFaults, faults_state, IVsFaults> {
public:
    [[maybe_unused]] static constexpr const char16_t* source = u"VsRecorder.Faults";
    using host_object::host_object;

    // Interface members cannot let an exception out (they are noexcept), so the exception
    // raised inside the read ends at this member's own boundary, as a failure code.
    HRESULT get_Throws(LONG* p) noexcept override {
        try {
            RETURN_HR_IF_NULL(E_POINTER, p);
            throw std::runtime_error("simulated host exception");
        }
        CATCH_RETURN()
    }
    HRESULT get_Crashes(LONG* p) noexcept override { return out_value(p, read_through_null()); }
    HRESULT get_Fails(LONG*) noexcept override { return read(state().fail_code); }
    HRESULT put_Fails(LONG) noexcept override { return read(state().fail_code); }
    HRESULT get_FailCode(LONG* p) noexcept override { return out_value(p, read(state().fail_code)); }
    HRESULT put_FailCode(LONG v) noexcept override { return store(state().fail_code, v, dispid::faults_fail_code); }
    HRESULT get_PlainPutOnly(VARIANT* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        VariantInit(p);
        std::lock_guard lock(state_mutex());
        return VariantCopy(p, &state().plain_put_only);
    }
    HRESULT put_PlainPutOnly(VARIANT v) noexcept override {
        // The old value is released outside the lock: an object's last release may call anywhere.
        platform::unique_variant value, old;
        RETURN_IF_FAILED(VariantCopyInd(&value, &v));
        {
            std::lock_guard lock(state_mutex());
            std::swap(static_cast<VARIANT&>(old), static_cast<VARIANT&>(state().plain_put_only));
            std::swap(static_cast<VARIANT&>(value), static_cast<VARIANT&>(state().plain_put_only));
        }
        changed(dispid::faults_plain_put_only);
        return S_OK;
    }
};

}  // namespace

HRESULT new_faults(IVsFaults** out) noexcept { return out_view<CFaults>(out, the_instrument().faults); }

}  // namespace vsrec
