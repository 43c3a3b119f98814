#pragma once
// A client connection on a raw socket that a test holds open and drives byte by byte: for slow,
// silent and misbehaving clients. Also the resident memory of a process, for tests that bound it.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    // Sends all of it unless the server has closed; false when not everything went.
    bool send(std::string_view bytes);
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
