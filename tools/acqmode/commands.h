#pragma once
// Each command adds itself to the program's parser, in the order main lists them; its action
// does the work and returns the exit status (diff, match and apply choose theirs), or throws
// acqmode::failure when it cannot.
#include "command_line/command_set.h"

namespace acqmode {

void add_instrument_command(tools::command_set& commands);
void add_capture_command(tools::command_set& commands);
void add_list_command(tools::command_set& commands);
void add_show_command(tools::command_set& commands);
void add_edit_command(tools::command_set& commands);
void add_apply_command(tools::command_set& commands);
void add_diff_command(tools::command_set& commands);
void add_match_command(tools::command_set& commands);
void add_record_command(tools::command_set& commands);
void add_export_command(tools::command_set& commands);
void add_import_command(tools::command_set& commands);
void add_watch_command(tools::command_set& commands);
void add_register_commands(tools::command_set& commands);
void add_demo_command(tools::command_set& commands);
void add_serve_command(tools::command_set& commands);

}  // namespace acqmode
