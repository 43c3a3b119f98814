#include "core/http/connection.hpp"

#include "core/db/pool.hpp"
#include "core/http/loops.hpp"

#include <malloc.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>

namespace tessaro::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kStreamChunk = 64 * 1024;
// After refusing a body it did not read, the server still takes (and drops) this much of it, so the
// client sees the answer instead of a reset connection.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// What the read buffer may hold beyond a whole head: one read's worth of what follows it.
constexpr std::size_t kReadAhead = 64 * 1024;
// An answer this large took much more room than it has while it was built.
constexpr std::size_t kLargeAnswer = 4 * 1024 * 1024;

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

// A request the parser refused, as against a connection that ended or went silent.
bool is_malformed_request(beast::error_code ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::int64_t now_ticks() {
    // Never 0, which means "busy".
    return std::max<std::int64_t>(1, Clock::now().time_since_epoch().count());
}

// Peeks at the socket without taking anything: an orderly close or a reset means the client left.
// Data is a pipelined next request, not a departure.
bool client_left(int fd) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The registry

bool ConnectionRegistry::admit(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evict) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (open_.size() - evictions_pending_ >= max_) {
        // The one that has waited longest for its next request makes room; a scan is cheap next to
        // what a connection costs, and happens only at the limit.
        std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
        for (const auto& candidate : open_) {
            std::int64_t since = candidate->waiting_since();
            if (since != 0 && !candidate->marked_for_eviction_ && since < oldest) {
                oldest = since;
                evict = candidate;
            }
        }
        if (!evict) return false;
        evict->marked_for_eviction_ = true;
        ++evictions_pending_;
    }
    open_.insert(c);
    return true;
}

void ConnectionRegistry::remove(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex_);
    if (c->marked_for_eviction_) {
        c->marked_for_eviction_ = false;
        --evictions_pending_;
    }
    open_.erase(c);
    if (stopping_ && open_.empty()) drained_.notify_all();
}

void ConnectionRegistry::keep(Connection& c) {
    std::lock_guard lock(mutex_);
    if (c.marked_for_eviction_) {
        c.marked_for_eviction_ = false;
        --evictions_pending_;
    }
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::begin_stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (open_.empty()) drained_.notify_all();
    return {open_.begin(), open_.end()};
}

void ConnectionRegistry::wait_drained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return stopping_ && open_.empty(); });
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

// ---------------------------------------------------------------------------------------------
// The body budget

bool BodyBudget::take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > ceiling_ - std::min(held, ceiling_)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void BodyBudget::give_back(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// One connection

Connection::Connection(tcp::socket socket, ServerShared& server)
    : socket_(std::move(socket)),
      deadline_(socket_.get_executor()),
      server_(server),
      buffer_(server.options.header_limit + kReadAhead) {
    native_handle_ = socket_.native_handle();
    beast::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
        peer_.ip = ep.address().to_string();
        peer_.port = ep.port();
    }
    mark_waiting();
}

void Connection::start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_header(); });
}

void Connection::stop_if_idle() { shut_down_if_waiting(); }

void Connection::evict() {
    if (!shut_down_if_waiting()) server_.registry.keep(*this);
}

bool Connection::shut_down_if_waiting() {
    std::lock_guard lock(descriptor_mutex_);
    if (!descriptor_open_ || waiting_since() == 0) return false;
    shut_down_ = true;
    ::shutdown(native_handle_, SHUT_RDWR);
    return true;
}

bool Connection::begin_request() {
    std::lock_guard lock(descriptor_mutex_);
    waiting_since_.store(0, std::memory_order_relaxed);
    ++deadline_generation_;  // no deadline while the handler runs
    return !shut_down_;
}

void Connection::arm(Clock::time_point when) {
    std::uint64_t generation;
    {
        std::lock_guard lock(descriptor_mutex_);
        generation = ++deadline_generation_;
    }
    deadline_.expires_at(when);
    deadline_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
        if (!ec) self->on_deadline(generation);
    });
}

void Connection::disarm() {
    std::lock_guard lock(descriptor_mutex_);
    ++deadline_generation_;
}

void Connection::on_deadline(std::uint64_t generation) {
    std::lock_guard lock(descriptor_mutex_);
    if (!descriptor_open_ || generation != deadline_generation_) return;
    ::shutdown(native_handle_, SHUT_RDWR);
}

void Connection::mark_waiting() { waiting_since_.store(now_ticks(), std::memory_order_relaxed); }

