/*
 * Checks over the network whether a registered device answers and records the verdict. The
 * caller's session, the path id and the admin right are checked before the device is looked up,
 * and the probe runs only once an address could be derived from its row. The verdict then drives
 * the device status, a task row, an audit entry and the answer, in that order. An unreachable
 * device is a normal outcome answered with `ok` false, not an error.
 */
#include "ta_devices/probe/device_probe.hpp"

#include <chrono>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_devices/device_admin.hpp"
#include "ta_devices/probe/network_probe.hpp"
#include "ta_devices/probe/probe_target.hpp"

namespace tessaro::ta_devices::probe {

namespace {

// Bound to the organisation as well as the id, so another organisation's device looks the same as
// one that does not exist.
constexpr std::string_view kSelectDevice =
    "SELECT device_type, host, port, stream_url, device_code, name FROM attendance_native.devices WHERE id=$1 AND org_num=$2";

constexpr std::string_view kMarkOnline = R"sql(
UPDATE attendance_native.devices SET status='online', last_heartbeat_at=now(), last_error='', updated_at=now()
 WHERE id=$1 AND org_num=$2)sql";

// Leaves `last_heartbeat_at` alone, so the last time the device was known alive survives. The
// reason is `$1` here, which shifts the id and organisation by one compared with the online
// statement.
constexpr std::string_view kMarkOffline =
    "UPDATE attendance_native.devices SET status='offline', last_error=$1, updated_at=now() WHERE id=$2 AND org_num=$3";

// The row is inserted already finished, as "done" or "failed", so it never adds to the pending
// commands a heartbeat reports.
constexpr std::string_view kInsertTask = R"sql(
INSERT INTO attendance_native.device_sync_tasks
    (org_num, device_id, task_type, state, payload, result_summary, affected_count, created_by, finished_at)
VALUES ($1, $2, 'network_probe', $3, $4::jsonb, $5, 0, $6, now()))sql";

constexpr ApiError kNoAddress{400, "该设备未配置 IP/主机地址或 RTSP 流地址，仅支持设备端主动上报心跳"};

}  // namespace

Result<http::Response> probe_device(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t device_id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_device_admin(who));

    TRY(auto row, (pool.query_opt<std::string, std::string, std::int32_t, std::string, std::string, std::string>(
                      kSelectDevice, device_id, who.org_num)));
    if (!row) return std::unexpected(kDeviceMissing);
    auto& [device_type, host, port, stream_url, code, name] = *row;
    auto target = probe_target(host, port, stream_url);
    if (!target) return std::unexpected(kNoAddress);

    const auto start = std::chrono::steady_clock::now();
    // The kind is chosen by the port of the derived target, not the stored `port` column, so it
    // fits the address actually probed.
    ProbeVerdict verdict = run_probe(*target, probe_kind(device_type, target->port, stream_url), start);
    // A failed probe reports the full time limit, however quickly it failed.
    const std::int64_t latency = verdict.reachable ? verdict.elapsed_ms : kProbeTimeLimit.count();

    if (verdict.reachable) {
        TRY_DO(pool.exec(kMarkOnline, device_id, who.org_num));
    } else {
        TRY_DO(pool.exec(kMarkOffline, verdict.summary, device_id, who.org_num));
    }
    // Reached only when the status update succeeded; a failure in either statement ends the
    // request before the audit entry and the answer.
    TRY_DO(pool.exec(kInsertTask, who.org_num, device_id, verdict.reachable ? "done" : "failed",
                     Json{{"target", target->text()}, {"reachable", verdict.reachable}, {"latency_ms", latency}},
                     verdict.summary, who.user_id));
    records::write_audit(pool, who.org_num, who.user_id, "ta.device.probe", device_id);
    return json_response(Json{{"ok", verdict.reachable},
                              {"target", target->text()},
                              {"latency_ms", latency},
                              {"status", verdict.reachable ? "online" : "offline"},
                              {"summary", verdict.summary}});
}

}  // namespace tessaro::ta_devices::probe
