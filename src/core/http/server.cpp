#include "core/http/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tessaro::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kStreamChunk = 64 * 1024;
// After refusing a body it did not read, the server still takes (and drops) this much of it, so the
// client sees the answer instead of a reset connection.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

// The "date" header, formatted once per second.
std::string http_date() {
    // Each thread keeps its own copy, so no lock is shared between requests.
    thread_local std::time_t cached_at = 0;
    thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    if (now != cached_at) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached = buf;
        cached_at = now;
    }
    return cached;
}

void split_target(std::string_view target, std::string& path, std::string& query) {
    auto q = target.find('?');
    path = std::string(target.substr(0, q));
    query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    // An absolute-form target ("http://host/path") names the path after the authority.
    if (path.starts_with("http://") || path.starts_with("https://")) {
        auto slash = path.find('/', path.find("//") + 2);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
}

}  // namespace

class Session;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    std::shared_ptr<const Application> app;
    ServerOptions options;
    net::io_context ioc;
    // The acceptor lives on a strand of its own so that shutdown can close it while an accept waits.
    tcp::acceptor acceptor{net::make_strand(ioc)};
    std::uint16_t bound_port = 0;

    std::mutex mutex;
    std::condition_variable drained;
    std::unordered_set<std::shared_ptr<Session>> sessions;
    bool stopping = false;
    std::atomic<bool> draining{false};

    Impl(std::shared_ptr<const Application> a, ServerOptions o)
        : app(std::move(a)), options(o), ioc(static_cast<int>(o.threads)) {}

    void accept();
    void remove(const std::shared_ptr<Session>& s);
    void begin_shutdown();
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {
        native_handle_ = stream_.socket().native_handle();
        beast::error_code ec;
        auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) {
            peer_.ip = ep.address().to_string();
            peer_.port = ep.port();
        }
    }

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

    // Called on shutdown from another thread: a connection that waits for its next request is shut
    // down at the socket, which ends its pending read; one in the middle of a request closes after its
    // answer. The socket object itself is only touched by the connection's own handlers.
    void stop_if_idle() {
        if (idle_.load()) ::shutdown(native_handle_, SHUT_RDWR);
    }

