#pragma once
// Ports on the loopback for the servers that tests start. Many test programs, of several test runs on
// one machine, start servers at the same moment; a port chosen by probing and bound a moment later
// can be taken by another program in between, which then talks to the wrong server. So:
// - a server that can report what it bound (the server binary, the in-process server) listens on
//   port 0, and the test reads the port the kernel gave it;
// - a server that needs its port beforehand (a PostgreSQL cluster, started and stopped again) gets a
//   leased one: a lock file per port, held for the lease's life, keeps every other test process off
//   it, and nothing listened there when it was leased.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessaro::testing {

class PortLease {
public:
    // A port of 26000..31999 (below the kernel's range for outgoing connections, and apart from the
    // test command's own cluster ports); throws when none is to be had.
    static PortLease take();
    PortLease(PortLease&& other) noexcept;
    PortLease& operator=(PortLease&& other) noexcept;
    PortLease(const PortLease&) = delete;
    PortLease& operator=(const PortLease&) = delete;
    ~PortLease();

    std::uint16_t port() const { return port_; }

private:
    PortLease(int lock_fd, std::uint16_t port) : lock_fd_(lock_fd), port_(port) {}
    int lock_fd_ = -1;
    std::uint16_t port_ = 0;
};

// The TCP port on which the process listens, once it does (the first of its listening sockets).
std::optional<std::uint16_t> listening_port(int pid);
// How many connections wait in the listen queue of the process's listening socket for it to accept
// them (none when it does not listen).
std::optional<std::size_t> connections_not_yet_accepted(int pid);

}  // namespace tessaro::testing
