#pragma once
// The service control manager calls the tray program makes on VORNTimeService, and a clock, so that
// the service actions and the snapshot can run against a fake manager.

#include <cstdint>
#include <expected>

#include "common/text.hpp"

namespace vorn::tray {

using ScHandle = std::uintptr_t;

// Access rights, by value.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServicePauseContinue = 0x0040;

struct ServiceStatusRead {
    std::uint32_t state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
};

struct ServiceConfigRead {
    std::uint32_t start_type = 0;
    Text binary_path;
};

// The most a service configuration may take before it is refused as implausible.
inline constexpr std::uint32_t kMaxServiceConfigBytes = 8192;

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // The local manager with the connect right only.
    virtual std::expected<ScHandle, std::uint32_t> open_manager() = 0;
    virtual std::expected<ScHandle, std::uint32_t> open_service(ScHandle manager, const Text& name,
                                                                std::uint32_t rights) = 0;
    virtual std::expected<ServiceStatusRead, std::uint32_t> query_status(ScHandle service) = 0;
    // Asks for the configuration without a buffer: the error (122 when a buffer is needed) and the
    // size needed.
    virtual std::uint32_t query_config_size(ScHandle service, std::uint32_t& bytes_needed) = 0;
    // Reads the configuration into a buffer of that size (13 when it cannot be allocated).
    virtual std::expected<ServiceConfigRead, std::uint32_t> query_config(ScHandle service, std::uint32_t bytes) = 0;
    // Changes only the start type, leaving every other field of the configuration as it is.
    virtual std::uint32_t change_start_type(ScHandle service, std::uint32_t start_type) = 0;
    virtual std::uint32_t control(ScHandle service, std::uint32_t control) = 0;
    virtual std::uint32_t start(ScHandle service) = 0;
    virtual void close(ScHandle handle) = 0;
    // A monotonic millisecond clock and a sleep on it.
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
};

}  // namespace vorn::tray