void Connection::read_header() {
    if (closed_) return;
    if (server_.draining.load()) return close();
    mark_waiting();
    // An idle connection keeps no buffer of its own; one that received a large head gives it back.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    parser_.emplace();
    wire::prepare_parser(*parser_, server_.options.header_limit);
    // One deadline for the whole head, from the moment the connection waits for it.
    arm_after(server_.options.header_timeout);
    bhttp::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->on_header(ec);
    });
}

void Connection::on_header(beast::error_code ec) {
    if (!begin_request()) return close();
    if (ec) {
        if (ec == bhttp::error::header_limit) return refuse(431);
        if (is_malformed_request(ec)) return refuse(400);
        return close();
    }
    request_ = Request{};
    wire::fill_request_head(*parser_, request_);
    request_.peer = peer_;
    request_.body_limit = server_.app->body_limit(request_.method, request_.path);
    keep_alive_ = parser_->get().keep_alive();
    if (auto status = wire::framing_refusal(*parser_)) return refuse(*status);

    if (wire::announces_body_over(*parser_, request_.body_limit)) {
        // Refused without reading it; the handler's body reader answers 413.
        request_.body_too_large = true;
        keep_alive_ = false;
        return handle();
    }
    if (parser_->is_done()) return handle();
    if (request_.body_limit > kDefaultBodyLimit && wire::body_may_exceed(*parser_, kDefaultBodyLimit)) {
        // Nobody the head-only layers turn away makes the server hold a large body: it is read only
        // once they have let the request on. A refusal is answered without reading it.
        request_.large_body = true;
        bool admitted = false;
        try {
            RequestSection section;
            db::RequestLease lease;
            admitted = server_.app->admit_head(request_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tessaro] request failed: %s\n", e.what());
            return refuse(500);
        } catch (...) {
            std::fprintf(stderr, "[tessaro] request failed\n");
            return refuse(500);
        }
        if (!admitted) {
            keep_alive_ = false;
            return handle();
        }
    }
    start_body();
}

void Connection::start_body() {
    parser_->body_limit(request_.body_limit);
    begin_body_clock();
    if (bhttp::token_list{parser_->get()[bhttp::field::expect]}.exists("100-continue")) {
        auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
        arm_after(server_.options.write_timeout);
        bhttp::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            // The client sends only now: its time begins here.
            self->begin_body_clock();
            self->read_body();
        });
        return;
    }
    read_body();
}

void Connection::begin_body_clock() {
    body_started_ = Clock::now();
    body_due_ = body_started_ + server_.options.body_total_timeout;
    body_received_ = 0;
}

void Connection::read_body() {
    // Piece by piece, so that a pause is measured on its own, and the whole body against the
    // minimum rate: a large upload may take long as long as it keeps coming, up to the total limit.
    const auto& o = server_.options;
    auto deadline = std::min(Clock::now() + o.body_timeout, body_due_);
    if (o.min_body_rate > 0) {
        auto by_rate = body_started_ + o.body_rate_grace +
                       std::chrono::milliseconds(body_received_ * 1000 / o.min_body_rate);
        deadline = std::min(deadline, by_rate);
    }
    arm(deadline);
    bhttp::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->on_body(ec, n);
    });
}

void Connection::on_body(beast::error_code ec, std::size_t n) {
    body_received_ += n;
    disarm();
    bool within_budget = hold_body();
    if (ec == bhttp::error::body_limit) {
        request_.body_too_large = true;
        keep_alive_ = false;
        return handle();
    }
    // A body the parser cannot read (a malformed chunk) is answered like a malformed head.
    if (ec) return is_malformed_request(ec) ? refuse(400) : close();
    if (!within_budget) return refuse(503);
    if (!parser_->is_done()) return read_body();
    request_.body = std::move(parser_->get().body());
    handle();
}

bool Connection::hold_body() {
    std::size_t size = parser_->get().body().size();
    if (size <= body_held_) return true;
    if (!server_.body_budget.take(size - body_held_)) return false;
    body_held_ = size;
    return true;
}

void Connection::release_body() {
    if (body_held_ == 0) return;
    server_.body_budget.give_back(body_held_);
    body_held_ = 0;
}

// Watches the socket while the handler runs: the client closing its end (or resetting the
// connection) means nobody waits for the answer any more. The completion runs on another thread
// while this one is busy with the handler, so it touches only the descriptor, by peeking.
void Connection::watch_client(const std::shared_ptr<ClientPresence>& presence) {
    int fd = native_handle_;
    socket_.async_wait(tcp::socket::wait_read, [presence, fd](beast::error_code ec) {
        if (!ec && client_left(fd)) presence->mark_gone();
    });
    // The reactor reports only new readiness: a close that arrived together with the request, or
    // before the wait was registered, would never be reported, so look once now as well.
    if (client_left(fd)) presence->mark_gone();
}

