// acqmode demo: a narrated session on a scratch file and the instrument: each step is the
// acqmode command a person would type, run as its own process, with its output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands.h"
#include "failure.h"
#include "registration.h"

// Each step gets this process's environment unchanged, passed to posix_spawn below.
extern char** environ;

namespace acqmode {
namespace {

// An empty dir means demo makes a new temporary folder instead.
struct demo_args {
    std::string dir;
};

// Every step runs this same acqmode executable, from the folder this process runs from, as a
// separate process.
std::string self() { return own_folder() + "/acqmode"; }

// Builds argv as the program path followed by the arguments and spawns it. With stdout_fd at zero
// or above, the child's standard output is that descriptor; with -1 it writes to ours. A failed
// spawn throws with exit_environment, after the file actions are destroyed.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    std::string program = self();
    argv.push_back(program.data());
    // A copy, because posix_spawn takes char* and the arguments are const; it lives until after
    // the spawn.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw failure(fmt::format("cannot run {}: {}", program, std::strerror(err)), exit_environment);
    return pid;
}

// Waits again when a signal interrupts the wait. A signal death maps to 128 plus the signal
// number, as a shell reports it: SIGINT (2) gives 130.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Flushed so that the narration comes before the output of the child that writes to the same
// terminal.
void say(const std::string& text) {
    std::printf("\n# %s\n", text.c_str());
    std::fflush(stdout);
}

// Single-quotes an argument that is empty or has a shell-special character. For example,
// {"instrument", "set", "Lasers(1).Power", "25"} shows as "$ acqmode instrument set
// 'Lasers(1).Power' 25".
std::string shown(const std::vector<std::string>& args) {
    std::string line = "$ acqmode";
    for (const auto& a : args) {
        bool plain = !a.empty() && a.find_first_of(" '\"()$*&;|<>") == std::string::npos;
        line += " " + (plain ? a : "'" + a + "'");
    }
    return line;
}

// Runs one step; `expected` is the exit status the narration expects (diff finds differences).
void run(const std::vector<std::string>& args, int expected = exit_ok) {
    // Flushed before the spawn, so the command line is printed ahead of the step's own output.
    std::printf("%s\n", shown(args).c_str());
    std::fflush(stdout);
    int status = wait_for(spawn(args, -1));
    // Any status other than the expected one ends the demo; substr(2) drops the "$ " in front.
    if (status != expected)
        throw failure(fmt::format("the step \"{}\" ended with status {}", shown(args).substr(2), status),
                      exit_environment);
    // An expected nonzero status, such as diff's exit_differs, is shown after the step's output.
    if (status != exit_ok) std::printf("(exit status %d)\n", status);
}

// The watcher's output, relayed to ours as it comes.
class relay {
public:
    // Owns the read end of the watcher's pipe and closes it on destruction; copying is deleted so
    // that it is closed once.
    explicit relay(int fd) : fd_(fd) {}
    ~relay() { close(fd_); }
    relay(const relay&) = delete;
    relay& operator=(const relay&) = delete;

