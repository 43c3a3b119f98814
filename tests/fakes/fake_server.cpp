/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: read a
 * request, record it, look up its script, write the answer, and go on while the connection may
 * stay open. Proxy requests leave that loop for a relay. mutex_ guards the scripts, the records,
 * the open descriptors and the worker list, and changed_ wakes waiters on a new request or a stop.
 * stop() shuts the sockets down to free blocked threads, joins them, and closes the listener last.
 */
#include "fakes/fake_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fakes/fake_wire.hpp"
#include "fakes/self_signed_cert.hpp"

namespace tessaro::testing {

using namespace fake_wire;

namespace {

// How often a hanging answer looks for a client that left, and an idle relay for a stop.
constexpr auto kPollStep = std::chrono::milliseconds(20);

void ignore_sigpipe_once() {
    // The initialiser of a static runs once even when servers start on several threads; the signal
    // setting then holds for the whole process.
    static bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);  // TLS writes to a client that went away must not end the tests
        return true;
    }();
    (void)done;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
    return header_of(headers, name);
}
bool FakeRequest::has_header(std::string_view name) const {
    return has_header_of(headers, name);
}
nlohmann::json FakeRequest::json() const {
    // The false turns exceptions off, so a malformed body gives a value whose is_discarded() is
    // true.
    return nlohmann::json::parse(body, nullptr, false);
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
    FakeAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers.emplace_back("Content-Type", std::move(content_type));
    return a;
}

FakeAnswer FakeAnswer::json(int status, const nlohmann::json& body) {
    return text(status, body.dump(), "application/json");
}

FakeAnswer FakeAnswer::bytes(int status, std::string body, std::string content_type) {
    return text(status, std::move(body), std::move(content_type));
}

// With no body set, a 302 goes out with Content-Length: 0, so the client need not wait for the
// connection to end.
FakeAnswer FakeAnswer::redirect(int status, std::string location) {
    FakeAnswer a;
    a.status = status;
    a.headers.emplace_back("Location", std::move(location));
    return a;
}

FakeAnswer FakeAnswer::hang() {
    FakeAnswer a;
    a.kind = Kind::Hang;
    return a;
}

FakeAnswer FakeAnswer::close() {
    FakeAnswer a;
    a.kind = Kind::Close;
    return a;
}

FakeAnswer FakeAnswer::endless() {
    FakeAnswer a;
    a.kind = Kind::Endless;
    a.headers.emplace_back("Content-Type", "application/octet-stream");
    return a;
}

// answer() writes these bytes before any head is built, so a status or header set on such an
// answer has no effect; a delay still counts.
FakeAnswer FakeAnswer::raw(std::string bytes) {
    FakeAnswer a;
    a.kind = Kind::Raw;
    a.body = std::move(bytes);
    return a;
}

// Appends without looking for the name, so a header given twice is sent twice. A Content-Length
// given here takes the place of the computed one in a Whole answer.
FakeAnswer& FakeAnswer::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeAnswer& FakeAnswer::after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
}

