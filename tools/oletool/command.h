#pragma once
// oletool subcommands register themselves at start-up; main() dispatches by name.
#include <string>
#include <vector>

namespace oletool {

using command_fn = int (*)(const std::vector<std::string>& args);

struct command_registration {
    command_registration(const char* name, const char* usage, command_fn fn);
};

}  // namespace oletool

// OLETOOL_COMMAND(name, usage, function) in the subcommand's own file.
#define OLETOOL_COMMAND(id, name, usage, fn) static ::oletool::command_registration oletool_cmd_##id(name, usage, fn)
