#include "platform/alloc.h"

#include <cstdlib>

void* CoTaskMemAlloc(SIZE_T cb) noexcept { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* pv, SIZE_T cb) noexcept {
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}
void CoTaskMemFree(void* pv) noexcept { std::free(pv); }
