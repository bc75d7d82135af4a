// acqmode: keep, inspect, compare and apply acquisition profiles stored in compound files,
// against the instrument.
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "file_replace.h"
#include "platform/activation.h"
#include "session.h"

namespace acqmode {
namespace {

constexpr const char* version = "1.0.0";

// "acqmode edit set" for the deepest command the parser got to, for the hint of a usage error.
std::string command_path(const CLI::App* app) {
    std::string path = app->get_name();
    for (const CLI::App* at = app; at;) {
        auto subs = at->get_subcommands();
        at = subs.empty() ? nullptr : subs.front();
        if (at) path += " " + at->get_name();
    }
    return path;
}

// A usage error is one line, then where to read more; the whole help only when asked for.
std::string usage_failure(const CLI::App* app, const CLI::Error& e) {
    return fmt::format("acqmode: {}\nTry '{} --help' for more.\n", e.what(), command_path(app));
}

// --wait SECONDS: how long a command that changes a file waits while another one changes it.
void set_lock_wait(const std::string& text) {
    std::size_t used = 0;
    double seconds = -1;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
    }
    if (used != text.size() || !(seconds >= 0) || seconds > 86400)
        throw CLI::ValidationError("--wait", "'" + text + "' is not a number of seconds from 0 to 86400");
    default_lock_wait() = {std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), text};
}

}  // namespace
}  // namespace acqmode

int main(int argc, char** argv) {
    using namespace acqmode;
    CLI::App app{
        "Keeps, inspects, compares and applies acquisition profiles stored in compound files, against the instrument.",
        "acqmode"};
    app.require_subcommand(1);
    app.fallthrough();
    app.failure_message(usage_failure);
    app.set_version_flag("--version", std::string("acqmode ") + version);
    app.add_option_function<std::string>(
           "--wait", set_lock_wait,
           "Seconds a command that changes a file waits for another one changing it (default 30)")
        ->type_name("SECONDS");
    tools::command_set commands(app);
    add_instrument_command(commands);
    add_capture_command(commands);
    add_list_command(commands);
    add_show_command(commands);
    add_edit_command(commands);
    add_apply_command(commands);
    add_diff_command(commands);
    add_match_command(commands);
    add_record_command(commands);
    add_export_command(commands);
    add_import_command(commands);
    add_watch_command(commands);
    add_register_commands(commands);
    add_demo_command(commands);
    add_serve_command(commands);

    // A word where a command belongs is named, not taken for a missing command.
    if (argc > 1 && argv[1][0] != '-' &&
        app.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); }).empty()) {
        std::fprintf(stderr, "%s",
                     usage_failure(&app, CLI::ParseError("'" + terminal_text(argv[1]) + "' is not an acqmode command",
                                                         exit_input))
                         .c_str());
        return exit_input;
    }
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = exit_ok;
    try {
        app.parse(argc, argv);
        status = commands.status();
    } catch (const CLI::Success& e) {
        status = app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        status = exit_input;
    } catch (const failure& e) {
        print_line(std::string("acqmode: ") + e.what(), stderr);
        status = e.status();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "acqmode: out of memory\n");
        status = exit_environment;
    } catch (const std::exception& e) {
        print_line(std::string("acqmode: ") + e.what(), stderr);
        status = exit_environment;
    }
    end_session();
    return status;
}
