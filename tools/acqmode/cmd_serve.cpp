// acqmode serve FILE... [--port N] [--bind ADDR]: a web page of the profiles and the live
// instrument, until interrupted. This thread is the apartment: it makes every call into the
// component and the host, runs the host's pending-changes loop, and does the work the HTTP
// threads hand it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "commands.h"
#include "failure.h"
#include "host_root.h"
#include "serve_apartment.h"
#include "serve_events.h"
#include "serve_http.h"
#include "serve_model.h"
#include "session.h"

namespace acqmode {
namespace {

struct serve_args {
    std::vector<std::string> files;
    int port = 0;
    std::string bind = "127.0.0.1";
};

constexpr std::chrono::milliseconds tick_every{1000};

// Written by the signal handler, polled by the loop.
int stop_fd = -1;
void request_stop(int) {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd, &one, sizeof one);
}

class stop_signals {
public:
    stop_signals() {
        stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (stop_fd < 0) throw failure("cannot wait for Ctrl-C: no eventfd", exit_environment);
        struct sigaction action {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
        // A page closed while its answer is written must not end the server.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~stop_signals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
        ::close(stop_fd);
        stop_fd = -1;
    }
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

private:
    struct sigaction old_int_ {
    }, old_term_{};
};

void serve(const serve_args& a) {
    begin_session();
    stop_signals signals;
    event_hub events;
    serve_model model(a.files, events);
    // The host's pending-changes pair; without a host (or a host that has none) nothing arrives, and the
    // page says the instrument is gone when it reads it.
    int change_fd = -1;
    try {
        change_fd = host_change_handle();
    } catch (const failure&) {
    }
    apartment home;
    web_server web(home, model, events);
    web.bind(a.bind, a.port);

    std::printf("%s\n", web.url().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "serving %zu file%s on %s; Ctrl-C stops\n", a.files.size(), a.files.size() == 1 ? "" : "s",
                 a.bind.c_str());

    std::atomic<bool> http_done{false};
    std::thread http([&] {
        web.listen();
        http_done = true;
        // Wakes the loop so it sees the HTTP side has ended.
        const std::uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);
    });

    using clock = std::chrono::steady_clock;
    auto next_tick = clock::now() + tick_every;
    bool stopping = false;
    // Off from a failed delivery until the next tick, so a descriptor left readable does not spin.
    bool hear_changes = true;
    auto begin_stop = [&] {
        stopping = true;
        // The event streams end first: each holds a thread the server's stop waits for.
        events.close();
    };
    while (!(stopping && http_done)) {
        pollfd fds[3] = {{stop_fd, POLLIN, 0}, {home.wake_fd(), POLLIN, 0}, {change_fd, POLLIN, 0}};
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock::now()).count();
        int n = ::poll(fds, fds[2].fd >= 0 && hear_changes ? 3 : 2,
                       stopping ? 50 : static_cast<int>(std::max<long long>(0, wait)));
        if (n < 0 && errno != EINTR && !stopping) {
            std::fprintf(stderr, "acqmode: waiting for work failed: %s; stopping\n", std::strerror(errno));
            begin_stop();
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(stop_fd, &count, sizeof count);
            if (!stopping) begin_stop();
        }
        // What other processes changed is delivered before the work handed in at the same time, so that
        // an apply asked for after another process's change does not start from the values before it.
        if (!stopping && hear_changes && fds[2].fd >= 0 && (fds[2].revents & POLLIN)) {
            try {
                if (apply_host_changes()) model.instrument_changed();
            } catch (const failure&) {
                hear_changes = false;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "acqmode: %s\n", e.what());
            }
        }
        // Work handed in while stopping is still done, so that no HTTP thread waits forever.
        if (fds[1].revents & POLLIN) home.run_pending();
        if (stopping) {
            // Again on each turn: a stop asked for before the server started listening is lost.
            web.stop();
            continue;
        }
        try {
            if (clock::now() >= next_tick) {
                hear_changes = true;
                model.tick();
                next_tick = clock::now() + tick_every;
            }
        } catch (const std::exception& e) {
            // The page says what it can; the server keeps serving.
            std::fprintf(stderr, "acqmode: %s\n", e.what());
        }
    }
    http.join();
    std::fprintf(stderr, "stopped\n");
}

}  // namespace

void add_serve_command(tools::command_set& commands) {
    auto a = std::make_shared<serve_args>();
    auto* cmd =
        commands.app().add_subcommand("serve", "A web page of the profiles and the live instrument, until Ctrl-C");
    cmd->add_option("FILE", a->files, "Profile files to show")->required();
    cmd->add_option("--port", a->port, "Port to listen on (default: a free one)")->check(CLI::Range(0, 65535));
    cmd->add_option("--bind", a->bind, "Address to listen on (default: 127.0.0.1, this machine only)");
    commands.runs(cmd, [a] {
        serve(*a);
        return exit_ok;
    });
}

}  // namespace acqmode
