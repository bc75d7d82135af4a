#pragma once
// oletool subcommands register themselves at start-up: each adds its CLI11 subcommand, with its
// options and --help, and a callback whose result becomes the program's exit status.
#include <CLI/CLI.hpp>

#include <string>

#include "platform/error_text.h"

namespace oletool {

using command_setup = void (*)(CLI::App& app);

struct command_registration {
    explicit command_registration(command_setup setup);
};

// The exit status of the command that ran.
void set_status(int status) noexcept;

// "<prefix>: <what>: <meaning> (0x........)" on stderr; returns `status`.
int report(const char* prefix, const std::string& what, HRESULT hr, int status = 1);

}  // namespace oletool

// OLETOOL_COMMAND(id, setup) in the subcommand's own file.
#define OLETOOL_COMMAND(id, setup) static ::oletool::command_registration oletool_cmd_##id(setup)
