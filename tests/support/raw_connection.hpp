#pragma once
// A client connection on a raw socket to the loopback: the socket under the test client and the
// strict answer reader, and one that a test holds open and drives byte by byte, for slow, silent and
// misbehaving clients. Also the resident memory of a process, for tests that bound it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tessaro::testing {

class RawConnection {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it worked. A small receive buffer makes
    // a client that never reads hold the server up sooner.
    explicit RawConnection(std::uint16_t port, int receive_buffer = 0);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&&) = delete;
    RawConnection(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Ends the connection with a reset when it is dropped, so that many short ones leave no sockets
    // waiting behind them.
    void reset_on_close();
    // Sends all of it unless the server has closed; false when not everything went.
    bool send(std::string_view bytes);
    // How a read ended: the caller's condition held, the server ended the stream (or reset it), or
    // the time-out passed (or waiting failed).
    enum class ReadEnd { Done, Closed, TimedOut };
    // Appends what arrives to `out` until `done(out)` holds after a read, the stream ends, or the
    // time-out passes.
    ReadEnd receive_until(std::string& out, std::chrono::milliseconds timeout,
                          const std::function<bool(std::string_view)>& done);
    // Whatever arrives within the time-out (stops early at the end of the stream).
    std::string receive(std::chrono::milliseconds timeout);
    // Whether the server closed the connection (end of stream or reset) within the time-out; what
    // arrives before that is read and dropped.
    bool closed_by_server(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

// VmRSS of the process in KiB (the calling process by default).
std::size_t resident_kib(pid_t pid = 0);

}  // namespace tessaro::testing
