/*
 * Opens TCP connections to the loopback and reads from them under a deadline. fd_ carries the
 * whole state: it is -1 after a failed connect or a move, and then sending fails and reading ends
 * at once as Closed. receive and closed_by_server are both receive_until with a condition that
 * never holds. Apart from the sockets, resident_kib reads a process's memory use from /proc.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace tessaro::testing {

RawConnection::RawConnection(std::uint16_t port, int receive_buffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Set before connect, because TCP agrees on the window scale during the handshake.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool RawConnection::send(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would by default end the test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawConnection::reset_on_close() {
    linger reset{1, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

RawConnection::ReadEnd RawConnection::receive_until(std::string& out, std::chrono::milliseconds timeout,
                                                    const std::function<bool(std::string_view)>& done) {
    if (fd_ < 0) return ReadEnd::Closed;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        // Recomputed on each pass, so a server that sends one byte at a time cannot stretch the
        // time-out: 300 ms into a time-out of 1000, poll waits at most 700.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ReadEnd::TimedOut;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) return ReadEnd::TimedOut;
        if (ready == 0) continue;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return ReadEnd::Closed;  // end of stream, or a reset
        out.append(buf, static_cast<std::size_t>(n));
        if (done(out)) return ReadEnd::Done;
    }
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) {
    std::string out;
    receive_until(out, timeout, [](std::string_view) { return false; });
    return out;
}

bool RawConnection::closed_by_server(std::chrono::milliseconds timeout) {
    std::string dropped;
    return receive_until(dropped, timeout, [](std::string_view) { return false; }) == ReadEnd::Closed;
}

std::size_t resident_kib(pid_t pid) {
    std::ifstream in(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Goes word by word to the key and skips the rest of other lines; "VmRSS: 5120 kB" gives 5120,
    // an unreadable file or a missing key 0.
    while (in >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace tessaro::testing
