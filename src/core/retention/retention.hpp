#pragma once
// The backend prunes short-lived and expired rows by itself. Each sweep first removes, in one
// transaction under a try-lock that makes concurrent sweeps skip rather than wait, expired sessions,
// screen hand-offs and card reads, day-old throttle counters and upload sessions, week-old
// idempotency records and old error-log rows that belong to no organisation; then it drives each
// organisation's log archive and purge, and then the steps that areas above the core contribute (the
// core includes no area, so the app hands them in: the expiry of stranger captures).

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "core/db/pool.hpp"

namespace tessaro::retention {

inline constexpr std::int64_t kRetentionLockClass = 202799;
inline constexpr std::int64_t kRetentionLockKey = 1;

// RUVODEV_LOG_RETENTION_DAYS trimmed, limited to 30..3650; 180 when absent or not a whole number.
std::int32_t retention_days_from_env();

// One step of an area, run by the sweep that holds the lock, after the log governance, in the order
// given. A step reports its own failures (on standard error) and never ends the sweep.
using SweepStep = std::function<void(const db::DbPool&)>;

// Success also when another sweep held the lock (nothing is then done).
db::DbResult<void> run_retention_sweep(const db::DbPool& pool, std::int32_t retention_days,
                                       const std::vector<SweepStep>& steps = {});

struct RetentionSchedule {
    std::chrono::milliseconds first_run{std::chrono::seconds(90)};
    std::chrono::milliseconds period{std::chrono::hours(6)};
};

// Runs for the life of the process (tests may stop it): reads the retention days once, waits for the
// first run, then sweeps (with the areas' steps) on a fixed grid (a long sweep does not shift the next
// one), writing a line for every failed sweep.
void run_retention_loop(db::DbPool pool, std::vector<SweepStep> steps = {}, RetentionSchedule schedule = {},
                        std::stop_token stop = {});

}  // namespace tessaro::retention
