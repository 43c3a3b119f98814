/*
 * Probes one target and turns the outcome into a verdict with a message and the time spent.
 * run_probe hands HTTPS to the outbound client and the other kinds to tcp_probe, where connect_to,
 * write_all and read_once run in that order on one non-blocking socket and under one deadline.
 * Each reports a Step, and the first that is not Ok becomes the failure message. The connected
 * descriptor passes from connect_to to a Socket, which closes it on every way out.
 */
#include "ta_devices/probe/network_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/outbound/client.hpp"
#include "core/text.hpp"

namespace tessaro::ta_devices::probe {

namespace {

using Clock = std::chrono::steady_clock;

// Ends in its own CRLF, so a greeting can append the next header or the closing blank line
// directly.
constexpr std::string_view kAgent = "User-Agent: VORN-Time-Probe/1.0\r\n";

std::int64_t elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The 2500 is written out here and in https_probe, so a change of kProbeTimeLimit has to be
// carried into both texts.
std::string timed_out(const ProbeTarget& t) {
    return "连接或协议握手超时 (" + t.text() + " > 2500 ms)，设备未开机或网络不可达";
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // open file.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for the event until the deadline: 1 ready, 0 the deadline passed, -1 an error (errno set).
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each turn, so a wait broken off by a signal goes on with what is left
        // instead of starting over. Fractions are cut: with 0.8 ms left this is 0 and the wait
        // ends without a poll.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        return 1;
    }
}

enum class Step { Ok, Timeout, Failed };

// The descriptor is open only when step is Ok, and the caller then owns it; error has text only
// for Failed.
struct Connected {
    Step step = Step::Failed;
    int fd = -1;
    std::string error;
};

// Connects to each resolved address in turn until one accepts.
Connected connect_to(const ProbeTarget& t, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(t.port);
    int rc = ::getaddrinfo(t.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return Connected{Step::Failed, -1, ::gai_strerror(rc)};
    // getaddrinfo takes no time limit, so the time it used is checked before a socket is opened.
    if (Clock::now() >= deadline) {
        ::freeaddrinfo(found);
        return Connected{Step::Timeout, -1, {}};
    }
    Connected out{Step::Failed, -1, "no address"};
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and wait_for can bound the wait.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            out.error = std::strerror(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            out = Connected{Step::Ok, fd, {}};
            break;
        }
        if (errno != EINPROGRESS) {
            out.error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        int ready = wait_for(fd, POLLOUT, deadline);
        // The addresses share the deadline: once it has passed, the rest of the list is not tried.
        if (ready == 0) {
            ::close(fd);
            out = Connected{Step::Timeout, -1, {}};
            break;
        }
        // A refused connection also ends the wait as ready, so SO_ERROR decides: 0 means
        // connected, anything else is the errno of the attempt.
        int err = 0;
        socklen_t len = sizeof err;
        if (ready < 0) err = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == 0) {
            out = Connected{Step::Ok, fd, {}};
            break;
        }
        // Kept while the next address is tried, so when all fail the message is that of the last
        // one.
        out.error = std::strerror(err);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return out;
}

Step write_all(int fd, std::string_view bytes, Clock::time_point deadline, std::string& error) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = wait_for(fd, POLLOUT, deadline);
            if (ready == 0) return Step::Timeout;
            // A failed wait drops out of this branch to the failure below, with the errno that
            // poll set.
            if (ready > 0) continue;
        }
        error = std::strerror(errno);
        return Step::Failed;
    }
    return Step::Ok;
}

// One read of at most 256 bytes: the bytes, or the read's failure.
Step read_once(int fd, Clock::time_point deadline, std::string& bytes, std::string& error) {
    for (;;) {
        int ready = wait_for(fd, POLLIN, deadline);
        if (ready == 0) return Step::Timeout;
        if (ready < 0) {
            error = std::strerror(errno);
            return Step::Failed;
        }
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return Step::Failed;
        }
        // When the peer closes without sending, n is 0: the step is still Ok and bytes is empty,
        // which tcp_probe tests for.
        bytes.assign(buf, static_cast<std::size_t>(n));
        return Step::Ok;
    }
}

std::string first_line(std::string_view bytes) {
    // The device can send any bytes, and the read limit can cut a character in half, so the line
    // is made valid UTF-8 before it enters a message. Without a newline the whole read is the
    // line.
    std::string valid = text::make_valid_utf8(bytes.substr(0, bytes.find('\n')));
    return text::trimmed(valid);
}

