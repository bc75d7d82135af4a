// acqmode instrument show | get PATH | set PATH VALUE... | reset: the instrument's state. get
// and set go through the host's root object, whichever host the registry serves; show and
// reset belong to the simulated host, whose library they load.
#include <cstdio>
#include <dlfcn.h>
#include <string>

#include <fmt/format.h>

#include "com_text.h"
#include "commands.h"
#include "failure.h"
#include "host_root.h"
#include "platform/resources.h"
#include "registration.h"
#include "session.h"
#include "values.h"

namespace acqmode {
namespace {

struct instrument_args {
    std::string path;
    std::vector<std::string> values;
};

// A function of the simulated host's library by its (C++) symbol name; the library stays
// loaded for the process, as the host wants.
template <class F>
F* simulated_host_function(const char* command, const char* symbol) {
    begin_session();
    if (!simulated_host_serves())
        throw failure(fmt::format("instrument {}: only the simulated host has it; the registry serves {}", command,
                                  registered_host_library()));
    const std::string path = own_folder() + "/" + k_simulated_host.library;
    std::string why;
    void* library = platform::open_library(path, RTLD_NOW | RTLD_LOCAL, &why);
    if (!library) throw failure(fmt::format("cannot load {}: {}", path, why), exit_environment);
    auto* fn = reinterpret_cast<F*>(dlsym(library, symbol));
    if (!fn) throw failure(fmt::format("{} lacks {}", path, symbol), exit_environment);
    return fn;
}

void show() {
    // vsrec::instrument_state_text()
    auto* text = simulated_host_function<std::u16string()>("show", "_ZN5vsrec21instrument_state_textB5cxx11Ev");
    std::fputs(utf8(text()).c_str(), stdout);
}

void reset() {
    // vsrec::reset_instrument()
    simulated_host_function<void()>("reset", "_ZN5vsrec16reset_instrumentEv")();
}

void get(const instrument_args& a) { std::printf("%s\n", value_text(read_path(a.path)).c_str()); }

void set(const instrument_args& a) {
    // Typed as the instrument holds the value now, so "5" sets a number and "True" a boolean.
    platform::unique_variant now, value;
    (void)try_read_path(a.path, &now, nullptr);
    value_from_words(a.values, now, &value, a.path);
    write_path(a.path, value);
}

}  // namespace

void add_instrument_command(tools::command_set& commands) {
    auto* cmd =
        commands.app().add_subcommand("instrument", "The instrument's state, through the host the registry serves");
    cmd->require_subcommand(1);
    auto args = std::make_shared<instrument_args>();
    commands.runs(
        cmd->add_subcommand("show", "Every value of the simulated instrument, one \"path = value\" line each"), [] {
            show();
            return exit_ok;
        });
    auto* g = cmd->add_subcommand("get", "One value");
    g->add_option("PATH", args->path, "Property path, e.g. Camera.Gain or Lasers(2).Power")->required();
    commands.runs(g, [args] {
        get(*args);
        return exit_ok;
    });
    auto* s = cmd->add_subcommand("set", "Changes a value, as a client of the host does");
    s->add_option("PATH", args->path, "Property path")->required();
    s->add_option("VALUE", args->values, "The new value; several make an array")->required();
    commands.runs(s, [args] {
        set(*args);
        return exit_ok;
    });
    commands.runs(cmd->add_subcommand("reset", "Back to the simulated instrument's start-up values"), [] {
        reset();
        return exit_ok;
    });
}

}  // namespace acqmode
