#pragma once
// What the tray program knows of the network: the usable IPv4 addresses with the console address on
// each, which processes listen on TCP 3281 (backend) and 15488 (database server), whether the backend
// listens beyond the machine itself, and the state of the LAN firewall rule.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "tray/firewall.hpp"

namespace vorn::tray {

struct NetworkSnapshot {
    Text first_address;           // dotted decimal, at most 15 characters; empty for none
    Text url_lines;               // one line per usable address, fewer than 640 characters in all
    std::uint32_t web_pid = 0;       // listener on TCP 3281
    std::uint32_t database_pid = 0;  // listener on TCP 15488
    std::uint32_t firewall_error = 0;
    bool listens_on_lan = false;      // a 3281 listener bound to an address not in 127.0.0.0/8
    bool listener_table_read = false;
    LanRuleState rule_state = kRuleUnknown;
    bool operator==(const NetworkSnapshot&) const = default;
};

// One adapter as IP Helper lists it (IPv4 family).
struct AdapterAddresses {
    std::uint32_t oper_status = 0;  // 1: up
    std::uint32_t if_type = 0;      // 6 Ethernet, 24 loopback, 71 IEEE 802.11
    std::optional<Text> friendly_name;
    struct Unicast {
        std::array<std::uint8_t, 4> address{};
        std::uint32_t dad_state = 0;  // 1 tentative, 2 duplicate
    };
    std::vector<Unicast> unicast;
};

// One row of the IPv4 TCP listener table with owning process ids.
struct TcpListenerRow {
    std::array<std::uint8_t, 4> local_address{};
    std::uint32_t local_port_network_order = 0;  // as the table holds it
    std::uint32_t pid = 0;
};

// The IP Helper calls.
class NetworkTables {
public:
    virtual ~NetworkTables() = default;
    // GetAdaptersAddresses into a buffer of `buffer_bytes`: 0 with the adapters, or the error; 111 with
    // the size needed in `buffer_bytes`.
    virtual std::uint32_t adapters(std::uint32_t& buffer_bytes, std::vector<AdapterAddresses>& out) = 0;
    // The size of the listener table: the error of asking without buffer (122 when one is needed).
    virtual std::uint32_t listener_table_size(std::uint32_t& bytes) = 0;
    virtual std::uint32_t listener_table(std::uint32_t bytes, std::vector<TcpListenerRow>& out) = 0;
};

inline constexpr std::uint32_t kAdapterBufferStartBytes = 15000;
inline constexpr std::size_t kUrlLinesCapacity = 640;

void list_lan_ipv4_addresses(NetworkTables& tables, NetworkSnapshot& snapshot);

// The firewall part of the snapshot: FindBackendPath, then the rule state under COM of its own.
class FirewallProbe {
public:
    virtual ~FirewallProbe() = default;
    virtual std::expected<Text, std::uint32_t> find_backend_path() = 0;
    virtual FwComponents& components() = 0;
};

NetworkSnapshot build_network_snapshot(NetworkTables& tables, FirewallProbe& firewall);

}  // namespace vorn::tray