void Connection::handle() {
    Response res;
    auto presence = std::make_shared<ClientPresence>();
    request_.presence = presence;
    watch_client(presence);
    try {
        // The request's statements share one tested connection, given back once the answer is built.
        RequestSection section;
        db::RequestLease lease;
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
        socket_.cancel(ignored);  // ends the watch
    }
    if (server_.draining.load()) keep_alive_ = false;
    write(std::move(res));
}

template <class Message>
void Connection::fill_header(Message& m, Response& res) {
    m.result(static_cast<unsigned>(res.status));
    m.version(11);
    for (const auto& f : res.headers) m.insert(f.name, f.value);
    if (!res.headers.contains("date")) m.set(bhttp::field::date, http_date());
    m.keep_alive(keep_alive_);
}

void Connection::write(Response res) {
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
        empty_sr_.emplace(*empty_res_);
        return write_until_done(*empty_sr_);
    }
    string_res_.emplace();
    fill_header(*string_res_, res);
    string_res_->body() = std::move(res.body);
    string_res_->prepare_payload();
    string_sr_.emplace(*string_res_);
    write_until_done(*string_sr_);
}

// Writes piece by piece so that the time-out measures how long the client takes nothing, not the
// length of the answer.
template <class Serializer>
void Connection::write_until_done(Serializer& sr) {
    arm_after(server_.options.write_timeout);
    bhttp::async_write_some(socket_, sr, [self = shared_from_this(), &sr](beast::error_code ec, std::size_t) {
        if (ec) return self->after_write(ec);
        if (sr.is_done()) return self->after_write({});
        self->write_until_done(sr);
    });
}

void Connection::write_stream(Response res) {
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
    arm_after(server_.options.write_timeout);
    bhttp::async_write_header(socket_, *stream_sr_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->write_next_chunk();
    });
}

void Connection::write_next_chunk() {
    // The source may block (a file, a database cursor); that only holds this connection, and no
    // deadline runs meanwhile.
    disarm();
    std::optional<std::size_t> n;
    try {
        RequestSection section;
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
    arm_after(server_.options.write_timeout);
    bhttp::async_write(socket_, *stream_sr_, [self = shared_from_this(), last = *n == 0](beast::error_code ec, std::size_t) {
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) return self->close();
        if (last || self->stream_sr_->is_done()) return self->after_write({});
        self->write_next_chunk();
    });
}

void Connection::after_write(beast::error_code ec) {
    // The room a large answer took (a board of ten thousand employees takes some tens of MiB while it
    // is built) goes back to the system once the answer is sent: the allocator would keep it, once
    // in each of its arenas that served such an answer.
    bool large = string_res_ && string_res_->body().size() >= kLargeAnswer;
    string_sr_.reset();
    string_res_.reset();
    if (large) ::malloc_trim(0);
    empty_sr_.reset();
    empty_res_.reset();
    stream_sr_.reset();
    stream_res_.reset();
    source_.reset();
    chunk_ = {};
    if (ec) return close();
    if (!keep_alive_) return linger_close();
    request_ = Request{};
    parser_.reset();
    release_body();
    read_header();
}

// Half-closes, then drops what the client still sends for a short while before closing, so an
// answer sent before the whole request was read reaches the client.
void Connection::linger_close() {
    request_ = Request{};
    parser_.reset();
    release_body();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_.resize(16 * 1024);
    lingered_ = 0;
    // A lingering connection has nothing more to give: it may make room for a new one.
    mark_waiting();
    arm_after(kLingerTime);
    linger_read();
}

void Connection::linger_read() {
    socket_.async_read_some(net::buffer(linger_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->lingered_ += n;
        if (ec || self->lingered_ > kLingerBytes) return self->close();
        self->linger_read();
    });
}

void Connection::refuse(unsigned status) {
    keep_alive_ = false;
    Response res = empty_response(static_cast<std::uint16_t>(status));
    request_ = Request{};
    write(std::move(res));
}

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    {
        std::lock_guard lock(descriptor_mutex_);
        waiting_since_.store(0, std::memory_order_relaxed);
        descriptor_open_ = false;
        ++deadline_generation_;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    // A pending deadline would keep the connection (and its buffers) alive until it expires.
    deadline_.cancel();
    release_body();
    server_.registry.remove(shared_from_this());
}

}  // namespace tessaro::http
