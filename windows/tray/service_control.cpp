/*
 * Turns an action word into a fixed sequence of service control manager calls, and gathers the
 * service's condition for display. A command finds its row in kActions, opens the service with
 * that row's rights and runs the steps the row asks for: change of start type, control and wait,
 * start and wait, health wait. A failing step ends the command with its error, save a start that
 * finds the service already running. The snapshot instead keeps what it could read and leaves the
 * rest at zero.
 */
#include "tray/service_control.hpp"

#include <array>
#include <optional>

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::tray {

namespace {

// One action as data, read by run_service_command. The rights must cover each call the other
// fields lead to, or the manager refuses that call halfway through.
struct ActionRow {
    TextView name;
    std::uint32_t rights;
    std::uint32_t control;       // 0: none
    std::uint32_t after_control;  // state waited for after the control
    std::uint32_t start_type;     // 0: unchanged
    bool starts;
    bool waits_for_health;
};

// Every row has kServiceQueryStatus for the waits; restart adds kServiceQueryConfig because its
// start type is read before the stop.
constexpr std::array<ActionRow, 8> kActions = {{
    {u"start", kServiceQueryStatus | kServiceStart, 0, 0, 0, true, true},
    {u"restart", kServiceStop | kServiceQueryStatus | kServiceStart | kServiceQueryConfig, kControlStop,
     kServiceStopped, 0, true, true},
    {u"stop", kServiceStop | kServiceQueryStatus, kControlStop, kServiceStopped, 0, false, false},
    {u"pause", kServicePauseContinue | kServiceQueryStatus, kControlPause, kServicePaused, 0, false, false},
    {u"resume", kServicePauseContinue | kServiceQueryStatus, kControlContinue, kServiceRunning, 0, false, true},
    {u"auto", kServiceQueryStatus | kServiceChangeConfig, 0, 0, kStartAutomatic, false, false},
    {u"manual", kServiceQueryStatus | kServiceChangeConfig, 0, 0, kStartOnDemand, false, false},
    {u"disabled", kServiceQueryStatus | kServiceChangeConfig, 0, 0, kStartDisabled, false, false},
}};

const ActionRow* find_action(TextView action) {
    for (const auto& a : kActions)
        if (a.name == action) return &a;
    return nullptr;
}

// Closes a handle of the manager on every path out of a scope.
class ScopedSc {
public:
    ScopedSc(ServiceManager& scm, ScHandle h) : scm_(scm), h_(h) {}
    ~ScopedSc() { scm_.close(h_); }
    ScopedSc(const ScopedSc&) = delete;
    ScopedSc& operator=(const ScopedSc&) = delete;
    ScHandle get() const { return h_; }

private:
    ServiceManager& scm_;
    ScHandle h_;
};

// Reads the state before each probe, so a service that stops during the wait ends it at the next
// poll instead of using up the whole 60 seconds. The probe comes before the sleep, so a backend
// that is already healthy costs no delay.
std::uint32_t wait_for_health(ServiceManager& scm, BackendProbe& probe, ScHandle service) {
    std::uint64_t deadline = scm.now_ms() + kHealthWaitMs;
    for (;;) {
        auto status = scm.query_status(service);
        if (!status) return status.error();
        if (status->state != kServiceRunning) return kErrorServiceNotActive;
        std::uint64_t uptime = 0;
        if (probe.healthy(uptime)) return 0;
        scm.sleep_ms(kHealthPollMs);
        if (scm.now_ms() >= deadline) return kErrorTimeout;
    }
}

}  // namespace

std::uint32_t wait_for_service_state(ServiceManager& scm, ScHandle service, std::uint32_t target,
                                     std::uint32_t timeout_ms) {
    std::uint64_t deadline = scm.now_ms() + timeout_ms;
    for (;;) {
        auto status = scm.query_status(service);
        if (!status) return status.error();
        if (status->state == target) return 0;
        // A service that dies while starting reads stopped, and its own exit code says more than a
        // time-out would.
        if (target == kServiceRunning && status->state == kServiceStopped)
            return status->win32_exit_code != 0 ? status->win32_exit_code : kErrorServiceNotActive;
        scm.sleep_ms(kStatePollMs);
        if (scm.now_ms() >= deadline) return kErrorTimeout;
    }
}

std::uint32_t run_service_command(ServiceManager& scm, BackendProbe& probe, TextView action) {
    const ActionRow* row = find_action(action);
    if (!row) return kErrorInvalidParameter;

    auto manager = scm.open_manager();
    if (!manager) return manager.error();
    // Declared before the service's holder, so on return the service handle closes first and the
    // manager last.
    ScopedSc manager_handle(scm, *manager);
    auto opened = scm.open_service(*manager, kServiceName, row->rights);
    if (!opened) return opened.error();
    ScopedSc service(scm, *opened);

    // A disabled service cannot come back after the stop, so a restart leaves it as it is.
    if (row->name == u"restart" && query_service_start_type(scm, service.get()) == kStartDisabled)
        return kErrorServiceDisabled;

    if (row->start_type != 0) {
        if (std::uint32_t error = scm.change_start_type(service.get(), row->start_type); error != 0) return error;
    }
    if (row->control != 0) {
        if (std::uint32_t error = scm.control(service.get(), row->control); error != 0) return error;
        // A control can return before the service has finished acting on it; without this wait, a
        // restart would call start on a service still stopping.
        if (std::uint32_t error = wait_for_service_state(scm, service.get(), row->after_control, kControlWaitMs);
            error != 0)
            return error;
    }
    if (row->starts) {
        // Already running is what a start wants, so the wait and the health check still follow.
        if (std::uint32_t error = scm.start(service.get()); error != 0 && error != kErrorServiceAlreadyRunning)
            return error;
        if (std::uint32_t error = wait_for_service_state(scm, service.get(), kServiceRunning, kStartWaitMs);
            error != 0)
            return error;
    }
    if (row->waits_for_health) return wait_for_health(scm, probe, service.get());
    return 0;
}

std::uint32_t query_service_start_type(ServiceManager& scm, ScHandle service) {
    std::uint32_t needed = 0;
    // The sizing call is expected to fail for want of a buffer; after success or another error
    // there is no size to go on.
    if (scm.query_config_size(service, needed) != kErrorInsufficientBuffer) return 0;
    if (needed == 0 || needed > kMaxServiceConfigBytes) return 0;
    auto config = scm.query_config(service, needed);
    return config ? config->start_type : 0;
}

ServiceSnapshot query_service_snapshot(ServiceManager& scm, BackendProbe& probe) {
    ServiceSnapshot s;
    auto manager = scm.open_manager();
    if (!manager) {
        s.query_error = manager.error();
        return s;
    }
    {
        // The blocks close every handle before the health probe below, which needs none of them.
        ScopedSc manager_handle(scm, *manager);
        auto service = scm.open_service(*manager, kServiceName, kServiceQueryStatus);
        if (!service) {
            s.query_error = service.error();
            return s;
        }
        {
            ScopedSc status_handle(scm, *service);
            if (auto status = scm.query_status(*service)) {
                s.state = status->state;
                s.controls_accepted = status->controls_accepted;
            } else {
                s.query_error = status.error();
            }
        }
        // Opened a second time with its own right, so an account refused the configuration still
        // gets the state; that refusal leaves query_error alone.
        if (auto config = scm.open_service(*manager, kServiceName, kServiceQueryConfig)) {
            ScopedSc config_handle(scm, *config);
            s.start_type = query_service_start_type(scm, *config);
        }
    }
    if (s.state == kServiceRunning) s.healthy = probe.healthy(s.uptime);
    return s;
}

}  // namespace vorn::tray
