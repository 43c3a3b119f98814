#pragma once
// The project's HTTP server, serving a given application on a free loopback port inside the test
// process: for tests of the server and the router that need no database.

#include <memory>
#include <thread>

#include "core/http/server.hpp"
#include "support/http_client.hpp"

namespace tessaro::testing {

class InProcessServer {
public:
    explicit InProcessServer(http::Application app, http::ServerOptions options = {});
    ~InProcessServer();

    std::uint16_t port() const { return server_->port(); }
    HttpClient client() const { return HttpClient(port()); }
    const http::Server& server() const { return *server_; }
    // Stops accepting, drains, and waits for the serving thread to end.
    void stop();

private:
    std::unique_ptr<http::Server> server_;
    std::thread thread_;
};

}  // namespace tessaro::testing
