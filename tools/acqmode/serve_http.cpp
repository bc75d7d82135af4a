/*
 * Serves the page, its scripts and a JSON API over HTTP, guarded by a random token made once per
 * server. GET requests may carry the token in the address, a header or the per-port cookie that a
 * token in the address sets; POST changes must carry the token itself. Each API route reads its
 * parameters on the HTTP thread, runs the model call on the apartment through call(), and answer()
 * turns the result or the failure into JSON. Event streams read from the hub, and a counter caps
 * how many are open, since each one holds a pool thread.
 */
#include "serve_http.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <sys/random.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "failure.h"
#include "serve_apartment.h"
#include "serve_events.h"
#include "serve_model.h"
#include "serve_web.h"

namespace acqmode {
namespace {

using httplib::Request;
using httplib::Response;
using json = nlohmann::ordered_json;

// Debian's plotting library, served to the page from where the package installs it.
constexpr const char* chart_script_path = "/usr/share/javascript/chart.js/chart.min.js";
constexpr const char* token_header = "X-Acqmode-Token";
// The mark in a served web file is replaced by the token when the file is sent.
constexpr const char* token_mark = "__ACQMODE_TOKEN__";
// Each open event stream holds one of the server's threads.
constexpr int thread_count = 16;
// At most 8 of the 16 pool threads can be held by streams, so the remaining threads stay free for
// other requests.
constexpr int stream_limit = 8;
// How long a stream waits for an event before sending a comment line instead, so the connection is
// never silent for long.
constexpr std::chrono::seconds keep_alive_every{5};

// Sixteen bytes from getrandom, retried on interruption and on short reads, become 32 lowercase
// hex characters.
std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw failure(fmt::format("no random numbers for the access token: {}", std::strerror(errno)),
                          exit_environment);
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
    return text;
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_token(const std::string& given, const std::string& token) {
    // A length mismatch returns at once, so only the length can show in the timing; an empty value
    // never matches the 32-character token.
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// Splits the Cookie header at ';', drops leading spaces and returns the value after the first
// "name=". Example: "a=1; acqmode_8080=ab" with name acqmode_8080 gives "ab"; a missing cookie
// gives an empty string.
std::string cookie_value(const Request& req, const std::string& name) {
    std::string header = req.get_header_value("Cookie");
    std::istringstream parts(header);
    std::string part;
    while (std::getline(parts, part, ';')) {
        auto start = part.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        part.erase(0, start);
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
    }
    return {};
}

const char* content_type(std::string_view path) {
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    return "text/html; charset=utf-8";
}

void send_json(Response& res, int status, const json& body) {
    res.status = status;
    // The replace handler keeps dump from throwing on text that is not valid UTF-8, substituting
    // replacement characters instead.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(Response& res, int status, const std::string& message) { send_json(res, status, {{"error", message}}); }

std::string required(const Request& req, const char* name) {
    if (!req.has_param(name)) throw failure(fmt::format("'{}' is missing", name));
    return req.get_param_value(name);
}

double tolerance_of(const Request& req) {
    // An absent or empty tolerance is 0. Example: "0.05" gives 0.05, while "5%", "-1", "inf" or
    // "1e999" (which sets errno) all fail.
    if (!req.has_param("tolerance") || req.get_param_value("tolerance").empty()) return 0;
    const std::string text = req.get_param_value("tolerance");
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
        throw failure(fmt::format("tolerance '{}': not a number of 0 or more (0.01 is 1%)", text));
    return value;
}

std::vector<std::string> values_of(const Request& req) {
    std::vector<std::string> words;
    for (std::size_t i = 0, n = req.get_param_value_count("value"); i < n; ++i)
        words.push_back(req.get_param_value("value", i));
    return words;
}

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, which the /chart.js route takes as not
    // installed.
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a route's work and answers with its JSON, or with {"error": ...} and a status that
// says whose fault it was: never a stack or an empty reply.
template <class Work>
void answer(Response& res, Work&& work) {
    try {
        // Failures marked exit_environment become 503 and other failures 400; any other exception
        // becomes 500.
        send_json(res, 200, work());
    } catch (const failure& e) {
        send_error(res, e.status() == exit_environment ? 503 : 400, e.what());
    } catch (const std::bad_alloc&) {
        send_error(res, 500, "out of memory");
    } catch (const std::exception& e) {
        send_error(res, 500, e.what());
    }
}

}  // namespace

web_server::web_server(apartment& home, serve_model& model, event_hub& events)
    : home_(home), model_(model), events_(events), server_(std::make_unique<httplib::Server>()), token_(random_token()),
      chart_script_(read_whole(chart_script_path)) {
    // The fixed pool bounds how many requests run at once, event streams included.
    server_->new_task_queue = [] { return new httplib::ThreadPool(thread_count); };
    // The library's default shares the port (SO_REUSEPORT): a second server on the same port
    // would then take every other connection of the page. Only a quick restart is allowed.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Short, so that a stop does not wait long for idle connections of a browser.
    server_->set_keep_alive_timeout(2);
    server_->set_default_headers(
        {{"Cache-Control", "no-store"},
         {"X-Frame-Options", "DENY"},
         {"X-Content-Type-Options", "nosniff"},
         {"Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"}});
    add_routes();
}

web_server::~web_server() = default;

void web_server::bind(const std::string& address, int port) {
    // errno is cleared first, so only an error left by this bind is reported.
    errno = 0;
    // Port 0 lets the system choose a port and returns it; otherwise a failed bind maps to -1, so
    // port_ is positive only after a successful bind.
    port_ = port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
    if (port_ <= 0) {
        std::string why = errno ? std::string(": ") + std::strerror(errno) : std::string();
        throw failure(fmt::format("cannot listen on {} port {}{}", address, port, why), exit_environment);
    }
    // An address with a colon is taken as IPv6 and bracketed, so url() gives a valid host part.
    host_ = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    // Cookies are kept per host, not per port: each server's cookie has its own name.
    cookie_name_ = fmt::format("acqmode_{}", port_);
}

std::string web_server::url() const { return fmt::format("http://{}:{}/?token={}", host_, port_, token_); }

// Blocks until stop() is called from another thread; bind must have succeeded first.
void web_server::listen() { (void)server_->listen_after_bind(); }

void web_server::stop() { server_->stop(); }

void web_server::add_routes() {
    server_->set_pre_routing_handler([this](const Request& req, Response& res) {
        // A change is checked once its form is read: it needs the token itself, not the cookie.
        if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
        // Only a token in the address sets the cookie, so later requests from that page pass
        // without the token.
        const bool in_address = same_token(req.get_param_value("token"), token_);
        if (in_address || same_token(req.get_header_value(token_header), token_) ||
            same_token(cookie_value(req, cookie_name_), token_)) {
            if (in_address)
                res.set_header("Set-Cookie",
                               fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name_, token_));
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 403;
        res.set_content("This page needs its access token: open the address acqmode serve printed.\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    server_->set_error_handler([](const Request&, Response& res) {
        // A reply that already has a body, such as a JSON error, keeps it; only empty error
        // replies get this text.
        if (!res.body.empty()) return;
        res.set_content(res.status == 404 ? "No such page.\n"
                                          : fmt::format("The request failed (HTTP {}).\n", res.status),
                        "text/plain");
    });
    server_->set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        send_error(res, 500, "the server could not answer this request");
    });

    for (const auto& file : web_files()) {
        const std::string path = file.path == "/index.html" ? "/" : std::string(file.path);
        server_->Get(path, [this, file](const Request&, Response& res) {
            std::string body(file.body);
            // Only the first occurrence of the mark is replaced.
            if (auto at = body.find(token_mark); at != std::string::npos)
                body.replace(at, std::strlen(token_mark), token_);
            res.set_content(body, content_type(file.path));
        });
    }
    server_->Get("/chart.js", [this](const Request&, Response& res) {
        if (chart_script_.empty()) {
            res.status = 404;
            res.set_content(fmt::format("// {} is not installed: the page shows no plots.\n", chart_script_path),
                            "text/javascript");
            return;
        }
        res.set_content(chart_script_, "text/javascript; charset=utf-8");
    });

    server_->Get("/api/files", [this](const Request&, Response& res) {
        // The outer lambda runs on the HTTP thread; only the model call crosses to the apartment,
        // and whatever it throws comes back through call() into answer().
        answer(res, [&] { return home_.call([&] { return model_.files_json(); }); });
    });
    server_->Get("/api/profile", [this](const Request& req, Response& res) {
        answer(res, [&] {
            // Parameters are read and checked before the apartment is entered, so a malformed
            // request never queues work there.
            std::string file = required(req, "file"), profile = required(req, "profile");
            double tolerance = tolerance_of(req);
            return home_.call([&] { return model_.profile_json(file, profile, tolerance); });
        });
    });
    server_->Get("/api/match", [this](const Request& req, Response& res) {
        answer(res, [&] {
            double tolerance = tolerance_of(req);
            return home_.call([&] { return model_.match_json(tolerance); });
        });
    });
    server_->Get("/api/events", [this](const Request&, Response& res) {
        // fetch_add reserves a slot first and gives it back when the old count was already at the
        // limit. Example: with 8 streams open, the ninth request sees 8 and gets 503.
        if (streams_.fetch_add(1) >= stream_limit) {
            --streams_;
            send_error(res, 503, "too many pages are open on this server");
            return;
        }
        // Starting at the next id means a new stream sees only events published after it joined;
        // from and greeted are shared pointers so the provider keeps its place across calls.
        auto from = std::make_shared<std::uint64_t>(events_.next_id());
        auto greeted = std::make_shared<bool>(false);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, from, greeted](std::size_t, httplib::DataSink& sink) {
                std::string text;
                // The first chunk is a hello event carrying the server's time in milliseconds,
                // plus a 1000 ms retry interval for the browser's reconnection.
                if (!*greeted) {
                    *greeted = true;
                    auto now = std::chrono::system_clock::now().time_since_epoch();
                    text = fmt::format("retry: 1000\nevent: hello\ndata: {{\"time\": {}}}\n\n",
                                       std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
                } else {
                    auto got = events_.read(*from, keep_alive_every);
                    if (!got) return false;  // the server stops
                    // An empty read after keep_alive_every becomes a comment line, which
                    // event-stream clients ignore.
                    text = got->empty() ? std::string(": still here\n\n") : std::move(*got);
                }
                // A failed write returns false, which ends the stream.
                return sink.write(text.data(), text.size());
            },
            [this](bool) { --streams_; });
    });

