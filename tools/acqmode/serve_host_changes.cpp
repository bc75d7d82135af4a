/*
 * Creates the host root object by its class identifier and asks it, late-bound, for ChangeHandle
 * converted to an integer descriptor. Only when that works does apply call ApplyPendingChanges and
 * read its answer as a boolean.
 */
#include "serve_host_changes.h"

#include "host/host_contract.h"
#include "platform/activation.h"
#include "platform/late_bound.h"

namespace acqmode {

host_changes::host_changes() {
    if (FAILED(CoCreateInstance(host_contract::CLSID_VsHostRoot, nullptr, CLSCTX_ALL, IID_IDispatch, root_.put_void())) || !root_)
        return;
    platform::unique_variant handle;
    if (SUCCEEDED(platform::invoke_late_bound(root_.get(), u"ChangeHandle", DISPATCH_PROPERTYGET, nullptr, 0, nullptr, &handle)) &&
        SUCCEEDED(VariantChangeType(&handle, &handle, 0, VT_I4))) {
        late_bound_ = true;
        fd_ = handle.lVal;
    }
}

host_changes::outcome host_changes::apply() {
    // Without a change handle there is nothing to deliver, so apply reports unchanged rather than
    // failed.
    if (!late_bound_) return outcome::unchanged;
    platform::unique_variant changed;
    if (FAILED(platform::invoke_late_bound(root_.get(), u"ApplyPendingChanges", DISPATCH_METHOD, nullptr, 0, nullptr, &changed)) ||
        FAILED(VariantChangeType(&changed, &changed, 0, VT_BOOL)))
        return outcome::failed;
    return changed.boolVal != VARIANT_FALSE ? outcome::changed : outcome::unchanged;
}

}  // namespace acqmode