private:
    beast::tcp_stream stream_;
    Server::Impl& server_;
    PeerAddress peer_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;
    std::atomic<bool> idle_{false};
    int native_handle_ = -1;
    bool keep_alive_ = false;
    bool closed_ = false;

    // Answer state of the current request.
    std::optional<bhttp::response<bhttp::string_body>> string_res_;
    std::optional<bhttp::response<bhttp::empty_body>> empty_res_;
    std::optional<bhttp::response<bhttp::buffer_body>> stream_res_;
    std::optional<bhttp::response_serializer<bhttp::buffer_body>> stream_sr_;
    std::shared_ptr<BodySource> source_;
    std::vector<char> chunk_;
    std::vector<char> linger_;
    std::size_t lingered_ = 0;

    void read_header() {
        if (closed_) return;
        if (server_.draining.load()) return close();
        idle_ = true;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.options.header_limit));
        parser_->body_limit(boost::none);
        stream_.expires_after(server_.options.request_timeout);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     self->on_header(ec);
                                 });
    }

    void on_header(beast::error_code ec) {
        idle_ = false;
        if (ec) {
            if (ec == bhttp::error::header_limit) return refuse(431);
            if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
                ec == net::error::operation_aborted || ec == net::error::connection_reset || !stream_.socket().is_open())
                return close();
            // Anything else is a request the parser could not read.
            return refuse(400);
        }
        auto& h = parser_->get();
        request_ = Request{};
        request_.method_text = std::string(h.method_string());
        request_.method = parse_method(request_.method_text);
        request_.target = std::string(h.target());
        split_target(request_.target, request_.path, request_.query);
        for (const auto& field : h) request_.headers.add(std::string(field.name_string()), std::string(field.value()));
        request_.peer = peer_;
        request_.body_limit = server_.app->body_limit(request_.method, request_.path);
        keep_alive_ = h.keep_alive();

        auto length = parser_->content_length();
        if (length && *length > request_.body_limit) {
            // Refused without reading it; the handler's body reader answers 413.
            request_.body_too_large = true;
            keep_alive_ = false;
            return handle();
        }
        if (parser_->is_done()) return handle();
        parser_->body_limit(request_.body_limit);
        if (bhttp::token_list{h[bhttp::field::expect]}.exists("100-continue")) {
            auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
            stream_.expires_after(server_.options.write_timeout);
            bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        // Reads piece by piece so the time-out measures silence, not the length of a large upload.
        stream_.expires_after(server_.options.request_timeout);
        bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_body(ec);
        });
    }

    void on_body(beast::error_code ec) {
        if (ec == bhttp::error::body_limit) {
            request_.body_too_large = true;
            keep_alive_ = false;
            return handle();
        }
        if (ec) return close();
        if (!parser_->is_done()) return read_body();
        request_.body = std::move(parser_->get().body());
        handle();
    }

    // Watches the socket while the handler runs: the client closing its end (or resetting the
    // connection) means nobody waits for the answer any more. The completion runs on another thread
    // while this one is busy with the handler, so it touches only the descriptor, by peeking.
    void watch_client(const std::shared_ptr<ClientPresence>& presence) {
        int fd = native_handle_;
        stream_.socket().async_wait(
            tcp::socket::wait_read,
            net::bind_executor(server_.ioc.get_executor(), [presence, fd](beast::error_code ec) {
                if (ec) return;
                char byte;
                ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                // Data is a pipelined next request, not a departure.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    presence->mark_gone();
            }));
    }

    void handle() {
        Response res;
        auto presence = std::make_shared<ClientPresence>();
        request_.presence = presence;
        watch_client(presence);
        try {
            res = server_.app->handle(request_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tessaro] request failed: %s\n", e.what());
            res = empty_response(500);
        } catch (...) {
            std::fprintf(stderr, "[tessaro] request failed\n");
            res = empty_response(500);
        }
        {
            beast::error_code ignored;
            stream_.socket().cancel(ignored);  // ends the watch
        }
        if (server_.draining.load()) keep_alive_ = false;
        write(std::move(res));
    }

    template <class Message>
    void fill_header(Message& m, Response& res) {
        m.result(static_cast<unsigned>(res.status));
        m.version(11);
        for (const auto& f : res.headers) m.insert(f.name, f.value);
        if (!res.headers.contains("date")) m.set(bhttp::field::date, http_date());
        m.keep_alive(keep_alive_);
    }

    void write(Response res) {
        stream_.expires_after(server_.options.write_timeout);
        bool head = request_.method == Method::Head;
        // Interim and bodiless statuses never carry a length.
        bool bodiless_status = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
        if (res.stream && !head && !bodiless_status) return write_stream(std::move(res));
        if (head || bodiless_status) {
            empty_res_.emplace();
            fill_header(*empty_res_, res);
            if (!bodiless_status && !res.headers.contains("content-length")) {
                std::uint64_t length = res.body.size();
                if (res.stream) length = res.stream->length().value_or(0);
                if (!res.stream || res.stream->length()) empty_res_->content_length(length);
            }
            bhttp::async_write(stream_, *empty_res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->after_write(ec);
            });
            return;
        }
        string_res_.emplace();
        fill_header(*string_res_, res);
        string_res_->body() = std::move(res.body);
        string_res_->prepare_payload();
        bhttp::async_write(stream_, *string_res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->after_write(ec);
        });
    }

    void write_stream(Response res) {
        source_ = std::move(res.stream);
        stream_res_.emplace();
        fill_header(*stream_res_, res);
        if (auto length = source_->length())
            stream_res_->content_length(*length);
        else
            stream_res_->chunked(true);
        stream_res_->body().data = nullptr;
        stream_res_->body().more = true;
        stream_sr_.emplace(*stream_res_);
        chunk_.resize(kStreamChunk);
        bhttp::async_write_header(stream_, *stream_sr_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->write_next_chunk();
        });
    }

    void write_next_chunk() {
        // The source may block (a file, a database cursor); that only holds this connection.
        std::optional<std::size_t> n;
        try {
            n = source_->read(std::span<char>(chunk_.data(), chunk_.size()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tessaro] answer body failed: %s\n", e.what());
        }
        if (!n) return close();
        auto& body = stream_res_->body();
        if (*n == 0) {
            body.data = nullptr;
            body.size = 0;
            body.more = false;
        } else {
            body.data = chunk_.data();
            body.size = *n;
            body.more = true;
        }
        stream_.expires_after(server_.options.write_timeout);
        bhttp::async_write(stream_, *stream_sr_, [self = shared_from_this(), last = *n == 0](beast::error_code ec, std::size_t) {
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) return self->close();
            if (last || self->stream_sr_->is_done()) return self->after_write({});
            self->write_next_chunk();
        });
    }

    void after_write(beast::error_code ec) {
        string_res_.reset();
        empty_res_.reset();
        stream_sr_.reset();
        stream_res_.reset();
        source_.reset();
        if (ec) return close();
        if (!keep_alive_) return linger_close();
        request_ = Request{};
        read_header();
    }

    // Half-closes, then drops what the client still sends for a short while before closing, so an
    // answer sent before the whole request was read reaches the client.
    void linger_close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        linger_.resize(16 * 1024);
        lingered_ = 0;
        stream_.expires_after(kLingerTime);
        linger_read();
    }

    void linger_read() {
        stream_.async_read_some(net::buffer(linger_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->lingered_ += n;
            if (ec || self->lingered_ > kLingerBytes) return self->close();
            self->linger_read();
        });
    }

    void refuse(unsigned status) {
        keep_alive_ = false;
        Response res = empty_response(static_cast<std::uint16_t>(status));
        request_ = Request{};
        write(std::move(res));
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        server_.remove(shared_from_this());
    }
};

