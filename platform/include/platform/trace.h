#pragma once
// The trace sink: diagnostics written printf-style. Lines go to a listener when one is set
// (tests and tools set one); otherwise to standard error when the build defines VS_TRACE, and
// nowhere in a normal build.
namespace platform {
void trace(const char16_t* fmt, ...) noexcept;
void trace(const char* fmt, ...) noexcept;

// Receives each formatted line (UTF-8). Returns the listener it replaces; null restores the default.
using trace_listener = void (*)(const char* text) noexcept;
trace_listener set_trace_listener(trace_listener listener) noexcept;
}  // namespace platform
