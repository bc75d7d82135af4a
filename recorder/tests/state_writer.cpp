// A second process for the state file's tests: changes values of the instrument as the
// hardware would, writing the state file after each, then exits.
//   recorder_state_writer PATH=VALUE...
// VALUE is text, converted by the property's own type (a number, True, a name).
#include <cstdio>
#include <string>

#include "recorder/host.h"

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "not PATH=VALUE: %s\n", argv[i]);
            return 2;
        }
        std::u16string error;
        const HRESULT hr =
            vsrec::hardware_set(platform::utf8_to_utf16(arg.substr(0, eq)),
                                std::u16string_view(platform::utf8_to_utf16(arg.substr(eq + 1))), &error);
        if (FAILED(hr) || FAILED(vsrec::flush_instrument_state())) {
            std::fprintf(stderr, "%s: %s\n", argv[i], platform::utf16_to_utf8(error).c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
