// acqmode: keep, inspect, compare and apply acquisition profiles stored in compound files,
// against the instrument.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "failure.h"
#include "session.h"
#include "platform/activation.h"

namespace acqmode {
int& command_status() {
    static int status = exit_ok;
    return status;
}
}  // namespace acqmode

int main(int argc, char** argv) {
    using namespace acqmode;
    CLI::App app{"Keeps, inspects, compares and applies acquisition profiles stored in compound files, against the instrument.",
                 "acqmode"};
    app.require_subcommand(1);
    app.failure_message(CLI::FailureMessage::help);
    add_instrument_command(app);
    add_capture_command(app);
    add_list_command(app);
    add_show_command(app);
    add_edit_command(app);
    add_apply_command(app);
    add_diff_command(app);
    add_match_command(app);
    add_record_command(app);
    add_export_command(app);
    add_import_command(app);
    add_watch_command(app);
    add_register_commands(app);
    add_demo_command(app);
    add_serve_command(app);

    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = exit_ok;
    try {
        app.parse(argc, argv);
        status = command_status();
    } catch (const CLI::Success& e) {
        status = app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        status = exit_input;
    } catch (const failure& e) {
        std::fprintf(stderr, "acqmode: %s\n", e.what());
        status = e.status();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "acqmode: out of memory\n");
        status = exit_environment;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "acqmode: %s\n", e.what());
        status = exit_environment;
    }
    end_session();
    return status;
}
