#include "ta_devices/gateway/commands.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ta_devices/device_tasks.hpp"
#include "ta_devices/gateway/device_auth.hpp"

namespace tessaro::ta_devices {

namespace {

struct GwAckInput {
    std::optional<std::int64_t> task_id;
    std::optional<bool> ok;
    std::optional<std::string> summary;
    std::optional<std::string> receipt_no;
    TESSARO_FIELDS(GwAckInput, task_id, ok, summary, receipt_no)
};

constexpr std::string_view kPendingTasks = R"sql(
SELECT id, task_type, payload::text AS payload_text
  FROM attendance_native.device_sync_tasks
 WHERE device_id=$1 AND state='pending'
 ORDER BY id ASC
 LIMIT 20)sql";

// Whatever the task's state: a later acknowledgement overwrites an earlier one. A task of another
// device is not touched.
constexpr std::string_view kFinishTask = R"sql(
UPDATE attendance_native.device_sync_tasks
   SET state=$1, result_summary=$2, finished_at=now()
 WHERE id=$3 AND device_id=$4)sql";

// The receipt names its punch's id (record_punch makes it from the id), which finds the row by its
// key; the receipt itself is still compared, and a receipt of any other form is looked for as it is.
constexpr std::string_view kSignBackShownById = R"sql(
UPDATE attendance_native.punches
   SET device_signback_status=$1
 WHERE id=$5 AND org_num=$2 AND device_id=$3 AND receipt_no=$4)sql";

constexpr std::string_view kSignBackShown = R"sql(
UPDATE attendance_native.punches
   SET device_signback_status=$1
 WHERE org_num=$2 AND device_id=$3 AND receipt_no=$4)sql";

constexpr std::string_view kDefaultAckSummary = "设备已执行回签确认";

// The punch id at the end of a receipt "SB-<date>-<digits>", or none.
std::optional<std::int64_t> receipt_punch_id(std::string_view receipt) {
    if (!receipt.starts_with("SB-")) return std::nullopt;
    auto dash = receipt.rfind('-');
    std::string_view digits = receipt.substr(dash + 1);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id > 0 ? std::optional<std::int64_t>(id) : std::nullopt;
}

}  // namespace

Result<http::Response> list_gateway_commands(http::Request& req, const db::DbPool& pool) {
    TRY(GatewayDevice device, authenticate_device_token(req.headers, pool));
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::string>(kPendingTasks, device.id)));
    Json commands = Json::array();
    for (auto& [id, type, payload] : rows)
        commands.push_back(Json{{"task_id", id}, {"task_type", type}, {"payload", task_payload_json(payload)}});
    return json_response(Json{{"ok", true}, {"commands", std::move(commands)}});
}

Result<http::Response> ack_gateway_task(http::Request& req, const db::DbPool& pool) {
    TRY(GwAckInput input, http::read_json<GwAckInput>(req));
    TRY(GatewayDevice device, authenticate_device_token(req.headers, pool));
    const bool ok = input.ok.value_or(true);

    if (input.task_id.value_or(0) > 0) {
        std::string summary = text::trimmed(input.summary.value_or(""));
        if (summary.empty()) summary = kDefaultAckSummary;
        TRY_DO(pool.exec(kFinishTask, ok ? "done" : "failed", summary, *input.task_id, device.id));
    }

    std::string receipt = text::trimmed(input.receipt_no.value_or(""));
    if (!receipt.empty()) {
        // The terminal's confirmation is a courtesy: its failure does not fail the acknowledgement.
        const char* status = ok ? "acked" : "failed";
        auto id = receipt_punch_id(receipt);
        auto by_id = id ? pool.exec(kSignBackShownById, status, device.org_num, device.id, receipt, *id)
                        : db::DbResult<std::uint64_t>(0);
        if (!by_id || *by_id == 0) (void)pool.exec(kSignBackShown, status, device.org_num, device.id, receipt);
    }
    return json_response(Json{{"ok", true}});
}

}  // namespace tessaro::ta_devices
