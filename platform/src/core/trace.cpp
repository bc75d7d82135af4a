/*
 * Sends formatted diagnostic text to one process-wide listener, or to standard error in VS_TRACE
 * builds. The trace overloads skip formatting when nobody would receive the text. note_failure
 * traces a failed HRESULT with its location and returns the code unchanged.
 */
#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/errors.h"
#include "platform/strings.h"

namespace platform {
namespace {

std::atomic<trace_listener> g_listener{nullptr};

void emit(const std::string& text) noexcept {
    // A listener, when set, replaces standard error rather than adding to it.
    if (trace_listener listener = g_listener.load(std::memory_order_acquire)) {
        listener(text.c_str());
        return;
    }
#ifdef VS_TRACE
    std::fputs(text.c_str(), stderr);
#endif
}

bool anyone_listens() noexcept {
#ifdef VS_TRACE
    return true;
#else
    return g_listener.load(std::memory_order_acquire) != nullptr;
#endif
}

}  // namespace

trace_listener set_trace_listener(trace_listener listener) noexcept {
    // Returns the previous listener so a caller can restore it.
    return g_listener.exchange(listener, std::memory_order_acq_rel);
}

void trace(const char16_t* fmt, ...) noexcept {
    if (!anyone_listens()) return;
    va_list ap;
    va_start(ap, fmt);
    // Formatting or conversion failures are swallowed because the function is noexcept.
    try {
        emit(utf16_to_utf8(vformat(fmt, ap)));
    } catch (...) {
    }
    va_end(ap);
}

void trace(const char* fmt, ...) noexcept {
    if (!anyone_listens()) return;
    va_list ap;
    va_start(ap, fmt);
    try {
        emit(vformat(fmt, ap));
    } catch (...) {
    }
    va_end(ap);
}

namespace error_detail {

HRESULT note_failure(HRESULT hr, const char* file, int line, const char* expr) noexcept {
    if (FAILED(hr)) trace("%s(%d): 0x%08X from %s\n", file, line, static_cast<unsigned>(hr), expr);
    return hr;
}

}  // namespace error_detail
}  // namespace platform
