// The service actions of "--service <action>" and the status snapshot, against a service manager whose
// service moves on a simulated clock.
#include <gtest/gtest.h>

#include "common/win32_codes.hpp"
#include "logic/fake_service_manager.hpp"
#include "tray/service_control.hpp"

namespace vorn::tray {
namespace {

using testing::FakeServiceManager;

// Healthy from a given time of the manager's clock on.
class FakeProbe final : public BackendProbe {
public:
    explicit FakeProbe(FakeServiceManager& scm) : scm_(scm) {}
    // Left empty, the service never gets healthy and each probe fails; 0 lets the first probe
    // succeed.
    std::optional<std::uint64_t> healthy_from;
    std::uint64_t uptime = 90061;
    int probes = 0;
    // Counts the probe before deciding, so failed ones show up in `probes` too; `up` is written
    // only on success and keeps the caller's value otherwise.
    bool healthy(std::uint64_t& up) override {
        ++probes;
        if (!healthy_from || scm_.clock < *healthy_from) return false;
        up = uptime;
        return true;
    }

private:
    FakeServiceManager& scm_;
};

struct Fixture {
    FakeServiceManager scm;
    // Declared after `scm` because members are built in declaration order and the probe keeps a
    // reference to the manager whose clock it reads.
    FakeProbe probe{scm};
    std::uint32_t run(TextView action) {
        std::uint32_t r = run_service_command(scm, probe, action);
        // Checked after each run, so the tests that expect an error also prove that handles are
        // closed on that path.
        EXPECT_EQ(scm.open_handles, 0) << "every handle is closed";
        return r;
    }
};

// The manager is set to fail with 5, so a result of 87 shows that the action is checked first.
// "Start" and "start " show that neither case nor a trailing space is forgiven.
TEST(ServiceCommand, AnUnknownActionIs87BeforeTheManagerIsTouched) {
    for (TextView action : {u"Start", u"", u"start ", u"continue", u"delete"}) {
        Fixture f;
        f.scm.open_manager_error = 5;
        EXPECT_EQ(f.run(action), 87u);
    }
}

TEST(ServiceCommand, AsksForTheRightsOfItsAction) {
    struct Case {
        TextView action;
        std::uint32_t rights;
    } cases[] = {
        {u"start", kServiceQueryStatus | kServiceStart},
        {u"restart", kServiceStop | kServiceQueryStatus | kServiceStart | kServiceQueryConfig},
        {u"stop", kServiceStop | kServiceQueryStatus},
        {u"pause", kServicePauseContinue | kServiceQueryStatus},
        {u"resume", kServicePauseContinue | kServiceQueryStatus},
        {u"auto", kServiceQueryStatus | kServiceChangeConfig},
        {u"manual", kServiceQueryStatus | kServiceChangeConfig},
        {u"disabled", kServiceQueryStatus | kServiceChangeConfig},
    };
    // Only the first set of rights asked for is compared, and the result of the run is ignored.
    // The probe is healthy at once, so the actions that wait for health do not run into their time
    // limit.
    for (const auto& c : cases) {
        Fixture f;
        f.scm.state = kServiceRunning;
        f.probe.healthy_from = 0;
        f.run(c.action);
        ASSERT_FALSE(f.scm.rights_asked.empty());
        EXPECT_EQ(f.scm.rights_asked.front(), c.rights) << narrow_ascii(Text(c.action));
    }
}

// 1060 means that the service does not exist and 5 that access is denied. The 5 is produced once
// by opening the service and once by opening the manager, and both come back unchanged.
TEST(ServiceCommand, OpeningErrorsArePassedOn) {
    Fixture missing;
    missing.scm.installed = false;
    EXPECT_EQ(missing.run(u"start"), 1060u);
    Fixture denied;
    denied.scm.open_service_error = 5;
    EXPECT_EQ(denied.run(u"stop"), 5u);
    Fixture no_manager;
    no_manager.scm.open_manager_error = 5;
    EXPECT_EQ(no_manager.run(u"stop"), 5u);
}

TEST(ServiceCommand, StopOnAStoppedServiceIs1062) {
    Fixture f;
    EXPECT_EQ(f.run(u"stop"), 1062u);
}

TEST(ServiceCommand, StopWaitsForTheStoppedState) {
    Fixture f;
    f.scm.state = kServiceRunning;
    f.scm.transition_ms = 3000;
    EXPECT_EQ(f.run(u"stop"), 0u);
    EXPECT_EQ(f.scm.state, kServiceStopped);
    // The simulated change takes 3000 ms, so a clock below that would mean the action returned
    // before the service had stopped.
    EXPECT_GE(f.scm.clock, 3000u);
    EXPECT_EQ(f.probe.probes, 0);
}

TEST(ServiceCommand, AStateThatNeverArrivesEndsWith1460AfterSixtySeconds) {
    Fixture f;
    f.scm.state = kServiceRunning;
    f.scm.hangs = true;
    EXPECT_EQ(f.run(u"pause"), 1460u);
    EXPECT_GE(f.scm.clock, 60000u);
    // The wait may overrun its limit by at most 250 ms: a clock of 60250 passes, 60251 fails.
    EXPECT_LT(f.scm.clock, 60000u + 250u + 1u);
}

TEST(ServiceCommand, StartCountsAnAlreadyRunningServiceAndStillWaitsForHealth) {
    Fixture f;
    f.scm.state = kServiceRunning;
    f.probe.healthy_from = 2000;
    EXPECT_EQ(f.run(u"start"), 0u);
    // The start request is sent although the service already runs; the action then goes on to the
    // health wait, which ends at 2000 ms at the earliest.
    EXPECT_EQ(f.scm.starts, 1);
    EXPECT_GE(f.scm.clock, 2000u);
}

TEST(ServiceCommand, StartReturnsTheServicesOwnExitCodeWhenItStops) {
    Fixture f;
    f.scm.start_fails_with = 3;
    EXPECT_EQ(f.run(u"start"), 3u);
    // A service that stopped with its own code is never asked for its health, so the code 3 comes
    // back without the sixty-second wait.
    EXPECT_EQ(f.probe.probes, 0);
}

TEST(ServiceCommand, AServiceThatStopsWithoutAnExitCodeWhileWaitedForIs1062) {
    FakeServiceManager scm;
    EXPECT_EQ(wait_for_service_state(scm, 2, kServiceRunning, 20000), 1062u);
    scm.exit_code = 1067;
    EXPECT_EQ(wait_for_service_state(scm, 2, kServiceRunning, 20000), 1067u);
    // The service is stopped with exit code 1067 here as well, but stopped is now the wanted
    // state. Reaching the target counts before the exit code, so the result is 0.
    EXPECT_EQ(wait_for_service_state(scm, 2, kServiceStopped, 20000), 0u);
}

TEST(ServiceCommand, AHealthAnswerThatNeverComesEndsWith1460) {
    Fixture f;
    EXPECT_EQ(f.run(u"start"), 1460u);
    EXPECT_GE(f.scm.clock, 60000u);
    // The run must end between 60000 and 61500 ms, so reaching the running state and the last
    // probe together may add at most 1500 ms to the health limit.
    EXPECT_LE(f.scm.clock, 1000u + 60000u + 500u);
}

TEST(ServiceCommand, AServiceThatLeavesRunningDuringTheHealthWaitIs1062) {
    Fixture f;
    f.scm.state = kServiceRunning;
    // The probe itself stops the service, which places the change inside the health wait. A result
    // of 1062 instead of 1460 shows that the wait reads the state again and does not just probe
    // until its limit.
    struct Stopper final : BackendProbe {
        FakeServiceManager* scm;
        bool healthy(std::uint64_t&) override {
            scm->state = kServiceStopped;
            return false;
        }
    } stopper;
    stopper.scm = &f.scm;
    EXPECT_EQ(run_service_command(f.scm, stopper, u"resume"), 1062u) << "resume of a running service";
    EXPECT_EQ(f.scm.controls_sent, std::vector<std::uint32_t>{kControlContinue});
}

TEST(ServiceCommand, ResumeWaitsForRunningAndThenForHealth) {
    Fixture f;
    f.scm.state = kServicePaused;
    f.scm.transition_ms = 5000;
    // Running is reached after about 5000 ms but health only at 40000, so a clock of 40000 or more
    // proves that the second wait follows the first.
    f.probe.healthy_from = 40000;
    EXPECT_EQ(f.run(u"resume"), 0u);
    EXPECT_EQ(f.scm.state, kServiceRunning);
    EXPECT_GE(f.scm.clock, 40000u);
}

// The start type has to be read before the stop is sent. With the order reversed, a disabled
// service would be stopped and could not be started again.
TEST(ServiceCommand, RestartOfADisabledServiceIs1058AndLeavesItAsItWas) {
    Fixture f;
    f.scm.state = kServiceRunning;
    f.scm.start_type = kStartDisabled;
    EXPECT_EQ(f.run(u"restart"), 1058u);
    EXPECT_TRUE(f.scm.controls_sent.empty());
    EXPECT_EQ(f.scm.starts, 0);
    EXPECT_EQ(f.scm.state, kServiceRunning);
}

// The error of the stop half ends the restart, so a stopped service is not started by accident.
TEST(ServiceCommand, RestartOfAStoppedServiceIs1062FromTheStopAndStartsNothing) {
    Fixture f;
    EXPECT_EQ(f.run(u"restart"), 1062u);
    EXPECT_EQ(f.scm.starts, 0);
}

TEST(ServiceCommand, RestartStopsStartsAndWaitsForHealth) {
    Fixture f;
    f.scm.state = kServiceRunning;
    f.probe.healthy_from = 0;
    EXPECT_EQ(f.run(u"restart"), 0u);
    EXPECT_EQ(f.scm.controls_sent, std::vector<std::uint32_t>{kControlStop});
    EXPECT_EQ(f.scm.starts, 1);
    EXPECT_EQ(f.scm.state, kServiceRunning);
}

TEST(ServiceCommand, StartTypeActionsChangeOnlyTheStartType) {
    struct Case {
        TextView action;
        std::uint32_t start_type;
    } cases[] = {{u"auto", 2}, {u"manual", 3}, {u"disabled", 4}};
    for (const auto& c : cases) {
        Fixture f;
        f.scm.state = kServiceRunning;
        EXPECT_EQ(f.run(c.action), 0u);
        EXPECT_EQ(f.scm.start_types_set, std::vector<std::uint32_t>{c.start_type});
        EXPECT_EQ(f.scm.state, kServiceRunning) << "a running service keeps running";
        EXPECT_TRUE(f.scm.controls_sent.empty());
        EXPECT_EQ(f.probe.probes, 0);
    }
}

TEST(ServiceCommand, AFailedStatusReadEndsTheWaitWithItsError) {
    Fixture f;
    f.scm.state = kServiceRunning;
    // The stop is accepted, but the state cannot be read afterwards; the wait gives up with that
    // error and does not retry until its time limit.
    f.scm.query_status_error = 6;
    EXPECT_EQ(f.run(u"stop"), 6u);
}

TEST(ServiceSnapshot, ReadsStateControlsStartTypeAndHealth) {
    Fixture f;
    f.scm.state = kServiceRunning;
    f.scm.start_type = kStartAutomatic;
    f.probe.healthy_from = 0;
    ServiceSnapshot s = query_service_snapshot(f.scm, f.probe);
    EXPECT_EQ(s.state, kServiceRunning);
    // 7 is the sum of the Windows flags for stop (1), pause and continue (2) and shutdown (4).
    EXPECT_EQ(s.controls_accepted, 7u);
    EXPECT_EQ(s.start_type, kStartAutomatic);
    EXPECT_EQ(s.query_error, 0u);
    EXPECT_TRUE(s.healthy);
    EXPECT_EQ(s.uptime, 90061u);
    EXPECT_EQ(f.scm.open_handles, 0);
    // Status and configuration are asked for with one right each, in this order, not with one
    // combined request.
    EXPECT_EQ(f.scm.rights_asked, (std::vector<std::uint32_t>{kServiceQueryStatus, kServiceQueryConfig}));
}

TEST(ServiceSnapshot, ProbesOnlyARunningService) {
    Fixture f;
    f.scm.state = kServicePaused;
    // The probe would answer healthy if asked, so the false below can only come from skipping it.
    f.probe.healthy_from = 0;
    ServiceSnapshot s = query_service_snapshot(f.scm, f.probe);
    EXPECT_FALSE(s.healthy);
    EXPECT_EQ(f.probe.probes, 0);
}

TEST(ServiceSnapshot, AMachineWithoutTheServiceHasState0AndError1060) {
    Fixture f;
    f.scm.installed = false;
    ServiceSnapshot s = query_service_snapshot(f.scm, f.probe);
    EXPECT_EQ(s, (ServiceSnapshot{0, 0, 0, 1060, false, 0}));
}

TEST(ServiceSnapshot, WhatCannotBeReadStaysZero) {
    Fixture status_fails;
    status_fails.scm.query_status_error = 5;
    ServiceSnapshot s = query_service_snapshot(status_fails.scm, status_fails.probe);
    EXPECT_EQ(s.query_error, 5u);
    EXPECT_EQ(s.start_type, kStartOnDemand) << "the configuration is still read";

    Fixture config_fails;
    config_fails.scm.query_config_error = 5;
    s = query_service_snapshot(config_fails.scm, config_fails.probe);
    EXPECT_EQ(s.start_type, 0u);
    // `query_error` speaks for the status read alone; a failed configuration read shows only as
    // start type 0.
    EXPECT_EQ(s.query_error, 0u);
}

// 8192 bytes is the largest size accepted; 0 and 8193 give start type 0. The last case uses a
// disabled service so that a start type really read differs from that 0.
TEST(ServiceStartType, RefusesImplausibleConfigurationSizes) {
    for (std::uint32_t bytes : {0u, 8193u}) {
        FakeServiceManager scm;
        scm.config_bytes = bytes;
        EXPECT_EQ(query_service_start_type(scm, 2), 0u) << bytes;
    }
    FakeServiceManager largest;
    largest.config_bytes = 8192;
    largest.start_type = kStartDisabled;
    EXPECT_EQ(query_service_start_type(largest, 2), kStartDisabled);
}

}  // namespace
}  // namespace vorn::tray
