/*
 * Deletes expired rows in one locked transaction, then archives and purges logs organisation by
 * organisation, then runs the steps handed in; a loop repeats this at fixed ticks. The boolean
 * from the locked part decides whether the rest runs at all. A database error in the locked part
 * ends the sweep and reaches the caller, while trouble with one organisation's logs is only
 * written to standard error and the next organisation follows.
 */
#include "core/retention/retention.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/env.hpp"
#include "core/http/readers.hpp"
#include "core/retention/log_retention.hpp"
#include "core/text.hpp"

namespace tessaro::retention {

namespace {

// The lock belongs to the transaction: PostgreSQL frees it at commit or rollback, so there is no
// unlock statement. The two numbers repeat kRetentionLockClass and kRetentionLockKey and must
// change with them.
constexpr std::string_view kTryLock = "SELECT pg_try_advisory_xact_lock(202799, 1)";

// Run in this order inside one transaction. PostgreSQL fixes now() at the start of a transaction,
// so all these cut-offs are measured from the same instant.
constexpr std::string_view kPrunes[] = {
    "DELETE FROM ruvodev_native.sessions WHERE until <= now()",
    "DELETE FROM ruvodev_native.lcd_handoffs WHERE expires_at <= now() - interval '1 hour'",
    "DELETE FROM ruvodev_native.lcd_card_reads WHERE expires_at <= now() - interval '1 hour'",
    "DELETE FROM ruvodev_native.login_attempts WHERE since < now() - interval '24 hours'",
    "DELETE FROM ruvodev_native.attendance_attempts WHERE since < now() - interval '24 hours'",
    "DELETE FROM ruvodev_native.signage_upload_sessions WHERE updated_at < now() - interval '24 hours'",
    "DELETE FROM ruvodev_native.open_api_idempotency WHERE created_at < now() - interval '7 days'",
};

// An organisation's own error rows follow its log policy instead.
constexpr std::string_view kPruneGlobalErrors =
    "DELETE FROM ruvodev_native.system_error_logs WHERE org_num = 0 AND created_at < now() - ($1::int * interval '1 day')";

// UNION drops duplicates, so an organisation found in several tables is handled once. The
// conditions above zero keep out the rows of organisation 0, which kPruneGlobalErrors covers.
constexpr std::string_view kOrganisationsWithLogs =
    "SELECT DISTINCT org_num::int\n"
    "           FROM (\n"
    "             SELECT org AS org_num FROM ruvodev_native.audit WHERE org > 0\n"
    "             UNION\n"
    "             SELECT org_num FROM ruvodev_native.api_key_logs WHERE org_num > 0\n"
    "             UNION\n"
    "             SELECT org_num FROM ruvodev_native.platform_sync_logs WHERE org_num > 0\n"
    "             UNION\n"
    "             SELECT org_num FROM ruvodev_native.system_error_logs WHERE org_num > 0\n"
    "           ) t\n"
    "          ORDER BY 1";

// The newline is joined on first so that one fwrite carries the whole line and output from other
// threads cannot fall inside it.
void write_line(const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

// Gives true after the commit, false when the lock is taken, and an error otherwise. The commit is
// reached only when every delete has succeeded.
db::DbResult<bool> prune_under_lock(const db::DbPool& pool, std::int32_t retention_days) {
    auto tx = pool.begin();
    if (!tx) return std::unexpected(tx.error());
    auto locked = tx->query_one<bool>(kTryLock);
    if (!locked) return std::unexpected(locked.error());
    // Two layers: the check above catches a failed query, this one reads the lock's answer.
    if (!*locked) {
        (void)tx->rollback();
        return false;
    }
    for (std::string_view sql : kPrunes)
        if (auto r = tx->exec(sql); !r) return std::unexpected(r.error());
    if (auto r = tx->exec(kPruneGlobalErrors, retention_days); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return true;
}

void govern_organisation_logs(const db::DbPool& pool) {
    auto orgs = pool.query<std::int32_t>(kOrganisationsWithLogs);
    // Without the list only the log governance is dropped; the sweep still goes on to its steps.
    if (!orgs) {
        write_line("[tessaro] log archive sweep failed to list orgs: " + orgs.error().message);
        return;
    }
    for (std::int32_t org : *orgs) {
        // The loader writes its own line on failure; the sweep then uses the environment's defaults.
        auto loaded = load_log_retention_policy(pool, org);
        LogRetentionPolicy policy = loaded ? *loaded : log_retention_days_from_env();
        auto outcome = archive_audit_logs(pool, org, policy, 0, "系统自动调度", "auto_retention", true,
                                          policy.auto_archive_enabled);
        std::string prefix = "[tessaro] org=" + std::to_string(org);
        if (!outcome) {
            write_line(prefix + " auto log governance error: " + outcome.error());
        } else if (outcome->purged > 0 || outcome->file) {
            // Reached only when rows were purged or a file was named, so an organisation with
            // nothing to do leaves no line.
            write_line(prefix + " auto log governance: archived=" + std::to_string(outcome->archived) +
                       " purged=" + std::to_string(outcome->purged) + " file=" + outcome->file.value_or(""));
        }
    }
}

}  // namespace

std::int32_t retention_days_from_env() {
    auto value = env::text("RUVODEV_LOG_RETENTION_DAYS");
    if (!value) return 180;
    std::int32_t n = 0;
    std::string err;
    // The parser's message is dropped. A number out of range is clamped rather than replaced: " 10
    // " is trimmed, read as 10 and raised to 30.
    if (!http::text_parse::parse_integer(text::trim(*value), n, err)) return 180;
    return std::clamp(n, 30, 3650);
}

db::DbResult<void> run_retention_sweep(const db::DbPool& pool, std::int32_t retention_days,
                                       const std::vector<SweepStep>& steps) {
    auto pruned = prune_under_lock(pool, retention_days);
    if (!pruned) return std::unexpected(pruned.error());
    // Another sweep holds the lock: it does the whole run, the per-organisation steps included.
    if (!*pruned) return {};
    govern_organisation_logs(pool);
    for (const SweepStep& step : steps) step(pool);
    return {};
}

void run_retention_loop(db::DbPool pool, std::vector<SweepStep> steps, RetentionSchedule schedule,
                        std::stop_token stop) {
    std::int32_t days = retention_days_from_env();
    // The steady clock keeps the schedule unaffected by changes to the system's wall clock.
    auto tick = std::chrono::steady_clock::now() + schedule.first_run;
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            // The predicate is constantly false, so the wait ends only at the tick or on a stop
            // request, and stop_requested tells the two apart. A stop that comes during a sweep
            // takes effect here, after the sweep.
            if (wake.wait_until(lock, stop, tick, [] { return false; }) || stop.stop_requested()) return;
        }
        if (auto swept = run_retention_sweep(pool, days, steps); !swept)
            write_line("[tessaro] retention sweep skipped/failed: " + swept.error().message);
        // A fixed grid from the first run; a sweep that overran whole periods skips the missed ticks.
        auto now = std::chrono::steady_clock::now();
        // Advances at least once, then past the present. With a period of 6 hours, a sweep due at
        // 0:00 that ends at 13:00 steps over 6:00 and 12:00 and waits for 18:00. The period must
        // be positive for this to end.
        do tick += schedule.period;
        while (tick <= now);
    }
}

}  // namespace tessaro::retention
