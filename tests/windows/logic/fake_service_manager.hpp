/*
 * Simulates a service's life as a small state machine on a clock that moves only through sleep_ms.
 * A start or control puts the service in a pending state with begin(), which notes the target
 * state and the time it is due; settle() completes the move once the clock gets there.
 * query_status, control and start settle first, so a caller that polls and sleeps sees the change
 * without real waiting. Nonzero error fields make calls fail, and the counters and lists record
 * what the caller did.
 */
#pragma once
// A service control manager with one service, VORNTimeService, whose state moves on a simulated
// clock: a start, stop, pause or continue takes `transition_ms` to settle.

#include <optional>
#include <vector>

#include "common/win32_codes.hpp"
#include "tray/service_manager.hpp"

namespace vorn::tray::testing {

class FakeServiceManager final : public ServiceManager {
public:
    bool installed = true;
    std::uint32_t open_manager_error = 0;
    std::uint32_t open_service_error = 0;  // e.g. 5 when access is denied
    std::uint32_t state = kServiceStopped;
    std::uint32_t start_type = kStartOnDemand;
    // The size that query_config_size reports; query_config expects the caller to pass the same
    // number back.
    std::uint32_t config_bytes = 300;
    Text binary_path = u"\"C:\\Program Files\\VORN Time\\VORNTimeService.exe\"";
    std::uint32_t query_status_error = 0;
    std::uint32_t query_config_error = 0;
    // The worker cannot start: a start ends stopped with this exit code.
    std::uint32_t start_fails_with = 0;
    std::uint64_t transition_ms = 1000;
    // A pending state that never settles.
    bool hangs = false;

    std::uint64_t clock = 0;
    std::vector<std::uint32_t> rights_asked;
    std::vector<std::uint32_t> controls_sent;
    std::vector<std::uint32_t> start_types_set;
    int starts = 0;
    // Opens minus closes, so zero at the end means that each handle was given back.
    int open_handles = 0;
    std::uint32_t exit_code = 0;

    std::expected<ScHandle, std::uint32_t> open_manager() override {
        if (open_manager_error) return std::unexpected(open_manager_error);
        ++open_handles;
        return 1;
    }
    std::expected<ScHandle, std::uint32_t> open_service(ScHandle, const Text& name, std::uint32_t rights) override {
        // A missing service is reported before open_service_error, and only an open that succeeds
        // records its rights and counts as a handle.
        if (name != u"VORNTimeService" || !installed) return std::unexpected(kErrorServiceDoesNotExist);
        if (open_service_error) return std::unexpected(open_service_error);
        rights_asked.push_back(rights);
        ++open_handles;
        return 2;
    }
    std::expected<ServiceStatusRead, std::uint32_t> query_status(ScHandle) override {
        if (query_status_error) return std::unexpected(query_status_error);
        settle();
        // The mask of accepted controls: stop 1, pause and continue 2, shutdown 4. While stopped
        // or pending, the service accepts none.
        std::uint32_t controls = (state == kServiceRunning || state == kServicePaused) ? 7 : 0;
        return ServiceStatusRead{state, controls, exit_code};
    }
    std::uint32_t query_config_size(ScHandle, std::uint32_t& bytes) override {
        bytes = config_bytes;
        // The sizing call reports its result through this error, as the Windows call does when
        // given too small a buffer, so the caller must treat it as the good case.
        return kErrorInsufficientBuffer;
    }
    std::expected<ServiceConfigRead, std::uint32_t> query_config(ScHandle, std::uint32_t bytes) override {
        if (query_config_error) return std::unexpected(query_config_error);
        EXPECT_EQ(bytes, config_bytes);
        return ServiceConfigRead{start_type, binary_path};
    }
    std::uint32_t change_start_type(ScHandle, std::uint32_t t) override {
        start_types_set.push_back(t);
        start_type = t;
        return 0;
    }
    std::uint32_t control(ScHandle, std::uint32_t code) override {
        settle();
        controls_sent.push_back(code);
        // A pending state is not active here, so a stop sent while a start is still under way is
        // refused, though it is still recorded in controls_sent.
        bool active = state == kServiceRunning || state == kServicePaused;
        if (!active) return kErrorServiceNotActive;
        if (code == kControlStop) begin(kServiceStopPending, kServiceStopped);
        if (code == kControlPause) begin(kServicePausePending, kServicePaused);
        if (code == kControlContinue) begin(kServiceContinuePending, kServiceRunning);
        return 0;
    }
    std::uint32_t start(ScHandle) override {
        settle();
        ++starts;
        if (start_type == kStartDisabled) return kErrorServiceDisabled;
        if (state != kServiceStopped) return kErrorServiceAlreadyRunning;
        exit_code = 0;
        // A worker that cannot start still gives a successful start call. With transition_ms at
        // 1000 and a start at clock 0, a query at 999 shows start pending, and one at 1000 shows
        // stopped with the exit code start_fails_with.
        begin(kServiceStartPending, start_fails_with ? kServiceStopped : kServiceRunning);
        if (start_fails_with) pending_exit_ = start_fails_with;
        return 0;
    }
    void close(ScHandle) override { --open_handles; }
    std::uint64_t now_ms() override { return clock; }
    void sleep_ms(std::uint32_t ms) override { clock += ms; }

private:
    void begin(std::uint32_t pending, std::uint32_t target) {
        state = pending;
        target_ = target;
        settles_at_ = clock + transition_ms;
    }
    // Does nothing without a target, so a state that a test assigns directly stays as it is. With
    // hangs set, the pending state remains however far the clock moves.
    void settle() {
        if (target_ && !hangs && clock >= settles_at_) {
            state = *target_;
            target_.reset();
            // Only reaching the stopped state publishes an exit code. An ordinary stop finds
            // pending_exit_ at 0 and so reports 0; clearing it afterwards keeps one failed start
            // from colouring a later stop.
            if (state == kServiceStopped) exit_code = pending_exit_;
            pending_exit_ = 0;
        }
    }
    std::optional<std::uint32_t> target_;
    std::uint64_t settles_at_ = 0;
    std::uint32_t pending_exit_ = 0;
};

}  // namespace vorn::tray::testing
