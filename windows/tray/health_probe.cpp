/*
 * Runs one health exchange, collects the body in pieces up to the limit and judges it by searching
 * for two literal fragments, without parsing JSON.
 */
#include "tray/health_probe.hpp"

#include <limits>

namespace vorn::tray {

std::optional<std::uint64_t> health_verdict(std::string_view body) {
    constexpr std::string_view kUptime = "\"uptime_seconds\":";
    constexpr std::string_view kStatusOk = "\"status\":\"ok\"";
    auto at = body.find(kUptime);
    // Both fragments must match to the byte, so a blank after the colon of the status means
    // unhealthy.
    if (at == std::string_view::npos || body.find(kStatusOk) == std::string_view::npos) return std::nullopt;
    std::uint64_t uptime = 0;
    for (std::size_t i = at + kUptime.size(); i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        auto digit = static_cast<std::uint64_t>(body[i] - '0');
        // Tested before multiplying: 18446744073709551616, one above the maximum, saturates at its
        // last digit instead of wrapping to 0.
        if (uptime > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        uptime = uptime * 10 + digit;
    }
    return uptime;
}

bool probe_backend_health(HealthExchange& exchange, std::uint64_t& uptime) {
    bool healthy = false;
    if (exchange.send_and_receive() && exchange.status_code() == 200u) {
        char body[kProbeBodyBytes + 1] = {};
        std::size_t total = 0;
        while (total < kProbeBodyBytes) {
            auto got = exchange.read(body + total, kProbeBodyBytes - total);
            if (!got) {
                // A failed read discards what had arrived, so a broken answer is not judged
                // healthy by its first part.
                total = 0;
                break;
            }
            if (*got == 0) break;
            total += *got;
        }
        if (auto verdict = health_verdict(std::string_view(body, total))) {
            uptime = *verdict;
            healthy = true;
        }
    }
    exchange.close();
    return healthy;
}

}  // namespace vorn::tray
