#pragma once
// Running macro text against the instrument, and the paths of that text.
#include <string>
#include <string_view>

#include "platform/com.h"

namespace vsrec {

// Runs the statements of `text` (the forms the recorder receives: assignments of numbers,
// quoted strings, names of constants and array variables to paths; Dim declarations of array
// variables and assignments to their elements), one per line, through IDispatch on a fresh
// root object. Stops at the first line it cannot read or run; `error` then names the line.
HRESULT replay_macro(std::u16string_view text, std::u16string* error);

// A path of the macro text ("Lasers(2).Power", "Channel(\"Red\")", "Camera.Gains(1)"),
// resolved from a fresh root object and read or written through IDispatch.
HRESULT put_path(std::u16string_view path, const VARIANT& value, std::u16string* error);
HRESULT get_path(std::u16string_view path, VARIANT* value, std::u16string* error);

}  // namespace vsrec
