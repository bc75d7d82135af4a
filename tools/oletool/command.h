#pragma once
// oletool's subcommands, one file each: each adds its CLI11 subcommand, with its options and
// --help, and an action whose result becomes the program's exit status. main lists them.
#include <string>

#include "command_line/command_set.h"
#include "platform/error_text.h"

namespace oletool {

void add_convert_table(tools::command_set& commands);
void add_dump_storage(tools::command_set& commands);
void add_make_storage(tools::command_set& commands);
void add_reg(tools::command_set& commands);
void add_regsvr(tools::command_set& commands);
void add_typelib(tools::command_set& commands);

// "<prefix>: <what>: <meaning> (0x........)" on stderr; returns `status`.
int report(const char* prefix, const std::string& what, HRESULT hr, int status = 1);

}  // namespace oletool
