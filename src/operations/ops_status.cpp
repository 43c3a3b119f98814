/*
 * Reports the health of the server and of one organisation's delivery queues, and puts stuck queue
 * jobs back to ready. The status is gathered by one query after another plus in-memory counters,
 * and the first failing query ends it. The retry runs its updates and the audit entry in a single
 * transaction. Both routes take the organisation from the caller's identity, and the two fixed SQL
 * tables hold what differs between the queues.
 */
#include "operations/ops_status.hpp"

#include <tuple>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/request_log.hpp"
#include "core/status/health.hpp"
#include "core/version_info.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::operations {

namespace {

// Counts unexpired sessions, not people: an employee with two open sessions counts twice. The join
// is needed because the filter on the organisation uses the employee row.
constexpr std::string_view kActiveSessions =
    "SELECT count(*)::bigint FROM ruvodev_native.sessions s\n"
    "         JOIN vorn_common.think_admin a ON a.id=s.uid\n"
    "         WHERE a.org_num=$1 AND s.until>now()";

// The two columns are read by position, so a new query must return exactly two bigint values in
// this order, with the organisation as its only parameter.
struct QueueCount {
    std::string_view key;
    std::string_view sql;  // pending count first, then failed
};

// What counts as failed differs by queue. For wecom it is a job still pending or processing that
// carries an error, so the same job is in both counts; the webhook counts can overlap likewise.
// Pending and failed therefore must not be added to get a queue's total.
const QueueCount kQueues[] = {
    {"wecom",
     "SELECT count(*) FILTER (WHERE state IN ('pending','processing'))::bigint,\n"
     "                count(*) FILTER (WHERE state IN ('pending','processing') AND error IS NOT NULL)::bigint\n"
     "         FROM ruvodev_native.wecom_callback_jobs WHERE org=$1"},
    {"dingtalk",
     "SELECT count(*) FILTER (WHERE state IN ('pending','sending'))::bigint,\n"
     "                count(*) FILTER (WHERE state IN ('rejected','unknown'))::bigint\n"
     "         FROM ruvodev_native.dingtalk_audit_deliveries WHERE org=$1"},
    {"sms",
     "SELECT count(*) FILTER (WHERE s.state IN ('pending','sending'))::bigint,\n"
     "                count(*) FILTER (WHERE s.state IN ('rejected','unknown'))::bigint\n"
     "         FROM ruvodev_native.sms_reminder_deliveries s\n"
     "         JOIN ruvodev_native.notifications n ON n.id=s.notification_id WHERE n.org=$1"},
    {"webhook",
     "SELECT count(*) FILTER (WHERE state IN ('pending','processing'))::bigint,\n"
     "                count(*) FILTER (WHERE state='failed' OR (state IN ('pending','processing') AND error IS NOT NULL))::bigint\n"
     "         FROM ruvodev_native.platform_webhook_events WHERE org_num=$1"},
    {"outbound",
     "SELECT count(*) FILTER (WHERE state IN ('pending','processing'))::bigint,\n"
     "                count(*) FILTER (WHERE state='failed')::bigint\n"
     "         FROM ruvodev_native.platform_outbound_schedules WHERE org_num=$1"},
};

// `key` becomes the field name in the answer, and `sql` takes the organisation as its only
// parameter.
struct QueueReset {
    std::string_view key;
    std::string_view sql;
};

// A job that waits for a later retry or carries an error becomes ready now; only the outbound queue
// also forgets its attempts and last error.
const QueueReset kResets[] = {
    {"retried_wecom",
     "UPDATE ruvodev_native.wecom_callback_jobs\n"
     "            SET state='pending', ready_at=now(), lease=NULL, lease_until=NULL\n"
     "          WHERE org=$1 AND state IN ('pending','processing') AND (ready_at>now() OR error IS NOT NULL)"},
    {"retried_dingtalk",
     "UPDATE ruvodev_native.dingtalk_audit_deliveries\n"
     "            SET state='pending', next_at=now()\n"
     "          WHERE org=$1 AND state IN ('rejected','unknown')"},
    {"retried_sms",
     "UPDATE ruvodev_native.sms_reminder_deliveries s\n"
     "            SET state='pending', next_at=now(), updated_at=now()\n"
     "           FROM ruvodev_native.notifications n\n"
     "          WHERE n.id=s.notification_id AND n.org=$1 AND s.state IN ('rejected','unknown')"},
    {"retried_webhooks",
     "UPDATE ruvodev_native.platform_webhook_events\n"
     "            SET state='pending', ready_at=now(), lease=NULL, lease_until=NULL\n"
     "          WHERE org_num=$1 AND (state='failed' OR (state IN ('pending','processing') AND (ready_at>now() OR error IS NOT NULL)))"},
    {"retried_outbound",
     "UPDATE ruvodev_native.platform_outbound_schedules\n"
     "            SET state='pending', attempts=0, ready_at=now(), last_error='', updated_at=now()\n"
     "          WHERE org_num=$1 AND state='failed'"},
};

}  // namespace

