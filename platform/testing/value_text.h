#pragma once
// VARIANT values as one-line text, in the form of the value-conversion reference
// tables: integers in decimal; R4 as 0xXXXXXXXX(readable) and R8/DATE as
// 0xXXXXXXXXXXXXXXXX(readable) with the exact bits; CY as the scaled 64-bit integer;
// BOOL as its 16-bit value; ERROR in hex; DECIMAL as scale=S,sign=G,hi=H,lo=L; BSTR
// double-quoted with \" \\ and \uXXXX escapes; EMPTY and NULL as nothing. And the
// rows of such a table, so tools and tests check conversions the same way.
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace platform {

// E_INVALIDARG when the text is not a value of that type in this form.
[[nodiscard]] HRESULT parse_value_text(VARTYPE vt, std::string_view text, VARIANT* out);
std::string format_value_text(const VARIANT& v);
// Whether two texts of type vt denote the same value (reals compared by their bits).
bool same_value_text(VARTYPE vt, std::string_view a, std::string_view b);

struct conversion_row {
    std::size_t line = 0;  // 1-based line in the file
    VARTYPE src_vt = VT_EMPTY;
    std::string src;
    VARTYPE dst_vt = VT_EMPTY;
    HRESULT hr = S_OK;
    bool has_result_vt = false;
    VARTYPE result_vt = VT_EMPTY;
    std::string result;
    int tier = 1;
};

// Reads a table (header line first, tab-separated). Malformed lines are reported in
// `errors` as "line N: reason" and skipped.
std::vector<conversion_row> read_conversion_table(std::istream& in, std::vector<std::string>& errors);

struct conversion_outcome {
    bool matches = false;
    std::string expected;  // "hresult result_vt result" as the table has it
    std::string got;       // the same for what VariantChangeType did
};

// Runs one row through VariantChangeType with no flags.
conversion_outcome run_conversion_row(const conversion_row& row);

}  // namespace platform