ProbeVerdict tcp_probe(const ProbeTarget& t, bool rtsp, Clock::time_point start) {
    // Counted from the caller's start, so time spent before this call shortens what is left for
    // the connection.
    const Clock::time_point deadline = start + kProbeTimeLimit;
    auto failed = [&](std::string message) { return ProbeVerdict{false, std::move(message), elapsed_ms(start)}; };

    Connected c = connect_to(t, deadline);
    if (c.step == Step::Timeout) return failed(timed_out(t));
    if (c.step == Step::Failed) return failed("TCP 连接失败 (" + t.text() + "): " + c.error);
    Socket socket(c.fd);

    const std::string greeting =
        rtsp ? "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n" + std::string(kAgent) + "\r\n"
             : "HEAD / HTTP/1.0\r\nHost: " + t.host + "\r\n" + std::string(kAgent) + "Connection: close\r\n\r\n";
    std::string error;
    Step wrote = write_all(socket.fd(), greeting, deadline, error);
    if (wrote == Step::Timeout) return failed(timed_out(t));
    if (wrote == Step::Failed) return failed("发送协议探测包失败 (" + t.text() + "): " + error);

    std::string bytes;
    Step read = read_once(socket.fd(), deadline, bytes, error);
    if (read == Step::Timeout) return failed(timed_out(t));
    if (read == Step::Failed) return failed("读取设备响应失败 (" + t.text() + "): " + error);
    if (bytes.empty()) return failed("对端未返回任何协议响应 (" + t.text() + ")，可能无真实设备监听");

    const std::string line = first_line(bytes);
    // Only RTSP checks what came back: a web server answering "HTTP/1.1 400 Bad Request" to
    // OPTIONS fails here, while the HTTP probe accepts any bytes at all.
    if (rtsp && !text::to_lower_ascii(line).starts_with("rtsp/"))
        return failed("端口响应非 RTSP 协议 (" + t.text() + "): " + line);
    const std::int64_t ms = elapsed_ms(start);
    return ProbeVerdict{true,
                        std::string(rtsp ? "RTSP" : "HTTP/TCP") + " 真实响应成功（" + t.text() + " · " + line + " · " +
                            std::to_string(ms) + " ms）",
                        ms};
}

ProbeVerdict https_probe(const ProbeTarget& t, Clock::time_point start) {
    outbound::Request r;
    r.method = "GET";
    // An IPv6 address goes into the address in brackets.
    const std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
    r.url = "https://" + host + ":" + std::to_string(t.port) + "/";
    // These limits are the client's own and run from the send, while the reported time still
    // counts from start.
    r.connect_timeout = kProbeTimeLimit;
    r.total_timeout = kProbeTimeLimit;
    r.proxy.mode = outbound::ProxyMode::None;
    r.verify_tls = false;
    r.read_body_of_failures = false;
    r.max_body_bytes = 64 * 1024;
    auto answer = outbound::shared_client().send(r);
    const std::int64_t ms = elapsed_ms(start);
    // Any answer counts, whatever its status; so does one whose body broke off after its head.
    std::optional<int> status;
    if (answer) status = answer->status();
    else if (answer.error().head) status = answer.error().head->status;
    if (status)
        return ProbeVerdict{true, "HTTPS 真实握手成功（" + t.text() + " · HTTP " + std::to_string(*status) + " · " +
                                      std::to_string(ms) + " ms）",
                            ms};
    // Reached only without a status, so answer holds an error here; a success would have set one
    // above.
    const outbound::Error& e = answer.error();
    if (e.kind == outbound::ErrorKind::Setup) return ProbeVerdict{false, "初始化探测客户端失败: " + e.message, ms};
    if (e.kind == outbound::ErrorKind::Timeout)
        return ProbeVerdict{false, "HTTPS 握手超时 (" + t.text() + " > 2500 ms)，设备未开机或网络不可达", ms};
    return ProbeVerdict{false, "HTTPS 连接失败 (" + t.text() + "): " + e.message, ms};
}

}  // namespace

ProbeVerdict run_probe(const ProbeTarget& target, ProbeKind kind, Clock::time_point start) {
    if (kind == ProbeKind::Https) return https_probe(target, start);
    return tcp_probe(target, kind == ProbeKind::Rtsp, start);
}

}  // namespace tessaro::ta_devices::probe