void Server::Impl::accept() {
    acceptor.async_accept(ioc, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
            // Out of descriptors and similar: keep accepting after a short pause rather than spin.
            auto timer = std::make_shared<net::steady_timer>(self->acceptor.get_executor(), std::chrono::milliseconds(50));
            timer->async_wait([self, timer](beast::error_code) { self->accept(); });
            return;
        }
        {
            std::lock_guard lock(self->mutex);
            if (self->stopping) return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto session = std::make_shared<Session>(std::move(socket), *self);
        {
            std::lock_guard lock(self->mutex);
            self->sessions.insert(session);
        }
        session->start();
        self->accept();
    });
}

void Server::Impl::remove(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mutex);
    sessions.erase(s);
    if (stopping && sessions.empty()) drained.notify_all();
}

void Server::Impl::begin_shutdown() {
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        draining = true;
        open.assign(sessions.begin(), sessions.end());
        if (sessions.empty()) drained.notify_all();
    }
    net::post(acceptor.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->acceptor.close(ignored);
    });
    for (auto& s : open) s->stop_if_idle();
}

Server::Server(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), options)) {}

Server::~Server() {
    impl_->ioc.stop();
}

std::expected<void, std::string> Server::listen(const std::string& host_port) {
    auto colon = host_port.rfind(':');
    if (colon == std::string::npos) return std::unexpected("invalid socket address");
    std::string host = host_port.substr(0, colon);
    std::string port = host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    tcp::resolver resolver(impl_->ioc);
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
    auto work = net::make_work_guard(impl_->ioc);
    impl_->accept();
    std::vector<std::thread> threads;
    std::size_t count = std::max<std::size_t>(1, impl_->options.threads);
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back([this] {
            for (;;) {
                try {
                    impl_->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[tessaro] server thread: %s\n", e.what());
                }
            }
        });
    {
        std::unique_lock lock(impl_->mutex);
        impl_->drained.wait(lock, [&] { return impl_->stopping && impl_->sessions.empty(); });
    }
    work.reset();
    impl_->ioc.stop();
    for (auto& t : threads) t.join();
    return {};
}

void Server::shutdown() { impl_->begin_shutdown(); }

std::function<void()> Server::shutdown_handle() const {
    return [impl = impl_] { impl->begin_shutdown(); };
}

}  // namespace tessaro::http
