// Compiled once per case with -fsyntax-only: the well-formed uses must compile and each misuse
// must not (the build registers the misuses as tests expected to fail).
#include "platform/errors.h"

namespace {

HRESULT uses(const void* p, unsigned flags, HRESULT hr) {
#if defined(VS_CASE_well_formed)
    RETURN_IF_FAILED(hr);
    RETURN_HR_IF(E_INVALIDARG, (flags & 4u) != 0);
    RETURN_HR_IF(E_POINTER, p == nullptr);
    RETURN_HR_IF_NULL(E_POINTER, p);
    RETURN_HR(E_FAIL);
#elif defined(VS_CASE_swapped_arguments)
    RETURN_HR_IF(p == nullptr, E_POINTER);
#elif defined(VS_CASE_flag_mask_as_condition)
    RETURN_HR_IF(E_INVALIDARG, flags & 4u);
#elif defined(VS_CASE_pointer_as_condition)
    RETURN_HR_IF(E_INVALIDARG, p);
#elif defined(VS_CASE_bool_as_hresult)
    RETURN_IF_FAILED(p != nullptr);
#elif defined(VS_CASE_unsigned_as_hresult)
    RETURN_HR_IF_NULL(flags, p);
#else
#error "no case chosen"
#endif
    (void)p, (void)flags, (void)hr;
    return S_OK;
}

}  // namespace

int main() { return uses(nullptr, 0, S_OK) == S_OK ? 0 : 1; }
