#pragma once
// VARIANT values as exact one-line text, the form of the value-conversion reference tables
// and of the simulated host's state file: integers in decimal; R4 as 0xXXXXXXXX(readable) and
// R8/DATE as 0xXXXXXXXXXXXXXXXX(readable) with the exact bits; CY as the scaled 64-bit
// integer; BOOL as its 16-bit value; ERROR in hex; DECIMAL as scale=S,sign=G,hi=H,lo=L; BSTR
// double-quoted with \" \\ and \uXXXX escapes; EMPTY and NULL as nothing. Unlike the
// conversions to text (VarBstrFrom*), it loses nothing and reads back to the same bits.
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace platform {

// E_INVALIDARG when the text is not a value of that type in this form.
[[nodiscard]] HRESULT parse_exact_value_text(VARTYPE vt, std::string_view text, VARIANT* out);
std::string exact_value_text(const VARIANT& v);
// Whether two texts of type vt denote the same value (reals compared by their bits).
bool same_exact_value_text(VARTYPE vt, std::string_view a, std::string_view b);

}  // namespace platform
