#pragma once
// How the tools' commands are made, one way for every tool: main lists its commands in order,
// each adds its CLI11 subcommand with an action that returns the exit status, and the command
// set that main owns keeps the status of the command that ran (no status kept globally).
#include <utility>

#include <CLI/CLI.hpp>

namespace tools {

class command_set {
public:
    explicit command_set(CLI::App& app) noexcept : app_(app) {}
    command_set(const command_set&) = delete;
    command_set& operator=(const command_set&) = delete;

    // The parser the commands add themselves to.
    CLI::App& app() noexcept { return app_; }

    // Makes `action` (int(), the exit status) the work of `command`.
    template <class Action>
    void runs(CLI::App* command, Action action) {
        command->callback([this, action = std::move(action)]() mutable { status_ = action(); });
    }

    // The status the command that ran returned; 0 when none ran.
    int status() const noexcept { return status_; }

private:
    CLI::App& app_;
    int status_ = 0;
};

}  // namespace tools
