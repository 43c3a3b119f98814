#pragma once
// The bytes on the wire of the fake outside server: reading requests (heads, bodies of a length or in
// chunks) from a plain or TLS connection, writing answer heads and chunks, and the plain sockets of
// its forward proxy.

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fakes/fake_server.hpp"

namespace tessaro::testing::fake_wire {

inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b);
std::string lower(std::string_view s);
std::string header_of(const FakeHeaders& headers, std::string_view name);
bool has_header_of(const FakeHeaders& headers, std::string_view name);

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

// One request off the connection; none when it ends or sends something that is not a request.
std::optional<ParsedRequest> read_request(Reader& reader, bool tls);

// Whether the peer has closed its side (or the connection broke), without taking any byte.
bool peer_gone(int fd);

bool is_loopback_host(std::string host);
// Splits "host:port" (the host possibly in brackets).
std::optional<std::pair<std::string, std::string>> split_authority(std::string_view a);
// A plain connection to the host and port; -1 when none can be made.
int connect_to(const std::string& host, const std::string& port);
bool send_all(int fd, std::string_view s);

// The status line and headers of an answer, with its framing (length or chunks) and, when the
// connection ends after it, "Connection: close".
std::string answer_head(const FakeAnswer& a, bool closing);
std::string chunk(std::string_view data);

}  // namespace tessaro::testing::fake_wire
