#pragma once
// Makers of the Tango host's automation objects: each a fresh view over a device state that
// every object over the same device shares.
#include <memory>

#include "device_state.h"
#include "interfaces.h"

namespace vstango {

HRESULT new_root(REFIID riid, void** out) noexcept;
HRESULT new_device(std::shared_ptr<device_state> device, IDispatch** out) noexcept;
HRESULT new_attributes(std::shared_ptr<device_state> device, IVsTangoAttributes** out) noexcept;
HRESULT new_attribute(std::shared_ptr<device_state> device, DISPID id, IVsTangoAttribute** out) noexcept;

// The attribute of a device that `index` names (its name in any case, or its position from 1).
std::shared_ptr<const attribute_info> attribute_at(const device_state& device, const VARIANT& index);

// Builds the host's type library once and enters it in the platform's table of loaded libraries.
[[nodiscard]] HRESULT load_host_type_library() noexcept;
HRESULT build_host_type_library(ITypeLib** out);

// Fills EXCEPINFO from the thread's error object after a member of `source` failed with `hr`;
// DISP_E_EXCEPTION when it did, `hr` when there is nothing to fill.
HRESULT exception_of(HRESULT hr, EXCEPINFO* excep) noexcept;

// The text an attribute shows for a value: formatted with its own format, then its unit.
std::u16string display_text(const attribute_info& a, const VARIANT& value);

}  // namespace vstango
