#pragma once
// The task allocator: memory handed across interfaces and freed by the receiver.
#include "platform/types.h"

void* CoTaskMemAlloc(SIZE_T cb) noexcept;
void* CoTaskMemRealloc(void* pv, SIZE_T cb) noexcept;
void CoTaskMemFree(void* pv) noexcept;