    // Changes: POST only, with the token itself in a header or form field.
    auto change = [this](auto work) {
        // POST requests skip the pre-routing check, so this is their only token check, and a
        // cookie is not accepted here.
        return [this, work](const Request& req, Response& res) {
            if (!same_token(req.get_header_value(token_header), token_) &&
                !same_token(req.get_param_value("token"), token_)) {
                send_error(res, 403, "a change needs the page's access token");
                return;
            }
            answer(res, [&] { return work(req); });
        };
    };
    server_->Post("/api/apply", change([this](const Request& req) {
                      std::string file = required(req, "file"), profile = required(req, "profile");
                      return home_.call([&] { return model_.apply(file, profile); });
                  }));
    server_->Post("/api/capture", change([this](const Request& req) {
                      // category is optional and is empty when not sent.
                      std::string file = required(req, "file"), profile = required(req, "profile"),
                                  into = required(req, "into"), name = required(req, "name"),
                                  category = req.get_param_value("category");
                      return home_.call([&] { return model_.capture(file, profile, into, name, category); });
                  }));
    server_->Post("/api/set", change([this](const Request& req) {
                      std::string file = required(req, "file"), profile = required(req, "profile"),
                                  setting = required(req, "setting");
                      // Every "value" parameter is passed on in order, so a setting can receive
                      // several words or none.
                      std::vector<std::string> words = values_of(req);
                      return home_.call([&] { return model_.set_value(file, profile, setting, words); });
                  }));
}

}  // namespace acqmode
