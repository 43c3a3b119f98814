#pragma once
// The tray program's operations on VORNTimeService through the service control manager: the actions
// of "--service <action>", and the status snapshot of the main window's refresh.

#include <cstdint>

#include "common/text.hpp"
#include "tray/service_manager.hpp"

namespace vorn::tray {

// The health probe as the service actions and the snapshot use it.
class BackendProbe {
public:
    virtual ~BackendProbe() = default;
    // True when the backend answered healthy; the uptime is filled then.
    virtual bool healthy(std::uint64_t& uptime) = 0;
};

struct ServiceSnapshot {
    std::uint32_t state = 0;  // 0 when it cannot be read
    std::uint32_t controls_accepted = 0;
    std::uint32_t start_type = 0;  // 0 when it cannot be read
    std::uint32_t query_error = 0;  // 1060: not installed
    bool healthy = false;           // only when running and the probe succeeded
    std::uint64_t uptime = 0;       // seconds, meaningful only when healthy
    bool operator==(const ServiceSnapshot&) const = default;
};

inline constexpr std::uint32_t kControlWaitMs = 60000;
inline constexpr std::uint32_t kStartWaitMs = 20000;
inline constexpr std::uint32_t kHealthWaitMs = 60000;
inline constexpr std::uint32_t kStatePollMs = 250;
inline constexpr std::uint32_t kHealthPollMs = 500;

// 0 or a Win32 error; 87 for an action not in the table, before the manager is touched.
std::uint32_t run_service_command(ServiceManager& scm, BackendProbe& probe, TextView action);

// 0 once the state is reached; when waiting for running and the service reads stopped, its own exit
// code (1062 when that is 0); 1460 after the time-out.
std::uint32_t wait_for_service_state(ServiceManager& scm, ScHandle service, std::uint32_t target,
                                     std::uint32_t timeout_ms);

// Never fails as a whole: what cannot be read stays zero.
ServiceSnapshot query_service_snapshot(ServiceManager& scm, BackendProbe& probe);

// The start type of a service opened with the query-configuration right, 0 when it cannot be read.
std::uint32_t query_service_start_type(ServiceManager& scm, ScHandle service);

}  // namespace vorn::tray