    // Waits up to `timeout_ms` for output and passes it on; false at the end of the output or
    // when nothing came.
    bool pass(int timeout_ms) {
        // Once a read has returned end of output or an error, no further polling is done.
        if (ended_) return false;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or a failed poll returns false without marking the end, so a later call tries
        // again.
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
        std::fflush(stdout);
        // All output is kept so that saw() finds text even when it arrives split over several
        // reads.
        seen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    bool ended() const { return ended_; }
    bool saw(std::string_view text) const { return seen_.find(text) != std::string::npos; }

private:
    int fd_;
    bool ended_ = false;
    std::string seen_;
};

// Whether the process ended within `timeout_ms`, relaying its output meanwhile; its status in `status`.
bool ended_within(pid_t pid, relay& out, int timeout_ms, int* status) {
    // Checks in steps of about 100 ms; a 10000 ms limit allows 101 checks. After the process has
    // exited, what is left in the pipe is drained with zero-timeout passes before the status is
    // given.
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            while (out.pass(0)) {
            }
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        // While output can still come, pass(100) does the waiting itself. Once the output has
        // ended, a 100 ms sleep takes its place, so each turn lasts about the same.
        if (out.ended() || !out.pass(100)) usleep(out.ended() ? 100000 : 0);
    }
    return false;
}

// Starts `acqmode watch`, waits until it is watching, runs the changes, then waits for it to
// stop by itself after the changes it was told to expect.
void run_watch(const std::vector<std::string>& watch_args, const std::vector<std::vector<std::string>>& changes) {
    std::printf("%s &\n", shown(watch_args).c_str());
    std::fflush(stdout);
    int fds[2];
    // Both ends are close-on-exec, so only the dup2'd standard output reaches the watcher. The
    // steps spawned later do not hold the pipe open either.
    if (pipe2(fds, O_CLOEXEC) != 0) throw failure("cannot make a pipe", exit_environment);
    pid_t watcher = spawn(watch_args, fds[1]);
    // The write end is closed here so that the read end reports end of output when the watcher
    // exits.
    close(fds[1]);
    relay out(fds[0]);
    const std::string step = shown(watch_args).substr(2);
    // Waits up to 30 s (300 turns of 100 ms) for the watcher to print "watching", stopping early
    // if its output ends.
    for (int waited = 0; waited < 30000 && !out.saw("watching") && !out.ended(); waited += 100) out.pass(100);
    int status = 0;
    // A watcher that never got ready is interrupted and reaped before the failure is thrown.
    if (!out.saw("watching")) {
        kill(watcher, SIGINT);
        status = wait_for(watcher);
        throw failure(fmt::format("the step \"{}\" did not start watching (status {})", step, status),
                      exit_environment);
    }
    for (const auto& change : changes) {
        run(change);
        // Relays up to five chunks (about 500 ms) so that each change's events print under the
        // step that caused them.
        for (int i = 0; i < 5 && out.pass(100);) ++i;
    }
    // The watcher was told how many changes to expect and should exit on its own within about 10
    // s.
    if (ended_within(watcher, out, 10000, &status)) {
        if (status != exit_ok)
            throw failure(fmt::format("the step \"{}\" ended with status {}", step, status), exit_environment);
        return;
    }
    // Otherwise it is interrupted, given 5 s to print its last output, and reaped, and the step
    // fails.
    kill(watcher, SIGINT);
    (void)ended_within(watcher, out, 5000, &status);
    (void)wait_for(watcher);
    throw failure(fmt::format("the step \"{}\" did not receive every change; stopped it", step), exit_environment);
}

void demo(const demo_args& a) {
    std::string dir = a.dir;
    // Without --dir, mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "acqmode-demo-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw failure("cannot make a scratch folder", exit_environment);
        dir = pattern;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The steps run in the scratch folder, so that they read as a person would type them.
    if (ec || chdir(dir.c_str()) != 0)
        throw failure(fmt::format("{}: cannot work in this folder", dir), exit_environment);
    const std::string file = "demo.stg", xml = "bright.xml", copy = "copy.stg";
    // Files left by an earlier run in the same folder are removed so that capture starts from
    // nothing; a missing file is not an error.
    for (const auto& f : {file, file + ".bak", xml, copy, copy + ".bak"}) std::filesystem::remove(f, ec);
    std::printf("acqmode demo: scratch folder %s\n", dir.c_str());

    say("Register the component and the simulated instrument, and set the camera up for bright samples.");
    run({"register"});
    run({"instrument", "reset"});
    run({"instrument", "set", "Camera.Gain", "200"});
    run({"instrument", "set", "Camera.Exposure", "0.05"});
    run({"instrument", "set", "Lasers(1).Power", "25"});
    say("Capture it as profile Bright (category imaging, its default), and the stage position as profile Home.");
    run({"capture", file, "Bright", "Gain=Camera.Gain", "Exposure=Camera.Exposure", "Binning=Camera.Binning",
         "Laser=Lasers(1).Power", "--category", "imaging", "--default"});
    run({"capture", file, "Home", "X=Stage.X", "Y=Stage.Y", "--category", "stage"});
    run({"list", file});
    run({"show", file, "Bright"});
    say("Someone turns the gain up. diff shows what no longer matches the stored profile (exit status 1), "
        "match the profiles the instrument still matches.");
    run({"instrument", "set", "Camera.Gain", "350"});
    // Gain is now 350 while Bright stored 200, so diff is expected to end with exit_differs.
    run({"diff", file, "Bright"}, exit_differs);
    run({"match", file});
    say("Apply Bright again: the instrument matches it once more.");
    run({"apply", file, "Bright"});
    run({"diff", file, "Bright"});
    run({"match", file, "--category", "imaging"});
    say("Make Bright active and watch it while another process turns two knobs: the changes arrive as events.");
    // "--changes 2" matches the two set steps that follow, so the watcher ends by itself after the
    // second.
    run_watch({"watch", file, "Bright", "--changes", "2"},
              {{"instrument", "set", "Camera.Gain", "500"}, {"instrument", "set", "Lasers(1).Power", "42.5"}});
    say("The macro text the profile records.");
    run({"record", file, "Bright"});
    say("Its property-bag form, readable and diffable, and back into another file.");
    run({"export", file, "Bright", xml});
    // The exported file is printed verbatim between the export and the import.
    std::ifstream in(xml);
    std::stringstream text;
    text << in.rdbuf();
    std::fputs(text.str().c_str(), stdout);
    run({"import", xml, copy});
    run({"list", copy});
    say(fmt::format("Done. The files are in {}", dir));
}

}  // namespace

void add_demo_command(tools::command_set& commands) {
    // The arguments sit in a shared_ptr so that the option binding and the run lambda see the same
    // parsed dir.
    auto a = std::make_shared<demo_args>();
    auto* cmd = commands.app().add_subcommand("demo", "A narrated session on a scratch file and the instrument");
    cmd->add_option("--dir", a->dir, "Scratch folder (a new temporary one by default)");
    commands.runs(cmd, [a] {
        demo(*a);
        return exit_ok;
    });
}

}  // namespace acqmode
