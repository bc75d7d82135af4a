// acqmode demo: a narrated session on a scratch file and the instrument: each step is the
// acqmode command a person would type, run as its own process, with its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "commands.h"
#include "failure.h"
#include "registration.h"

extern char** environ;

namespace acqmode {
namespace {

struct demo_args {
    std::string dir;
};

std::string self() { return own_folder() + "/acqmode"; }

pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    std::string program = self();
    argv.push_back(program.data());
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

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void say(const std::string& text) {
    std::printf("\n# %s\n", text.c_str());
    std::fflush(stdout);
}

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
    std::printf("%s\n", shown(args).c_str());
    std::fflush(stdout);
    int status = wait_for(spawn(args, -1));
    if (status != expected) throw failure(fmt::format("the step \"{}\" ended with status {}", shown(args).substr(2), status), exit_environment);
    if (status != exit_ok) std::printf("(exit status %d)\n", status);
}

// Starts `acqmode watch`, waits until it is watching, runs the changes, then lets it finish.
void run_watch(const std::vector<std::string>& watch_args, const std::vector<std::vector<std::string>>& changes) {
    std::printf("%s &\n", shown(watch_args).c_str());
    std::fflush(stdout);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw failure("cannot make a pipe", exit_environment);
    pid_t watcher = spawn(watch_args, fds[1]);
    close(fds[1]);
    std::string seen;
    auto relay = [&](int timeout_ms) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) return false;
        std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
        std::fflush(stdout);
        seen.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    for (int i = 0; i < 100 && seen.find("watching") == std::string::npos; ++i) relay(100);
    for (const auto& change : changes) {
        run(change);
        for (int i = 0; i < 5; ++i) relay(100);
    }
    // The watcher stops by itself after the changes it was told to expect; it is stopped if they do not arrive.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(watcher, nullptr, WNOHANG) == watcher) {
            while (relay(0)) {
            }
            close(fds[0]);
            return;
        }
        relay(100);
    }
    kill(watcher, SIGINT);
    while (relay(200)) {
    }
    close(fds[0]);
    (void)wait_for(watcher);
    std::printf("(stopped the watcher: not every change arrived)\n");
}

void demo(const demo_args& a) {
    std::string dir = a.dir;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "acqmode-demo-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw failure("cannot make a scratch folder", exit_environment);
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    std::string file = dir + "/demo.stg", xml = dir + "/bright.xml";
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".bak");
    std::printf("acqmode demo: scratch folder %s\n", dir.c_str());

    say("The instrument starts from its start-up values; set the camera up for bright samples.");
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
    say("Someone turns the gain up. diff shows what no longer matches the stored profile (exit status 1).");
    run({"instrument", "set", "Camera.Gain", "350"});
    run({"diff", file, "Bright"}, exit_differs);
    run({"match", file});
    say("Apply Bright again: the instrument matches it once more.");
    run({"apply", file, "Bright"});
    run({"diff", file, "Bright"});
    run({"match", file, "--category", "imaging"});
    say("Make Bright active and watch: changes made to the hardware arrive as events.");
    run_watch({"watch", file, "Bright", "--changes", "2"},
              {{"instrument", "set", "Camera.Gain", "500"}, {"instrument", "set", "Lasers(1).Power", "42.5"}});
    say("The macro text the profile records, and its property-bag form.");
    run({"record", file, "Bright"});
    run({"export", file, "Bright", xml});
    std::ifstream in(xml);
    std::stringstream text;
    text << in.rdbuf();
    std::fputs(text.str().c_str(), stdout);
    say(fmt::format("Done. The files are in {}", dir));
}

}  // namespace

void add_demo_command(CLI::App& app) {
    auto a = std::make_shared<demo_args>();
    auto* cmd = app.add_subcommand("demo", "A narrated session on a scratch file and the instrument");
    cmd->add_option("--dir", a->dir, "Scratch folder (a new temporary one by default)");
    cmd->callback([a] { demo(*a); });
}

}  // namespace acqmode
