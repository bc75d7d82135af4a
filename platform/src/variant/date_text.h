#pragma once
// DATE values: days since 30 December 1899 with the time of day as the fraction
// (for days before that, the fraction still counts forward from midnight). Printing
// and reading them as text in the user-default (en-US) conventions.
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/types.h"

namespace platform::variant_detail {

inline constexpr double kDateMin = -657434.0;  // 1 January 100
inline constexpr double kDateMax = 2958465.0;  // 31 December 9999

// Whether a real is close enough to the calendar to be a DATE (NaN passes, as it does on the platform).
constexpr bool date_in_range(double d) noexcept { return !(d <= kDateMin - 1.0 || d >= kDateMax + 1.0); }

// "M/D/YYYY h:mm:ss AM", leaving out a zero date or a zero time. DATE_VALUEONLY /
// TIME_VALUEONLY flags (VAR_DATEVALUEONLY, VAR_TIMEVALUEONLY) pick one part.
// E_INVALIDARG for a value outside the calendar.
[[nodiscard]] HRESULT format_date(double date, ULONG flags, std::u16string& out);

// Reads a date, a time or both; DISP_E_TYPEMISMATCH when the text is not one.
[[nodiscard]] HRESULT parse_date(std::u16string_view text, double& out);

}  // namespace platform::variant_detail
