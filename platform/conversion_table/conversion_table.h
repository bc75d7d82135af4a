#pragma once
// The value-conversion reference tables (tab-separated: src_vt, src, dst_vt, hresult,
// result_vt, result, tier; values in the exact one-line text), read and run through
// VariantChangeType, so that oletool and the tests check conversions the same way.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace platform {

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
