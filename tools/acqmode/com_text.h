#pragma once
// Text across the component boundary: UTF-8 for the terminal, BSTR for the component, and a
// readable reason for a failure code (the component's own message where it left one).
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace acqmode {

std::string utf8(std::u16string_view s);
std::string utf8(BSTR b);
std::u16string utf16(std::string_view s);
platform::unique_bstr bstr(std::string_view utf8_text);

// Text for a terminal, with the control characters of names and values (which could move the
// cursor, retitle the window or hide what follows) written as \xNN or \uNNNN; tabs are kept
// where `keep_tabs` says so. Everything acqmode prints for people goes through it.
std::string terminal_text(std::string_view text, bool keep_tabs = false);
// One line for people on stdout (or stderr), escaped as terminal_text does.
void print_line(std::string_view line, std::FILE* to = stdout);

// The thread's error object's description when there is one (taken, so it is not seen twice),
// otherwise the name of the code; newlines are folded so the reason stays on one line.
std::string reason(HRESULT hr);
// The name of a code, or its hexadecimal form.
std::string code_text(HRESULT hr);
// Clears a stale error object before a call whose failure will be described.
void clear_error();

// Throws failure("<what>: <reason>") with the given status when hr failed.
void check(HRESULT hr, std::string_view what, int status);

}  // namespace acqmode
