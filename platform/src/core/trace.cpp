#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/strings.h"

namespace platform {

void trace(const char16_t* fmt, ...) noexcept {
#ifdef VS_TRACE
    va_list ap;
    va_start(ap, fmt);
    try {
        std::fputs(utf16_to_utf8(vformat(fmt, ap)).c_str(), stderr);
    } catch (...) {
    }
    va_end(ap);
#else
    (void)fmt;
#endif
}

void trace(const char* fmt, ...) noexcept {
#ifdef VS_TRACE
    va_list ap;
    va_start(ap, fmt);
    try {
        std::fputs(vformat(fmt, ap).c_str(), stderr);
    } catch (...) {
    }
    va_end(ap);
#else
    (void)fmt;
#endif
}

}  // namespace platform
