/*
 * Queues sign-back commands for a terminal and lists what was queued for it, both for a signed-in
 * device administrator. A command is a row in the task table that starts as pending; the terminal
 * fetches it by polling and its acknowledgement sets the final state and summary, which the list
 * then shows. The two handlers share no memory, only that table, and both limit their work to the
 * caller's organisation.
 */
#include "ta_devices/device_tasks.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_devices/device_admin.hpp"

namespace tessaro::ta_devices {

namespace {

// The two optional fields may be absent: a missing voice text is sent as empty text and a missing
// open_door as false.
struct SignBackCommandInput {
    std::string display_title;
    std::optional<std::string> voice_text;
    std::optional<bool> open_door;
    TESSARO_FIELDS(SignBackCommandInput, display_title, voice_text, open_door)
};

// The terminal opens its door relay this long when a command asks it to.
constexpr std::int32_t kRelayMs = 3000;

constexpr std::string_view kDeviceExists =
    "SELECT EXISTS(SELECT 1 FROM attendance_native.devices WHERE id=$1 AND org_num=$2)";

// The state must be 'pending', because the terminal's fetch selects on exactly that value.
constexpr std::string_view kQueueCommand = R"sql(
INSERT INTO attendance_native.device_sync_tasks
    (org_num, device_id, task_type, state, payload, result_summary, affected_count, created_by)
VALUES ($1, $2, 'signback_cmd', 'pending', $3::jsonb, '等待设备拉取回签指令', 1, $4)
RETURNING id)sql";

// Newest first, at most 40 rows. An unfinished task has no finish time and gives empty text, so
// every column can be read into a plain string.
constexpr std::string_view kSelectTasks = R"sql(
SELECT id, task_type, state, payload::text, result_summary, affected_count,
       to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'),
       coalesce(to_char(finished_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), '')
  FROM attendance_native.device_sync_tasks
 WHERE org_num=$1 AND device_id=$2
 ORDER BY id DESC
 LIMIT 40)sql";

}  // namespace

Json task_payload_json(std::string_view text) {
    // The false argument turns parse exceptions off, so bad text gives a discarded value that is
    // tested below. Valid JSON that is not an object is returned as it is.
    Json payload = Json::parse(text, nullptr, false);
    return payload.is_discarded() ? Json::object() : payload;
}

Result<http::Response> send_signback_command(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t device_id, http::path_param<std::int64_t>(req, "id"));
    TRY(SignBackCommandInput input, http::read_json<SignBackCommandInput>(req));
    TRY_DO(require_device_admin(who));
    // The insert takes the device id straight from the path, and the terminal's fetch filters by
    // device alone. Without this check a command could reach a device of another organisation.
    TRY(bool exists, pool.query_one<bool>(kDeviceExists, device_id, who.org_num));
    if (!exists) return std::unexpected(kDeviceMissing);

    Json payload{{"display_title", text::trimmed(input.display_title)},
                 {"voice_text", text::trimmed(input.voice_text.value_or(""))},
                 {"open_door", input.open_door.value_or(false)},
                 {"relay_ms", kRelayMs}};
    TRY(std::int64_t task_id, pool.query_one<std::int64_t>(kQueueCommand, who.org_num, device_id, payload, who.user_id));
    // The payload is moved only now, after the insert has used it; the answer shows the caller
    // exactly what was queued.
    return json_response(Json{{"ok", true}, {"task_id", task_id}, {"payload", std::move(payload)}});
}

Result<http::Response> list_device_tasks(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t device_id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_device_admin(who, DeviceAccess::read));
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // argument. A device that does not exist in the organisation gives an empty list, not an
    // error.
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::string, std::string, std::string, std::int32_t,
                               std::string, std::string>(kSelectTasks, who.org_num, device_id)));
    Json items = Json::array();
    for (auto& [id, type, state, payload, summary, affected, created, finished] : rows)
        items.push_back(Json{{"id", id},
                             {"task_type", type},
                             {"state", state},
                             {"payload", task_payload_json(payload)},
                             {"result_summary", summary},
                             {"affected_count", affected},
                             {"created_at", created},
                             {"finished_at", finished}});
    return json_response(Json{{"items", std::move(items)}});
}

}  // namespace tessaro::ta_devices
