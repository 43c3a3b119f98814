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

#include "fakes/self_signed_cert.hpp"

namespace tessaro::testing {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr auto kPollStep = std::chrono::milliseconds(20);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string header_of(const FakeHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return "";
}

bool has_header_of(const FakeHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return true;
    return false;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Whether the peer has closed its side (or the connection broke), without taking any byte.
bool peer_gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// One accepted connection, plain or TLS, read and written whole.
class Stream {
  public:
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Stream() {
        if (ssl_) SSL_free(ssl_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    long read_some(char* buf, std::size_t n) {
        if (ssl_) {
            int r = SSL_read(ssl_, buf, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        ssize_t r = ::recv(fd_, buf, n, 0);
        return r > 0 ? static_cast<long>(r) : -1;
    }

    bool write_all(std::string_view s) {
        while (!s.empty()) {
            long r;
            if (ssl_) {
                r = SSL_write(ssl_, s.data(), static_cast<int>(std::min<std::size_t>(s.size(), 1 << 20)));
            } else {
                r = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
            }
            if (r <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(r));
        }
        return true;
    }

    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }

  private:
    int fd_;
    SSL* ssl_;
};

// Buffered reading of request heads and bodies; what is read beyond one request stays for the next.
class Reader {
  public:
    explicit Reader(Stream& s) : s_(s) {}

    std::optional<std::string> head() {
        for (;;) {
            auto end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string h = buf_.substr(0, end + 2);
                buf_.erase(0, end + 4);
                return h;
            }
            if (buf_.size() > kMaxHead || !fill()) return std::nullopt;
        }
    }

    std::optional<std::string> exact(std::size_t n) {
        while (buf_.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }

    std::optional<std::string> line() {
        for (;;) {
            auto end = buf_.find("\r\n");
            if (end != std::string::npos) {
                std::string l = buf_.substr(0, end);
                buf_.erase(0, end + 2);
                return l;
            }
            if (buf_.size() > kMaxHead || !fill()) return std::nullopt;
        }
    }

    std::optional<std::string> chunked_body() {
        std::string body;
        for (;;) {
            auto size_line = line();
            if (!size_line) return std::nullopt;
            std::size_t n = 0;
            try {
                n = std::stoul(*size_line, nullptr, 16);
            } catch (...) {
                return std::nullopt;
            }
            if (n == 0) {
                // Trailers, then the blank line.
                for (;;) {
                    auto t = line();
                    if (!t) return std::nullopt;
                    if (t->empty()) return body;
                }
            }
            if (body.size() + n > kMaxBody) return std::nullopt;
            auto chunk = exact(n);
            auto crlf = exact(2);
            if (!chunk || !crlf) return std::nullopt;
            body += *chunk;
        }
    }

    // What arrived after the last request read.
    std::string take_rest() { return std::exchange(buf_, {}); }

  private:
    bool fill() {
        char tmp[16384];
        long r = s_.read_some(tmp, sizeof tmp);
        if (r <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(r));
        return true;
    }

    Stream& s_;
    std::string buf_;
};

struct ParsedRequest {
    FakeRequest request;
    bool keep_alive = true;
};

std::optional<ParsedRequest> read_request(Reader& reader, bool tls) {
    auto head = reader.head();
    if (!head) return std::nullopt;
    ParsedRequest out;
    FakeRequest& r = out.request;
    r.tls = tls;
    std::string_view h = *head;
    auto eol = h.find("\r\n");
    std::string_view first = h.substr(0, eol);
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(first.substr(0, sp1));
    r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = first.substr(sp2 + 1);
    h.remove_prefix(eol + 2);
    while (!h.empty()) {
        eol = h.find("\r\n");
        std::string_view l = h.substr(0, eol);
        h.remove_prefix(eol == std::string_view::npos ? h.size() : eol + 2);
        auto colon = l.find(':');
        if (colon == std::string_view::npos) continue;
        r.headers.emplace_back(std::string(l.substr(0, colon)),
                               std::string(trim_blanks(l.substr(colon + 1))));
    }
    std::string path_and_query = r.target;
    if (r.target.starts_with("http://") || r.target.starts_with("https://")) {
        auto slash = r.target.find('/', r.target.find("//") + 2);
        path_and_query = slash == std::string::npos ? "/" : r.target.substr(slash);
    }
    auto q = path_and_query.find('?');
    r.path = path_and_query.substr(0, q);
    if (q != std::string::npos) r.query = path_and_query.substr(q + 1);

    std::string te = lower(header_of(r.headers, "transfer-encoding"));
    if (te.find("chunked") != std::string::npos) {
        auto body = reader.chunked_body();
        if (!body) return std::nullopt;
        r.body = std::move(*body);
    } else if (has_header_of(r.headers, "content-length")) {
        std::size_t n = 0;
        try {
            n = std::stoul(header_of(r.headers, "content-length"));
        } catch (...) {
            return std::nullopt;
        }
        if (n > kMaxBody) return std::nullopt;
        auto body = reader.exact(n);
        if (!body) return std::nullopt;
        r.body = std::move(*body);
    }
    std::string connection = lower(header_of(r.headers, "connection"));
    out.keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                           : connection.find("keep-alive") != std::string::npos;
    return out;
}

bool is_loopback_host(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Splits "host:port" (the host possibly in brackets).
std::optional<std::pair<std::string, std::string>> split_authority(std::string_view a) {
    auto colon = a.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == a.size()) return std::nullopt;
    std::string host(a.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::make_pair(host, std::string(a.substr(colon + 1)));
}

int connect_to(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(res);
    return fd;
}

bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t r = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (r <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
}

std::string answer_head(const FakeAnswer& a, bool closing) {
    std::string out =
        "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason_phrase(a.status)) + "\r\n";
    for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
    bool no_body = a.status == 204 || a.status == 304 || (a.status >= 100 && a.status < 200);
    if (a.kind == FakeAnswer::Kind::Chunked || a.kind == FakeAnswer::Kind::Endless) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!no_body && !has_header_of(a.headers, "content-length")) {
        out += "Content-Length: " + std::to_string(a.declared_length.value_or(a.body.size())) + "\r\n";
    }
    if (closing) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out = size;
    out += data;
    out += "\r\n";
    return out;
}

void ignore_sigpipe_once() {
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

FakeAnswer& FakeAnswer::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeAnswer& FakeAnswer::after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
}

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
        if (!tls_->ctx || SSL_CTX_use_certificate(tls_->ctx, cert.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tls_->ctx, cert.key.get()) != 1) {
            std::fprintf(stderr, "fake server: TLS context failed\n");
            std::abort();
        }
        certificate_pem_ = cert.cert_pem;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !acceptor_.joinable()) return;
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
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
    return !changed_.wait_for(lock, d, [this] { return stopping_; });
}

std::string FakeServer::base_url() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::on(std::string method, std::string path, FakeAnswer answer) {
    on(std::move(method), std::move(path), [answer](const FakeRequest&) { return answer; });
}

void FakeServer::on(std::string method, std::string path, FakeHandler handler) {
    std::lock_guard lock(mutex_);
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
    changed_.notify_all();
}

FakeAnswer FakeServer::answer_for(const FakeRequest& request) {
    FakeHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find({request.method, request.path});
        handler = it != scripts_.end() ? it->second : fallback_;
    }
    return handler(request);
}

void FakeServer::accept_loop() {
    for (;;) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        ++accepted_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeServer::serve(int fd) {
    // Every descriptor this connection opens is registered, so that stop() can wake its blocked reads;
    // it is closed only after it is no longer registered.
    auto forget = [this](int f) {
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), f), open_fds_.end());
        }
        ::close(f);
    };
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_->ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            forget(fd);
            return;
        }
    }
    {
        Stream stream(fd, ssl);
        Reader reader(stream);
        for (;;) {
            auto parsed = read_request(reader, stream.tls());
            if (!parsed) break;
            FakeRequest request = parsed->request;
            const bool connect = request.method == "CONNECT";
            const bool absolute = request.target.starts_with("http://");
            bool scripted_connect = false;
            if (connect) {
                std::lock_guard lock(mutex_);
                scripted_connect = scripts_.count({"CONNECT", request.path}) > 0;
            }
            if ((connect && !scripted_connect) || absolute) {
                record(request);
                if (stream.tls()) {
                    stream.write_all(answer_head(FakeAnswer::text(400, ""), true));
                    break;
                }
                // A forward proxy to the loopback only: nothing a test sends leaves the machine.
                std::string authority =
                    connect ? request.target : request.target.substr(7, request.target.find('/', 7) - 7);
                auto hp = split_authority(authority);
                if (!hp || !is_loopback_host(hp->first)) {
                    stream.write_all(answer_head(FakeAnswer::text(403, ""), true));
                    break;
                }
                int upstream = connect_to(hp->first, hp->second);
                if (upstream < 0) {
                    stream.write_all(answer_head(FakeAnswer::text(502, ""), true));
                    break;
                }
                {
                    std::lock_guard lock(mutex_);
                    open_fds_.push_back(upstream);
                }
                bool ok = true;
                if (connect) {
                    ok = stream.write_all("HTTP/1.1 200 Connection established\r\n\r\n") &&
                         send_all(upstream, reader.take_rest());
                } else {
                    std::string forwarded =
                        request.method + " " +
                        (request.path + (request.query.empty() ? "" : "?" + request.query)) + " HTTP/1.1\r\n";
                    for (const auto& [n, v] : request.headers) {
                        std::string ln = lower(n);
                        if (ln.starts_with("proxy-") || ln == "connection" || ln == "content-length" ||
                            ln == "transfer-encoding")
                            continue;
                        forwarded += n + ": " + v + "\r\n";
                    }
                    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                        request.method == "PATCH")
                        forwarded += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
                    forwarded += "Connection: close\r\n\r\n" + request.body;
                    ok = send_all(upstream, forwarded);
                }
                // Relay both ways until either side ends.
                while (ok && !stopped()) {
                    pollfd p[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
                    int n = ::poll(p, 2, static_cast<int>(kPollStep.count()));
                    if (n < 0) break;
                    if (n == 0) continue;
                    char buf[16384];
                    if (p[0].revents) {
                        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                        if (r <= 0 || !send_all(upstream, std::string_view(buf, static_cast<std::size_t>(r))))
                            break;
                    }
                    if (p[1].revents) {
                        ssize_t r = ::recv(upstream, buf, sizeof buf, 0);
                        if (r <= 0 || !send_all(fd, std::string_view(buf, static_cast<std::size_t>(r))))
                            break;
                    }
                }
                forget(upstream);
                break;
            }

            record(request);
            FakeAnswer answer = answer_for(request);
            if (answer.delay.count() > 0 && !wait_unless_stopped(answer.delay)) break;
            if (answer.kind == FakeAnswer::Kind::Close) break;
            if (answer.kind == FakeAnswer::Kind::Hang) {
                while (wait_unless_stopped(kPollStep) && !peer_gone(fd)) {
                }
                break;
            }
            const bool head_method = request.method == "HEAD";
            const bool short_body = answer.kind == FakeAnswer::Kind::Whole && answer.declared_length &&
                                    *answer.declared_length > answer.body.size();
            const bool closing = !parsed->keep_alive || answer.close_after || short_body ||
                                 answer.kind == FakeAnswer::Kind::Endless || connect;
            if (!stream.write_all(answer_head(answer, closing))) break;
            if (!head_method) {
                if (answer.body_delay.count() > 0 && !wait_unless_stopped(answer.body_delay)) break;
                bool ok = true;
                switch (answer.kind) {
                    case FakeAnswer::Kind::Whole:
                        ok = stream.write_all(answer.body);
                        break;
                    case FakeAnswer::Kind::Chunked:
                        for (std::size_t i = 0; ok && i < answer.body.size(); i += 1024)
                            ok = stream.write_all(chunk(std::string_view(answer.body).substr(i, 1024)));
                        ok = ok && stream.write_all("0\r\n\r\n");
                        break;
                    case FakeAnswer::Kind::Endless: {
                        const std::string piece = chunk(std::string(16384, 'x'));
                        while (!stopped() && stream.write_all(piece)) {
                        }
                        ok = false;
                        break;
                    }
                    default:
                        break;
                }
                if (!ok) break;
            }
            if (closing) break;
        }
    }
    forget(fd);
}

}  // namespace tessaro::testing
