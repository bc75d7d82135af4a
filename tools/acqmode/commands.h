#pragma once
// Each command adds itself to the program's parser; its callback does the work and throws
// acqmode::failure when it cannot.
#include <CLI/CLI.hpp>

namespace acqmode {

// The exit status a command chose for a run that completed (diff and match use it).
int& command_status();

void add_instrument_command(CLI::App& app);
void add_capture_command(CLI::App& app);
void add_list_command(CLI::App& app);
void add_show_command(CLI::App& app);
void add_edit_command(CLI::App& app);
void add_apply_command(CLI::App& app);
void add_diff_command(CLI::App& app);
void add_match_command(CLI::App& app);
void add_record_command(CLI::App& app);
void add_export_command(CLI::App& app);
void add_import_command(CLI::App& app);
void add_watch_command(CLI::App& app);
void add_register_commands(CLI::App& app);
void add_demo_command(CLI::App& app);
void add_serve_command(CLI::App& app);

}  // namespace acqmode