// Owns the one context from which serve() makes an SSL object for each connection. The header only
// declares the type, so OpenSSL stays out of it.
struct FakeServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : options_(options) {
    ignore_sigpipe_once();
    if (options_.tls) {
        SelfSignedCert cert = make_self_signed_cert();
        tls_ = std::make_unique<Tls>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, so the local cert may
        // end with this block.
        if (!tls_->ctx || SSL_CTX_use_certificate(tls_->ctx, cert.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tls_->ctx, cert.key.get()) != 1) {
            std::fprintf(stderr, "fake server: TLS context failed\n");
            std::abort();
        }
        certificate_pem_ = cert.cert_pem;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below; several servers
    // can so run side by side.
    addr.sin_port = 0;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        std::fprintf(stderr, "fake server: cannot listen on the loopback\n");
        std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    fallback_ = [](const FakeRequest&) { return FakeAnswer::text(404, "not scripted"); };
    // Started last, because the threads that follow from it use the listener, tls_ and fallback_.
    // A client that connects earlier waits in the listen backlog.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // A later call, such as the destructor's after an explicit stop(), finds the acceptor
        // joined and has nothing left to do.
        if (stopping_ && !acceptor_.joinable()) return;
        // Set under the lock that accept_loop() takes after each accept. A new connection is
        // therefore either already in open_fds_ and shut down here, or seen by accept_loop() after
        // the flag is set and closed there.
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        // Shutdown only wakes the threads blocked on these descriptors; the numbers stay taken
        // until each thread closes its own through close_fd().
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    // Must come before the swap: only the acceptor adds workers, so once it has ended the list is
    // complete.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    // Joined without the mutex, since each worker needs it in close_fd() before it can end.
    for (auto& w : workers) w.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

bool FakeServer::stopped() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool FakeServer::wait_unless_stopped(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // wait_for gives the value of the predicate, so a wake-up for a new request just resumes the
    // wait. True means that the whole duration passed.
    return !changed_.wait_for(lock, d, [this] { return stopping_; });
}

std::string FakeServer::base_url() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::on(std::string method, std::string path, FakeAnswer answer) {
    // Wraps the fixed answer in a handler that returns a fresh copy for each request, so the
    // lookup deals with one kind of script.
    on(std::move(method), std::move(path), [answer](const FakeRequest&) { return answer; });
}

void FakeServer::on(std::string method, std::string path, FakeHandler handler) {
    std::lock_guard lock(mutex_);
    // Holds from the next lookup on; a request whose handler answer_for() has already copied still
    // gets the old answer.
    scripts_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeServer::otherwise(FakeHandler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeRequest> FakeServer::requests_to(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeRequest> out;
    for (const auto& r : requests_)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

// Counts the records held now, so after clear_requests() the count begins again at zero.
bool FakeServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::size_t FakeServer::connections_accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void FakeServer::record(FakeRequest request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    // Wakes all waiters because they share one condition variable but wait for different things: a
    // number of requests, or a stop.
    changed_.notify_all();
}

FakeAnswer FakeServer::answer_for(const FakeRequest& request) {
    FakeHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find({request.method, request.path});
        handler = it != scripts_.end() ? it->second : fallback_;
    }
    // Runs on a copy and outside the lock. A handler may thus call requests() or on() without a
    // deadlock, and a slow one does not hold up other connections.
    return handler(request);
}

void FakeServer::accept_loop() {
    for (;;) {
        // Blocks until a client comes or stop() shuts the listener down; the flag, read under the
        // lock, tells a stop from a failed accept, which is simply tried again.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        ++accepted_;
        // Listed before its thread starts and under the same lock, so stop() can reach the
        // connection from the first moment.
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeServer::register_fd(int fd) {
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
}

// A descriptor is closed only once stop() can no longer reach it, so that stop() never shuts down a
// number the system has handed out again.
void FakeServer::close_fd(int fd) {
    {
        std::lock_guard lock(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::close(fd);
}

void FakeServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_->ctx);
        SSL_set_fd(ssl, fd);
        // A client that breaks off the handshake, for instance because it does not trust the
        // certificate, leaves no recorded request, though accept_loop() has counted its
        // connection.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            close_fd(fd);
            return;
        }
    }
    {
        // The inner block ends the stream and the reader while the descriptor is still open;
        // close_fd() comes after it.
        Stream stream(fd, ssl);
        Reader reader(stream);
        for (;;) {
            auto parsed = read_request(reader, stream.tls());
            if (!parsed) break;
            const FakeRequest& request = parsed->request;
            // Recorded before the answer is chosen, so a test can see a request whose answer
            // hangs, comes late or fails.
            record(request);
            bool scripted = false;
            if (request.method == "CONNECT") {
                std::lock_guard lock(mutex_);
                scripted = scripts_.count({"CONNECT", request.path}) > 0;
            }
            // Absolute-form requests are forwarded without a look at the scripts.
            if ((request.method == "CONNECT" && !scripted) || request.target.starts_with("http://")) {
                act_as_proxy(stream, reader, request);
                break;
            }
            // A scripted CONNECT passes false for keep-alive, so its connection ends with the
            // answer.
            if (!answer(stream, request, answer_for(request),
                        parsed->keep_alive && request.method != "CONNECT"))
                break;
        }
    }
    close_fd(fd);
}

bool FakeServer::answer(Stream& stream, const FakeRequest& request, const FakeAnswer& a, bool keep_alive) {
    // Applies to each kind, so even a Close or Raw answer can come late; a stop during the wait
    // ends the connection with nothing written.
    if (a.delay.count() > 0 && !wait_unless_stopped(a.delay)) return false;
    switch (a.kind) {
        case FakeAnswer::Kind::Close:
            return false;
        case FakeAnswer::Kind::Hang:
            while (wait_unless_stopped(kPollStep) && !peer_gone(stream.fd())) {
            }
            return false;
        case FakeAnswer::Kind::Raw:
            stream.write_all(a.body);
            return false;
        default:
            break;
    }
    // With 100 declared and 40 bytes in the body, the client gets 40 and then the end of the
    // connection. Left open, the connection would keep it waiting for the other 60.
    const bool short_body =
        a.kind == FakeAnswer::Kind::Whole && a.declared_length && *a.declared_length > a.body.size();
    // Settled before the head is written, because the head has to announce the close.
    const bool closing = !keep_alive || a.close_after || short_body || a.kind == FakeAnswer::Kind::Endless;
    if (!stream.write_all(answer_head(a, closing))) return false;
    // A HEAD answer carries the headers of the full one, its length included, but no body.
    if (request.method == "HEAD") return !closing;
    if (a.body_delay.count() > 0 && !wait_unless_stopped(a.body_delay)) return false;
    bool ok = true;
    if (a.kind == FakeAnswer::Kind::Whole) {
        ok = stream.write_all(a.body);
    } else if (a.kind == FakeAnswer::Kind::Chunked) {
        // A body of 2500 bytes goes out as chunks of 1024, 1024 and 452, then the zero chunk that
        // ends it. An empty body sends the zero chunk alone.
        for (std::size_t i = 0; ok && i < a.body.size(); i += 1024)
            ok = stream.write_all(chunk(std::string_view(a.body).substr(i, 1024)));
        ok = ok && stream.write_all("0\r\n\r\n");
    } else if (a.kind == FakeAnswer::Kind::Endless) {
        const std::string piece = chunk(std::string(16384, 'x'));
        // Ends only when the server stops or a write fails; no zero chunk follows, so the
        // connection cannot be used again.
        while (!stopped() && stream.write_all(piece)) {
        }
        ok = false;
    }
    return ok && !closing;
}

void FakeServer::act_as_proxy(Stream& stream, Reader& reader, const FakeRequest& request) {
    // The relay below reads and writes the bare descriptor, which would bypass TLS, so the HTTPS
    // form refuses to be a proxy.
    if (stream.tls()) {
        stream.write_all(answer_head(FakeAnswer::text(400, ""), true));
        return;
    }
    const bool tunnel = request.method == "CONNECT";
    // A forward proxy to the loopback only: nothing a test sends leaves the machine.
    std::string authority =
        tunnel ? request.target : request.target.substr(7, request.target.find('/', 7) - 7);
    auto host_port = split_authority(authority);
    if (!host_port || !is_loopback_host(host_port->first)) {
        stream.write_all(answer_head(FakeAnswer::text(403, ""), true));
        return;
    }
    int upstream = connect_to(host_port->first, host_port->second);
    if (upstream < 0) {
        stream.write_all(answer_head(FakeAnswer::text(502, ""), true));
        return;
    }
    // Listed like a client connection, so that stop() can shut down this side of the relay too.
    register_fd(upstream);
    bool ok;
    // In a tunnel, what the reader still holds after the head is already the client's traffic for
    // the other side and must go ahead of the relayed bytes.
    if (tunnel) {
        ok = stream.write_all("HTTP/1.1 200 Connection established\r\n\r\n") &&
             send_all(upstream, reader.take_rest());
    } else {
        // The request again in origin form, on a connection that ends with its answer.
        std::string forwarded = request.method + " " + request.path +
                                (request.query.empty() ? "" : "?" + request.query) + " HTTP/1.1\r\n";
        // Proxy headers and Connection concern this hop only. The length headers are dropped
        // because the body was already decoded from any chunks; its real size is declared below.
        for (const auto& [n, v] : request.headers) {
            std::string name = lower(n);
            if (name.starts_with("proxy-") || name == "connection" || name == "content-length" ||
                name == "transfer-encoding")
                continue;
            forwarded += n + ": " + v + "\r\n";
        }
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
            request.method == "PATCH")
            forwarded += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
        // Asks the upstream to close after its answer, which is what ends the relay.
        forwarded += "Connection: close\r\n\r\n" + request.body;
        ok = send_all(upstream, forwarded);
    }
    // Relay both ways until either side ends.
    const int client = stream.fd();
    while (ok && !stopped()) {
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        int n = ::poll(p, 2, static_cast<int>(kPollStep.count()));
        if (n < 0) break;
        if (n == 0) continue;
        char buf[16384];
        for (int side = 0; side < 2 && ok; ++side) {
            // Errors and hang-ups show in revents as well; recv then returns 0 or less, and the
            // relay ends.
            if (!p[side].revents) continue;
            ssize_t r = ::recv(p[side].fd, buf, sizeof buf, 0);
            ok = r > 0 &&
                 send_all(side == 0 ? upstream : client, std::string_view(buf, static_cast<std::size_t>(r)));
        }
    }
    // Closes the upstream side only; the client's descriptor belongs to serve().
    close_fd(upstream);
}

}  // namespace tessaro::testing
