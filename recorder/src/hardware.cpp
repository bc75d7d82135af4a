// The simulated hardware: values changed from outside any client, and the host's other
// C++ entry points for tests and tools.
#include <algorithm>

#include "instrument.h"
#include "objects.h"
#include "recorder/host.h"
#include "replay.h"
#include "state_text.h"

namespace vsrec {

// All three overloads end in put_path with a VARIANT; this one passes the caller's VARIANT as it
// is.
HRESULT hardware_set(std::u16string_view path, const VARIANT& value, std::u16string* error) {
    return put_path(path, value, error);
}

HRESULT hardware_set(std::u16string_view path, double value, std::u16string* error) {
    VARIANT v;
    VariantInit(&v);
    // A VT_R8 VARIANT owns nothing, so it needs no clearing after the call.
    v.vt = VT_R8;
    v.dblVal = value;
    return put_path(path, v, error);
}

HRESULT hardware_set(std::u16string_view path, std::u16string_view text, std::u16string* error) {
    platform::unique_variant v;
    v.vt = VT_BSTR;
    // SysAllocStringLen copies exactly size characters, so text need not be null-terminated, and
    // an empty view still gives a non-null BSTR.
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, v.bstrVal);
    return put_path(path, v, error);
}

HRESULT hardware_get(std::u16string_view path, VARIANT* value, std::u16string* error) {
    return get_path(path, value, error);
}

namespace {

// Returns the first parameter whose name matches, ignoring case; the shared_ptr keeps it alive
// after it leaves the list.
std::shared_ptr<parameter_state> find_parameter(std::u16string_view name) {
    auto& parameters = the_instrument().parameters;
    std::lock_guard lock(state_mutex());
    for (auto& p : parameters)
        if (platform::equals_nocase(p->name, name)) return p;
    return nullptr;
}

}  // namespace

HRESULT hardware_remove_parameter(std::u16string_view name) {
    try {
        // The lookup and the erase happen under separate locks, and the erase-remove step does
        // nothing if the parameter is already gone by then.
        std::shared_ptr<parameter_state> gone = find_parameter(name);
        RETURN_HR_IF_NULL(DISP_E_BADINDEX, gone);
        {
            std::lock_guard lock(state_mutex());
            auto& parameters = the_instrument().parameters;
            parameters.erase(std::remove(parameters.begin(), parameters.end(), gone), parameters.end());
        }
        // Sinks receive the closing event after the parameter has left the collection but before
        // removed is set.
        fire_dispatch_event(gone->events, host_contract::DISPID_MipParameterClosing);
        {
            std::lock_guard lock(state_mutex());
            gone->removed = true;
        }
        // The count notification comes last, once the collection and the flag agree.
        the_instrument().parameters_collection->changed(dispid::collection_count);
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT hardware_set_parameter_range(std::u16string_view name, double minimum, double maximum) {
    try {
        // Negated so that NaN bounds are refused as well as a minimum above the maximum.
        RETURN_HR_IF(E_INVALIDARG, !(minimum <= maximum));
        std::shared_ptr<parameter_state> p = find_parameter(name);
        RETURN_HR_IF_NULL(DISP_E_BADINDEX, p);
        bool moved = false;
        {
            std::lock_guard lock(state_mutex());
            p->minimum = minimum;
            p->maximum = maximum;
            // The current value is pulled into the new range: with value 12 and range 0 to 10 it
            // becomes 10 and moved is true.
            const double kept = std::clamp(p->value, minimum, maximum);
            moved = kept != p->value;
            p->value = kept;
        }
        // The limits event is always raised; the value notification follows only when clamping
        // changed the value.
        fire_dispatch_event(p->events, host_contract::DISPID_MipParameterLimitsChanged);
        if (moved) notify_changed(*p);
        return S_OK;
    }
    CATCH_RETURN()
}

void reset_instrument() {
    instrument& in = the_instrument();
    // Rebuilds the instrument at the size it already has; the size is read under the lock and
    // reset runs after that lock is released.
    in.reset(instrument_size_now());
}

HRESULT set_instrument_size(const instrument_size& size) {
    // Each repeated count is capped at k_max_repeated before anything is reset.
    RETURN_HR_IF(E_INVALIDARG, size.lasers > k_max_repeated || size.detector_channels > k_max_repeated ||
                                   size.parameters > k_max_repeated);
    try {
        the_instrument().reset(size);
        return S_OK;
    }
    CATCH_RETURN()
}

instrument_size instrument_size_now() {
    instrument& in = the_instrument();
    std::lock_guard lock(state_mutex());
    return in.size;
}

std::u16string recorder_text() {
    instrument& in = the_instrument();
    std::lock_guard lock(state_mutex());
    // Copied under the lock, so the caller's string is fixed even while recorder writes go on.
    return in.recorder->text;
}
LONG recorder_state() {
    instrument& in = the_instrument();
    std::lock_guard lock(state_mutex());
    return in.recorder->state;
}

HRESULT create_root(IDispatch** out) noexcept {
    // Each call makes a new root object, requested as plain IDispatch.
    return new_instrument_object(IID_IDispatch, reinterpret_cast<void**>(out));
}

}  // namespace vsrec
