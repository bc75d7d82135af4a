#pragma once
// The conversion engine behind VariantChangeType and the Var*From* functions: one
// source value (already dereferenced) to one scalar VARTYPE.
#include <string_view>

#include "platform/variant.h"
#include "variant/decimal_math.h"

namespace platform::variant_detail {

struct source_value {
    enum kind_t { empty, null, integer, real, currency, decimal, text, error, object } kind = empty;
    VARTYPE vt = VT_EMPTY;   // the source's own type
    i128 integer_value = 0;  // integer, and VT_BOOL
    double real_value = 0;   // VT_R4 (widened), VT_R8, VT_DATE
    LONGLONG currency_value = 0;
    dec_value decimal_value;
    std::u16string_view text_value;
    SCODE error_value = 0;
    IUnknown* object_value = nullptr;  // VT_UNKNOWN or VT_DISPATCH, not owned
    bool malformed = false;            // a DECIMAL with a scale above 28 or a stray sign bit
};

// How the caller asked: VariantChangeType's flags (VARIANT_*) and the Var*From*
// functions' flags (VAR_*), which share bit values with different meanings.
struct convert_options {
    LCID lcid = LOCALE_USER_DEFAULT;
    USHORT change_flags = 0;
    ULONG var_flags = 0;
};

// The value of a VARIANT that is neither a reference nor an array.
source_value source_of(const VARIANT& v) noexcept;

// Converts to `vt` (a scalar type) into `out`, which the caller owns afterwards. On
// failure `out` is left VT_EMPTY.
[[nodiscard]] HRESULT convert_scalar(const source_value& src, VARTYPE vt, const convert_options& options,
                                     VARIANT& out) noexcept;

}  // namespace platform::variant_detail
