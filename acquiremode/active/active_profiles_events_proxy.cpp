#include "active/active_profiles_events_proxy.h"

#include "platform/out_params.h"

namespace acquiremode {
namespace {

void set_dispatch(VARIANT& v, IDispatch* p) noexcept {
    v.vt = VT_DISPATCH;
    v.pdispVal = p;
    if (p) p->AddRef();
}

// Fills the argument array afresh; false when the category copy cannot be made.
bool fill_arguments(VARIANT* argv, const active_profiles_event_args& args) noexcept {
    UINT i = 0;
    if (args.argument_count == 3) set_dispatch(argv[i++], args.setting.get());
    set_dispatch(argv[i++], args.profile.get());
    BSTR category = nullptr;
    if (FAILED(platform::out_bstr_copy(&category, args.category.get()))) return false;
    argv[i].vt = VT_BSTR;
    argv[i].bstrVal = category;
    return true;
}

}  // namespace

void CProxy_IAcquireActiveProfilesEvents::InvokeAll(DISPID dispid, const active_profiles_event_args& args) noexcept {
    if (slot_count() == 0) return;
    VARIANT argv[3];
    for (VARIANT& v : argv) VariantInit(&v);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS params{};

    for_each_sink([&](IDispatch* sink) {
        // Whatever the previous sink left in the arguments is dropped; each sink gets its own fill.
        for (UINT i = 0; i < args.argument_count; ++i) (void)VariantClear(&argv[i]);
        if (!fill_arguments(argv, args)) return;
        params = {argv, nullptr, args.argument_count, 0};
        (void)VariantClear(&result);
        (void)sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    });

    for (VARIANT& v : argv) (void)VariantClear(&v);
    (void)VariantClear(&result);
}

}  // namespace acquiremode
