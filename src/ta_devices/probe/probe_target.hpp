#pragma once
// Where a device is probed and how: the host and port from its stored address (`host` and `port`, or
// else its `stream_url`, whose user name and password are dropped), and the greeting it is sent (the
// RTSP OPTIONS request for cameras and RTSP addresses, HTTPS for TLS ports and addresses, a plain HTTP
// HEAD otherwise). Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::ta_devices::probe {

struct ProbeTarget {
    std::string host;
    std::uint16_t port = 0;
    std::string text() const { return host + ":" + std::to_string(port); }
};

// None when neither the host nor the stream address gives a host.
std::optional<ProbeTarget> probe_target(std::string_view host, std::int32_t port, std::string_view stream_url);

enum class ProbeKind { Rtsp, Https, HttpTcp };

ProbeKind probe_kind(std::string_view device_type, std::uint16_t port, std::string_view stream_url);

}  // namespace tessaro::ta_devices::probe
