// The simulated hardware: values changed from outside any client, and the host's other
// C++ entry points for tests and tools.
#include "instrument.h"
#include "objects.h"
#include "recorder/host.h"
#include "replay.h"
#include "state_text.h"

namespace vsrec {

HRESULT hardware_set(std::u16string_view path, const VARIANT& value, std::u16string* error) {
    return put_path(path, value, error);
}

HRESULT hardware_set(std::u16string_view path, double value, std::u16string* error) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return put_path(path, v, error);
}

HRESULT hardware_set(std::u16string_view path, std::u16string_view text, std::u16string* error) {
    platform::unique_variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, v.bstrVal);
    return put_path(path, v, error);
}

HRESULT hardware_get(std::u16string_view path, VARIANT* value, std::u16string* error) {
    return get_path(path, value, error);
}

HRESULT hardware_remove_parameter(std::u16string_view name) {
    auto& parameters = the_instrument().parameters;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (!platform::equals_nocase((*it)->name, name)) continue;
        std::shared_ptr<parameter_state> gone = *it;
        parameters.erase(it);
        fire_dispatch_event(gone->events, host_contract::DISPID_MipParameterClosing);
        gone->removed = true;
        return S_OK;
    }
    return DISP_E_BADINDEX;
}

void reset_instrument() { the_instrument().reset(); }

std::u16string recorder_text() { return the_instrument().recorder->text; }
LONG recorder_state() { return the_instrument().recorder->state; }

HRESULT create_root(IDispatch** out) noexcept { return new_instrument_object(IID_IDispatch, reinterpret_cast<void**>(out)); }

}  // namespace vsrec
