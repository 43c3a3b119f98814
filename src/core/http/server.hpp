#pragma once
// The HTTP/1.1 server: several event loops (io_contexts), one per core, with the accepted connections
// spread over them in turn, and a crew of threads that run them (loops.hpp). Requests are read
// asynchronously (slow or idle clients hold no thread) and each handler then runs inline on the
// thread that read its request, so a handler may block on the database: a loop is run by one thread
// at a time, and a handler that takes long has its loop handed to a spare thread meanwhile, so that
// it stalls only its own request. Many threads on one loop would wake each other for every handler;
// one thread per loop with spares for the long requests keeps both the speed and the threads to wait
// on the database with. Answers may be streamed.
// A graceful stop closes the listener, lets requests in progress finish, closes idle connections and
// returns once every connection has closed.
//
// Hostile clients are kept within bounds: a request head must arrive whole within header_timeout of
// the moment the connection starts waiting for it (which also ends idle keep-alive connections), a
// body may pause at most body_timeout, must average min_body_rate after a grace and must be whole
// within body_total_timeout, an answer's client may take nothing for at most write_timeout, and at
// most max_connections are open at once. At that limit a new connection takes the place of the one
// that has waited longest for its next request; when none waits, the new one is closed at once.
//
// Bodies are read only when they may be: a body that may be larger than the default limit is read
// after the application's head-only layers have let its request on (and "100 Continue" is sent only
// then), and the bodies that all connections hold together stay within body_budget bytes; a body
// that would go past it is refused with 503.
//
// Framing that could make a proxy in front and this server see different requests in the same bytes
// (see wire::framing_refusal) is refused before any of the body is read, and the connection closes.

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
    // The event loops; 0: one per processor core. At most half the threads, so that as many are left
    // to take over the loops of handlers that wait.
    std::size_t loops = 0;
    // 0: derived from the process's limit on open descriptors (see default_max_connections).
    std::size_t max_connections = 0;
    std::size_t header_limit = 32 * 1024;
    std::chrono::milliseconds header_timeout{std::chrono::seconds(20)};
    std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
    // After the grace, a body must have arrived at this average rate (bytes per second) or the
    // connection is closed: a client that keeps every connection busy with trickled bodies must then
    // send max_connections KiB every second.
    std::size_t min_body_rate = 1024;
    std::chrono::milliseconds body_rate_grace{std::chrono::seconds(10)};
    // However fast a body began: the rate averages from its start, so a burst alone could otherwise
    // buy a trickle hours of time. Enough for the largest upload over a slow office line.
    std::chrono::milliseconds body_total_timeout{std::chrono::minutes(15)};
    // The request-body bytes that all connections together may hold at once; at least the largest
    // route limit, so that every body that may be sent can be read.
    std::size_t body_budget = std::size_t{1} << 30;
    std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
};

// Half the descriptors the process may open, less a reserve for the database pool, files and
// outside programs, and never more than 4096: each connection waiting for a head may hold up to
// about twice the header limit.
std::size_t default_max_connections();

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

    // Connections open at this moment.
    std::size_t open_connections() const;
    std::size_t max_connections() const;
    // The request-body bytes that connections hold at this moment, against body_budget.
    std::size_t body_bytes_held() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tessaro::http
