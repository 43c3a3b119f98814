#pragma once
// The probe of the backend's health route on 127.0.0.1:3281. Healthy means status 200 and, within the
// first 511 bytes of the body, both "uptime_seconds": and "status":"ok".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::tray {

inline constexpr char16_t kProbeUserAgent[] = u"VORNTime Helper";
inline constexpr char16_t kProbeHost[] = u"127.0.0.1";
inline constexpr char16_t kProbePath[] = u"/api/health";
inline constexpr std::uint32_t kProbeStepTimeoutMs = 1200;
inline constexpr std::size_t kProbeBodyBytes = 511;

// One GET of the health route over plain HTTP, without redirects.
class HealthExchange {
public:
    virtual ~HealthExchange() = default;
    // Session, connection, request, sending and receiving the answer head; false on any failure.
    virtual bool send_and_receive() = 0;
    // The status code read as a number, nullopt when it cannot be read.
    virtual std::optional<std::uint32_t> status_code() = 0;
    // Reads at most `max` bytes; 0 at the end, nullopt when the read fails.
    virtual std::optional<std::size_t> read(char* into, std::size_t max) = 0;
    // Closes every handle.
    virtual void close() = 0;
};

// The verdict on a body as far as it was read: the uptime when healthy.
std::optional<std::uint64_t> health_verdict(std::string_view body);

// True when the backend answered healthy; the uptime is filled then.
bool probe_backend_health(HealthExchange& exchange, std::uint64_t& uptime);

}  // namespace vorn::tray
