/*
 * Works out where a device is probed and which greeting suits it, from its stored fields alone.
 * probe_target yields the host and port, and probe_kind chooses by device type, port and scheme,
 * so it can be given the port that probe_target settled on.
 */
#include "ta_devices/probe/probe_target.hpp"

#include "core/text.hpp"

namespace tessaro::ta_devices::probe {

namespace {

// Digits only, one leading "+" allowed, 0..65535.
std::optional<std::uint16_t> read_port(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so v never exceeds 655359 and a long run of digits cannot wrap
        // around.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::string_view strip_brackets(std::string_view s) {
    while (!s.empty() && s.front() == '[') s.remove_prefix(1);
    while (!s.empty() && s.back() == ']') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<ProbeTarget> probe_target(std::string_view host, std::int32_t port, std::string_view stream_url) {
    std::string_view h = text::trim(host);
    // A given host wins and the stream address is then not looked at; a port outside 1..65535
    // becomes 80.
    if (!h.empty()) return ProbeTarget{std::string(h), port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : std::uint16_t{80}};

    std::string_view url = text::trim(stream_url);
    if (url.empty()) return std::nullopt;
    std::string_view rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.empty()) return std::nullopt;

    auto colon = rest.rfind(':');
    if (colon != std::string_view::npos && colon + 1 < rest.size())
        if (auto p = read_port(rest.substr(colon + 1))) return ProbeTarget{std::string(strip_brackets(rest.substr(0, colon))), *p};
    std::uint16_t default_port = url.starts_with("rtsp://") ? 554 : url.starts_with("https://") ? 443 : 80;
    return ProbeTarget{std::string(rest), default_port};
}

ProbeKind probe_kind(std::string_view device_type, std::uint16_t port, std::string_view stream_url) {
    const std::string url = text::to_lower_ascii(text::trim(stream_url));
    // RTSP is tested first, so a "camera_rtsp" device on port 443 still gets OPTIONS.
    if (device_type == "camera_rtsp" || port == 554 || url.starts_with("rtsp://")) return ProbeKind::Rtsp;
    if (port == 443 || port == 8443 || url.starts_with("https://")) return ProbeKind::Https;
    return ProbeKind::HttpTcp;
}

}  // namespace tessaro::ta_devices::probe
