#pragma once
// How a command ends when it cannot do its work: one line for stderr and the exit status.
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

namespace acqmode {

// Exit statuses, as the README lists them.
inline constexpr int exit_ok = 0;
inline constexpr int exit_differs = 1;      // diff found differences, match found nothing, apply had failures
inline constexpr int exit_input = 2;        // usage and input errors: arguments, files, names, values
inline constexpr int exit_environment = 3;  // the component or the instrument cannot be reached

class failure : public std::runtime_error {
public:
    explicit failure(const std::string& message, int status = exit_input)
        : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The system's words for an errno value, as the rest of a message: "no space left on device".
inline std::string errno_text(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace acqmode
