#include "support/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tessaro::testing {

namespace {

// Shared by every test process of the machine, whoever runs it.
constexpr const char* kLeaseDir = "/tmp/tessaro-test-ports";
constexpr int kFirstPort = 26000;
constexpr int kLastPort = 31999;

std::string lease_dir() {
    std::error_code ignored;
    std::filesystem::create_directories(kLeaseDir, ignored);
    ::chmod(kLeaseDir, 01777);
    return kLeaseDir;
}

// Whether nothing holds the port on the loopback right now.
bool bindable(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

}  // namespace

PortLease PortLease::take() {
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    std::lock_guard lock(mutex);
    const std::string dir = lease_dir();
    std::uniform_int_distribution<int> pick(kFirstPort, kLastPort);
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto port = static_cast<std::uint16_t>(pick(random));
        std::string path = dir + "/" + std::to_string(port);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        ::fchmod(fd, 0666);
        // The lock belongs to this open file: another process, or another lease of this one, fails
        // to take it until this descriptor is closed (also when the process ends, however it ends).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
            ::close(fd);
            continue;
        }
        return PortLease(fd, port);
    }
    throw std::runtime_error("no free port to lease");
}

PortLease::PortLease(PortLease&& other) noexcept : lock_fd_(other.lock_fd_), port_(other.port_) {
    other.lock_fd_ = -1;
    other.port_ = 0;
}

PortLease& PortLease::operator=(PortLease&& other) noexcept {
    if (this != &other) {
        if (lock_fd_ >= 0) ::close(lock_fd_);
        lock_fd_ = other.lock_fd_;
        port_ = other.port_;
        other.lock_fd_ = -1;
        other.port_ = 0;
    }
    return *this;
}

PortLease::~PortLease() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// A TCP socket of the kernel's tables.
struct SocketRow {
    std::uint16_t local_port = 0;
    std::string state;     // "0A" listening, "01" established
    std::size_t queue = 0;  // of a listening socket: the connections not yet accepted
};

// The TCP sockets that the process holds.
std::vector<SocketRow> sockets_of(int pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<SocketRow> rows;
    if (inodes.empty()) return rows;
    // Lines of the tables: "sl local_address rem_address st ... uid timeout inode".
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            auto colon = local.rfind(':');
            if (colon == std::string::npos || !inodes.count(inode)) continue;
            // "tx_queue:rx_queue" in hexadecimal; rx_queue of a listening socket is its accept queue.
            auto queue_colon = queues.find(':');
            std::size_t queue =
                queue_colon == std::string::npos ? 0 : std::stoul(queues.substr(queue_colon + 1), nullptr, 16);
            rows.push_back({static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)), state, queue});
        }
    }
    return rows;
}

}  // namespace

std::optional<std::uint16_t> listening_port(int pid) {
    for (const SocketRow& row : sockets_of(pid))
        if (row.state == "0A") return row.local_port;
    return std::nullopt;
}

std::optional<std::size_t> connections_not_yet_accepted(int pid) {
    for (const SocketRow& row : sockets_of(pid))
        if (row.state == "0A") return row.queue;
    return std::nullopt;
}

}  // namespace tessaro::testing
