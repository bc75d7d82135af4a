#pragma once
#include <string>

namespace vsrec {
// The whole instrument as text, one "path = value" line per value, for display.
std::u16string instrument_state_text();
}  // namespace vsrec
