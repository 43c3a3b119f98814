#pragma once
// The HTTP/1.1 server: one io_context run by many threads. Requests are read asynchronously (slow or
// idle clients hold no thread) and each handler then runs inline on the thread that read its request,
// so a handler may block on the database without stalling other connections. Answers may be streamed.
// A graceful stop closes the listener, lets requests in progress finish, closes idle connections and
// returns once every connection has closed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/router.hpp"

namespace tessaro::http {

struct ServerOptions {
    std::size_t threads = 8;
    std::chrono::seconds request_timeout{60};  // waiting for a request or for more of its body
    std::chrono::seconds write_timeout{60};    // waiting for the client to take more of the answer
    std::size_t header_limit = 32 * 1024;
};

class Server {
public:
    Server(std::shared_ptr<const Application> app, ServerOptions options);
    ~Server();

    // Resolves "host:port" and binds the first address that accepts (backlog 128).
    std::expected<void, std::string> listen(const std::string& host_port);
    std::uint16_t port() const;

    // Serves until shutdown() has drained every connection.
    std::expected<void, std::string> run();
    // Safe from any thread, also before run().
    void shutdown();
    // A shutdown that stays valid after the server is gone (for watchers on other threads).
    std::function<void()> shutdown_handle() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tessaro::http
