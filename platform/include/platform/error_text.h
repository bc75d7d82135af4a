#pragma once
// What a result code means, in words a person reads: one table for every tool and binding
// that reports a failure (oletool, acqmode, the Python module).
#include <string>

#include "platform/hresult.h"

namespace platform {

// The meaning of a code ("the file is damaged"), or nullptr for a code the table does not know.
const char* error_meaning(HRESULT hr) noexcept;

// "the file is damaged (0x80030109)", or "error 0x80070020" for a code without a meaning.
std::string describe_error(HRESULT hr);

// A registry status number in the same words: "the registry file is damaged (error 1009)", or
// "failed (error 5)" for a number without a meaning.
std::string describe_status(long status);

}  // namespace platform
