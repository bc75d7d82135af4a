#pragma once
// A registry script, parsed whole before anything is written, and its two runs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform::registrar {

enum class key_mode { plain, no_remove, force_remove, remove };

struct script_value {
    std::u16string name;  // empty for the key's default value
    DWORD type;
    std::vector<BYTE> data;
};

struct script_key {
    std::u16string name;
    key_mode mode = key_mode::plain;
    std::vector<script_value> values;   // the default value first when the script sets one
    std::vector<std::size_t> children;  // indices into script::keys
    std::size_t line = 0;
};

struct script_root {
    HKEY root;
    std::vector<std::size_t> keys;
};

struct script {
    std::vector<script_key> keys;
    std::vector<script_root> roots;
};

// %NAME% items; names match without regard to case.
using replacements = std::vector<std::pair<std::u16string, std::u16string>>;

struct script_error {
    std::size_t line;
    std::string message;
};

// Parses the whole text; on failure returns the line and a message.
std::optional<script_error> parse_script(std::u16string_view text, const replacements& items, script& out);

// Writes (register) or removes (unregister) what the script describes. Runs inside the
// caller's registry transaction; on failure returns the registry's error and a message.
LSTATUS run_script(const script& s, bool do_register, std::string& message);

// Script bytes as stored in a file or resource: UTF-16LE with its byte order mark, or UTF-8.
std::u16string decode_script(const std::vector<BYTE>& bytes);

}  // namespace platform::registrar
