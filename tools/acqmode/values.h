#pragma once
// Setting values as people read and type them, as JSON, and compared with a tolerance.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com.h"

namespace acqmode {

// "I4", "R8", "BSTR", "ARRAY|I4", ... ; "EMPTY" for an empty value.
std::string type_name(VARTYPE vt);

// One-line text: numbers in their shortest exact form, strings in double quotes, booleans as
// True/False, dates and currency as the platform converts them to text, arrays as [a, b, ...]
// in storage order (with their bounds when they do not start at 0 or have several dimensions).
std::string value_text(const VARIANT& v);

// The JSON form of the README: numbers, strings, booleans, null for empty, null and null
// strings, arrays as {"bounds": [[lower, count], ...], "items": [...]}.
nlohmann::ordered_json value_json(const VARIANT& v);

// The value a person typed, for a property whose stored value has type `like`: converted to
// that type when it converts, otherwise kept as text so the receiver decides (and explains).
// Several words make an array of them, of the element type of `like` when it is an array; they
// are refused when `like` holds one value. Failures name `what` (the setting or path).
void value_from_words(const std::vector<std::string>& words, const VARIANT& like, VARIANT* out, std::string_view what);

// Whether the instrument's value equals the stored one: numbers (booleans included) within
// the relative tolerance, everything else exactly; arrays element by element.
bool values_match(const VARIANT& stored, const VARIANT& current, double tolerance);

// The value as a number when it holds one that can be plotted: integers, reals, currency and
// decimals (booleans, dates, text and arrays are not).
std::optional<double> plot_number(const VARIANT& v);

}  // namespace acqmode
