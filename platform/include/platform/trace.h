#pragma once
// The trace sink: diagnostics written printf-style. It produces no output unless the
// build defines VS_TRACE, in which case lines go to standard error.
namespace platform {
void trace(const char16_t* fmt, ...) noexcept;
void trace(const char* fmt, ...) noexcept;
}  // namespace platform
