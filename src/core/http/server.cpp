#include "core/http/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "core/http/connection.hpp"
#include "core/http/loops.hpp"

namespace tessaro::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

std::size_t default_max_connections() {
    constexpr std::size_t kCeiling = 4096;
    constexpr std::size_t kReserve = 512;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kCeiling;
    auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    std::size_t usable = descriptors > 2 * kReserve ? descriptors - kReserve : descriptors / 2;
    return std::clamp<std::size_t>(usable, 16, kCeiling);
}

namespace {

// One loop per core, but never more than half the threads, so that as many threads are left to
// take over the loops of requests that wait.
std::size_t loop_count(const ServerOptions& o) {
    std::size_t threads = std::max<std::size_t>(1, o.threads);
    std::size_t loops = o.loops ? o.loops : std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(loops, 1, std::max<std::size_t>(1, threads / 2));
}

}  // namespace

struct Server::Impl {
    // Declared first so that they go last: connections still registered are destroyed before them.
    EventLoops loops;
    // Connections are accepted on a loop and thread of their own, which no request ever holds up.
    net::io_context accept_loop{1};
    ServerShared shared;
    // The acceptor lives on a strand of its own so that shutdown can close it while an accept waits.
    tcp::acceptor acceptor;
    std::thread accept_thread;
    std::size_t next_loop = 0;  // used by the acceptor's handlers only, which its strand serialises
    std::uint16_t bound_port = 0;
    std::mutex stop_mutex;
    bool stop_begun = false;

    Impl(std::shared_ptr<const Application> app, ServerOptions o)
        : loops(loop_count(o), std::max<std::size_t>(1, o.threads)),
          shared{std::move(app), o, BodyBudget(o.body_budget),
                 ConnectionRegistry(o.max_connections ? o.max_connections : default_max_connections())},
          acceptor(net::make_strand(accept_loop)) {}

    // Handlers on the io_context refer to the Impl by plain pointer: it owns the io_context, whose
    // destruction drops them unrun, so none outlives it and none keeps it alive.
    void accept();
    void admit(tcp::socket socket);
    void begin_shutdown();
};

void Server::Impl::accept() {
    // Connections run without strands: each has one operation in flight at a time, and what other
    // threads do to it (stop, eviction) goes through its descriptor under its own lock.
    // Each connection goes to the next loop in turn, which then runs all of its work.
    net::io_context& loop = loops.loop(next_loop);
    next_loop = (next_loop + 1) % loops.size();
    acceptor.async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            // Out of descriptors and similar: keep accepting after a short pause rather than spin.
            auto timer = std::make_shared<net::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(50));
            timer->async_wait([this, timer](beast::error_code) { accept(); });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void Server::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(std::move(socket), shared);
    std::shared_ptr<Connection> evicted;
    if (!shared.registry.admit(connection, evicted)) return;  // the socket closes with the connection
    if (evicted) evicted->evict();
    connection->start();
}

void Server::Impl::begin_shutdown() {
    {
        std::lock_guard lock(stop_mutex);
        if (stop_begun) return;
        stop_begun = true;
    }
    shared.draining = true;
    auto open = shared.registry.begin_stop();
    net::post(acceptor.get_executor(), [this] {
        beast::error_code ignored;
        acceptor.close(ignored);
    });
    for (auto& c : open) c->stop_if_idle();
}

Server::Server(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), options)) {}

Server::~Server() {
    impl_->accept_loop.stop();
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    impl_->loops.stop_and_join();
}

std::expected<void, std::string> Server::listen(const std::string& host_port) {
    auto colon = host_port.rfind(':');
    if (colon == std::string::npos) return std::unexpected("invalid socket address");
    std::string host = host_port.substr(0, colon);
    std::string port = host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    tcp::resolver resolver(impl_->loops.loop(0));
    beast::error_code ec;
    auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    if (ec) return std::unexpected(ec.message());
    if (results.empty()) return std::unexpected("could not resolve to any address");

    std::string last_error = "could not resolve to any address";
    for (const auto& entry : results) {
        tcp::acceptor& a = impl_->acceptor;
        beast::error_code e;
        a.open(entry.endpoint().protocol(), e);
        if (!e) a.set_option(net::socket_base::reuse_address(true), e);
        if (!e) a.bind(entry.endpoint(), e);
        if (!e) a.listen(128, e);
        if (!e) {
            impl_->bound_port = a.local_endpoint().port();
            return {};
        }
        last_error = e.message();
        beast::error_code ignored;
        a.close(ignored);
    }
    return std::unexpected(last_error);
}

std::uint16_t Server::port() const { return impl_->bound_port; }

std::expected<void, std::string> Server::run() {
    auto accepting = net::make_work_guard(impl_->accept_loop);
    impl_->accept();
    impl_->loops.start();
    impl_->accept_thread = std::thread([this] {
        for (;;) {
            try {
                impl_->accept_loop.run();
                return;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[tessaro] server thread: %s\n", e.what());
            }
        }
    });
    impl_->shared.registry.wait_drained();
    accepting.reset();
    impl_->accept_loop.stop();
    impl_->accept_thread.join();
    impl_->loops.stop_and_join();
    return {};
}

void Server::shutdown() { impl_->begin_shutdown(); }

std::function<void()> Server::shutdown_handle() const {
    return [impl = impl_] { impl->begin_shutdown(); };
}

std::size_t Server::open_connections() const { return impl_->shared.registry.size(); }

std::size_t Server::max_connections() const { return impl_->shared.registry.max(); }

std::size_t Server::body_bytes_held() const { return impl_->shared.body_budget.held(); }

}  // namespace tessaro::http
