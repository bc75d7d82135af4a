#pragma once
// VariantEquals: the component's strict comparison of two automation values, behind
// IsModified, the dirty test of the persistence and the host change sinks. No tolerance and
// no conversion: equal only when the types are identical and the data is identical, so
// 5 as VT_I4 differs from 5 as VT_I2, 0.0 from -0.0, and object references compare by identity.
#include "platform/com.h"

namespace acquiremode {

[[nodiscard]] bool VariantEquals(const VARIANT* a, const VARIANT* b) noexcept;

}  // namespace acquiremode