// The queries run separately, so the figures are not one snapshot: a job may change state between
// two counts. Sessions and queues belong to the organisation; the counters, pool figures and
// version are not filtered by it.
Result<Json> get_ops_status(const db::DbPool& pool, std::int32_t org_num) {
    // Comes first, so an unreachable database ends the call here. The "ok" in the answer is a
    // constant: a failure shows as an error result, never as another status word.
    TRY(std::uint64_t db_ms, status::ping_database(pool));
    TRY(std::int64_t sessions, pool.query_one<std::int64_t>(kActiveSessions, org_num));

    Json queues = Json::object();
    std::int64_t total_failed = 0;
    for (const auto& q : kQueues) {
        TRY(auto counts, pool.query_one<std::int64_t, std::int64_t>(q.sql, org_num));
        auto [pending, failed] = counts;
        // The name is built from the queue's key, so "sms" gives "sms_pending" and "sms_failed";
        // renaming a key changes the answer's fields.
        queues[std::string(q.key) + "_pending"] = pending;
        queues[std::string(q.key) + "_failed"] = failed;
        // The total adds up only the failed counts, across all the queues in the table.
        total_failed += failed;
    }

    VersionInfo v = build_version_info();
    // Each counter is loaded on its own, so under traffic the figures may be a few requests apart.
    const RequestCounters& counters = request_counters();
    db::PoolStats stats = pool.stats();
    return Json{{"active_sessions", sessions},
                {"build_date", v.build_date},
                {"db_ms", db_ms},
                {"error_5xx", counters.error_5xx.load()},
                {"git_sha", v.git_sha},
                {"pool_idle", stats.idle},
                {"pool_size", stats.size},
                {"queues", std::move(queues)},
                {"requests_total", counters.requests_total.load()},
                {"runtime_kind", v.runtime_kind},
                {"runtime_label", v.runtime_label},
                {"slow_requests", counters.slow_requests.load()},
                {"status", "ok"},
                {"total_failed_queues", total_failed},
                {"uptime_seconds", status::uptime_seconds()},
                {"version", v.version}};
}

// A caller needs only one of the two rules; the request is refused before any status query when
// both are missing.
Result<http::Response> get_ops_status_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    // The settings and the audit centre both show this status; the role level does not matter.
    if (!who.has_rule(auth::kRuleSettings) && !who.has_rule(auth::kRuleAudit))
        return std::unexpected(auth::kNoPermission);
    TRY(Json status, get_ops_status(pool, who.org_num));
    return json_response(status);
}

// Only marks jobs as ready and delivers nothing itself. It needs the settings permission, so the
// audit rule that is enough to read the status is not enough here.
Result<http::Response> retry_failed_queues(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::require_settings_permission(req, pool));
    // All resets share this transaction. If one fails, the function returns before the commit and
    // none of them takes effect.
    TRY(db::Tx tx, pool.begin());
    Json answer = Json::object();
    for (const auto& reset : kResets) {
        TRY(std::uint64_t changed, tx.exec(reset.sql, who.org_num));
        // This number can exceed the failed count in the status. A wecom job without an error
        // whose ready_at is an hour away is reset and counted here, though it was not counted as
        // failed.
        answer[std::string(reset.key)] = changed;
    }
    // Written through the same transaction before the commit, so the resets and their audit entry
    // are kept or lost together. It is written even when no row changed.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "ops.retry_queues", who.org_num));
    // The counts are returned only after the commit has succeeded.
    TRY_DO(tx.commit());
    return json_response(answer);
}

}  // namespace tessaro::operations
