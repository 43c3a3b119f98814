/*
 * Builds one NetworkSnapshot from three sources in turn: the adapter list, the TCP listener table
 * and the firewall. Each source may fail without stopping the others, and its fields then keep
 * their defaults; only the firewall part records an error code. The firewall step needs the
 * backend's path first, then evaluates the rules between COM initialise and uninitialise.
 */
#include "tray/network.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::tray {

namespace {

constexpr std::uint32_t kIfTypeEthernet = 6;
constexpr std::uint32_t kIfTypeLoopback = 24;
constexpr std::uint32_t kIfTypeWifi = 71;
constexpr std::uint32_t kOperUp = 1;
constexpr std::uint32_t kDadTentative = 1;
constexpr std::uint32_t kDadDuplicate = 2;

// Leaves out 0.x.x.x, loopback and the self-assigned 169.254.x.x range, which other LAN devices
// cannot normally use to reach the console.
bool usable(const std::array<std::uint8_t, 4>& a) {
    if (a[0] == 0 || a[0] == 127) return false;
    return !(a[0] == 169 && a[1] == 254);
}

Text dotted(const std::array<std::uint8_t, 4>& a) {
    return decimal(a[0]) + u"." + decimal(a[1]) + u"." + decimal(a[2]) + u"." + decimal(a[3]);
}

// Only the low 16 bits hold the port, in network byte order: 3281 is 0x0CD1, arrives as 0xD10C and
// is swapped back.
std::uint16_t port_from_network_order(std::uint32_t raw) {
    auto p = static_cast<std::uint16_t>(raw & 0xFFFF);
    return static_cast<std::uint16_t>((p >> 8) | (p << 8));
}

}  // namespace

void list_lan_ipv4_addresses(NetworkTables& tables, NetworkSnapshot& snapshot) {
    std::vector<AdapterAddresses> adapters;
    std::uint32_t size = kAdapterBufferStartBytes;
    std::uint32_t error = kErrorBufferOverflow;
    // The call updates size when the buffer is too small, and adapters may appear between calls,
    // so it is tried up to three times. Error starts as overflow to let the first pass run.
    for (int attempt = 0; attempt < 3 && error == kErrorBufferOverflow; ++attempt) {
        adapters.clear();
        error = tables.adapters(size, adapters);
    }
    if (error != 0) return;

    bool first_preferred = false;
    for (const auto& adapter : adapters) {
        if (adapter.oper_status != kOperUp || adapter.if_type == kIfTypeLoopback) continue;
        bool preferred = adapter.if_type == kIfTypeEthernet || adapter.if_type == kIfTypeWifi;
        for (const auto& unicast : adapter.unicast) {
            if (unicast.dad_state == kDadTentative || unicast.dad_state == kDadDuplicate) continue;
            if (!usable(unicast.address)) continue;
            Text address = dotted(unicast.address);
            // The first usable address is taken, but the first Ethernet or Wi-Fi address replaces
            // one of another adapter type. After that it stays, whatever follows.
            if (snapshot.first_address.empty() || (preferred && !first_preferred)) {
                snapshot.first_address = address;
                first_preferred = preferred;
            }
            Text name = adapter.friendly_name && !adapter.friendly_name->empty() ? *adapter.friendly_name : u"IPv4";
            if (name.size() > 70) name.resize(70);
            Text line = clipped(u"http://" + address + u":" + decimal(kBackendPort) + u"/   (" + name + u")\n", 200);
            // A line that does not fit is left out whole, so no address is shown in part; a
            // shorter later line may still fit.
            if (snapshot.url_lines.size() + line.size() < kUrlLinesCapacity) snapshot.url_lines += line;
        }
    }
}

NetworkSnapshot build_network_snapshot(NetworkTables& tables, FirewallProbe& firewall) {
    NetworkSnapshot s;
    list_lan_ipv4_addresses(tables, s);

    std::uint32_t bytes = 0;
    // If the table outgrows the size between the two calls, the second fails and
    // listener_table_read stays false, which readers must tell apart from "no listener".
    if (tables.listener_table_size(bytes) == kErrorInsufficientBuffer) {
        std::vector<TcpListenerRow> rows;
        if (tables.listener_table(bytes, rows) == 0) {
            s.listener_table_read = true;
            for (const auto& row : rows) {
                std::uint16_t port = port_from_network_order(row.local_port_network_order);
                bool loopback = row.local_address[0] == 127;
                if (port == kBackendPort) {
                    // A listener on a LAN address wins over one on the loopback address.
                    if (s.web_pid == 0 || !loopback) s.web_pid = row.pid;
                    if (!loopback) s.listens_on_lan = true;
                } else if (port == kDatabasePort) {
                    s.database_pid = row.pid;
                }
            }
        }
    }

    auto backend = firewall.find_backend_path();
    if (!backend) {
        s.firewall_error = backend.error();
        // A missing service has a state of its own because it is expected before installation;
        // other failures leave the rule state unknown.
        s.rule_state = backend.error() == kErrorServiceDoesNotExist ? kRuleNoService : kRuleUnknown;
        return s;
    }
    FwComponents& com = firewall.components();
    if (HResult hr = com.initialize(); failed(hr)) {
        s.firewall_error = win32_from_hresult(hr);
        // Initialisation failed, so there is no uninitialise to balance.
        return s;
    }
    {
        // The block releases rules and then policy before uninitialize runs; COM objects must not
        // outlive it.
        std::unique_ptr<FwPolicy> policy;
        std::unique_ptr<FwRules> rules;
        HResult hr = com.create_policy(policy);
        if (!failed(hr)) hr = policy->rules(rules);
        if (failed(hr))
            s.firewall_error = win32_from_hresult(hr);
        else
            s.rule_state = evaluate_firewall_state(*policy, *rules, *backend);
    }
    com.uninitialize();
    return s;
}

}  // namespace vorn::tray
