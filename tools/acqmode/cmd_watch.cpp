// acqmode watch FILE PROFILE...: makes the profiles active (which applies them to the
// instrument) and prints every event of the active profiles as it happens, until interrupted.
#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "active_watch.h"
#include "commands.h"
#include "failure.h"
#include "profiles.h"
#include "registration.h"
#include "session.h"

namespace acqmode {
namespace {

// Written only by request_stop and read by the wait loop. volatile sig_atomic_t is the type a
// signal handler may portably write.
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

struct watch_args {
    std::string file;
    std::vector<std::string> profiles;
    // 0 means no limit: watch until a signal arrives.
    std::size_t changes = 0;
};

// Every name is resolved through file.find() before the signal handlers are installed and before
// any profile is made active.
void watch(const watch_args& a) {
    profile_file file = read_profile_file(a.file);
    std::vector<platform::com_ptr<IAcquireProfile>> profiles;
    for (const auto& name : a.profiles) profiles.push_back(file.find(name));

    // SIGINT and SIGTERM only set the flag, so the wait loop ends on its next check and watch()
    // returns normally instead of the process being killed.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    active_watch watch;
    for (const auto& p : profiles) watch.activate(p.get(), where(file, p.get()));
    std::printf("watching %zu profile%s of %s, made active and so applied to the instrument; Ctrl-C stops\n",
                profiles.size(), profiles.size() == 1 ? "" : "s", a.file.c_str());
    // Flushed so the banner comes before any event output when stdout is a pipe. The loop that
    // follows calls wait(50) repeatedly until a signal sets the flag or, with --changes N, the
    // sink has counted N value changes.
    std::fflush(stdout);
    while (!stop_requested && (a.changes == 0 || watch.sink().value_changes() < a.changes)) watch.wait(50);
}

}  // namespace

void add_watch_command(tools::command_set& commands) {
    auto a = std::make_shared<watch_args>();
    auto* cmd = commands.app().add_subcommand(
        "watch", "Makes profiles active, which applies them to the instrument, and prints the "
                 "active profiles' events until interrupted");
    cmd->add_option("FILE", a->file, "Profile file")->required();
    cmd->add_option("PROFILE", a->profiles, "Profiles to make active")->required();
    // Left at 0 unless given, which means run until interrupted.
    cmd->add_option("--changes", a->changes, "Stop after this many value changes");
    commands.runs(cmd, [a] {
        watch(*a);
        return exit_ok;
    });
}

}  // namespace acqmode
