#pragma once
// The serve command's HTTP side: the page, its script, the plotting library, the JSON routes
// and the event stream. Its threads never touch the component: every route's work runs on the
// apartment. Since the page moves hardware, every request needs the random token (the first
// request that carries it in the address gets it as a cookie for the rest), and a change needs
// the token in a header or form field of a POST, never the cookie alone, so no other site's
// page can make one.
#include <atomic>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace acqmode {

class apartment;
class event_hub;
class serve_model;

class web_server {
public:
    web_server(apartment& home, serve_model& model, event_hub& events);
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    // Binds the address (port 0: a free one); throws acqmode::failure when it cannot.
    void bind(const std::string& address, int port);
    // The address to open, token included.
    std::string url() const;
    // Serves until stop(); on its own thread.
    void listen();
    void stop();

private:
    void add_routes();

    apartment& home_;
    serve_model& model_;
    event_hub& events_;
    std::unique_ptr<httplib::Server> server_;
    std::string token_, cookie_name_, host_;
    int port_ = 0;
    std::string chart_script_;
    std::atomic<int> streams_{0};
};

}  // namespace acqmode
