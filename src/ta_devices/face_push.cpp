/*
 * Queues a request for one terminal to reload its faces, and tells the administrator how much
 * there is to load. The handler checks the caller and the device, takes the employee, photo and
 * revision counts in one query, and writes them into a pending task as both readable text and
 * payload. It then touches the device row and writes an audit entry. No photo passes through here;
 * the payload only holds the gateway paths from which the terminal fetches them.
 */
#include "ta_devices/face_push.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_devices/device_admin.hpp"

namespace tessaro::ta_devices {

namespace {

// Without a department id the counts cover the whole organisation.
struct PushFacesInput {
    std::optional<std::int32_t> department_id;
    TESSARO_FIELDS(PushFacesInput, department_id)
};

constexpr std::string_view kDeviceExists =
    "SELECT EXISTS(SELECT 1 FROM attendance_native.devices WHERE id=$1 AND org_num=$2)";

// The active employees and their usable photos, narrowed to one department's own members when one is
// given, and the organisation's newest revision over every profile (1 without any). One statement, so
// the three come from one moment.
constexpr std::string_view kCounts = R"sql(
SELECT (SELECT count(*) FROM vorn_common.think_admin
         WHERE org_num=$1 AND is_delete=0 AND coalesce(disable,1)<>0 AND ($2::int IS NULL OR department_id=$2)),
       (SELECT count(*) FROM ruvodev_native.user_face_profiles fp
          JOIN vorn_common.think_admin a ON a.id = fp.user_id AND a.org_num = fp.org_num
         WHERE fp.org_num=$1 AND fp.deleted_at IS NULL AND fp.face_photo_data <> ''
           AND a.is_delete=0 AND coalesce(a.disable,1)<>0 AND ($2::int IS NULL OR a.department_id=$2)),
       (SELECT coalesce(max(rev), 1) FROM ruvodev_native.user_face_profiles WHERE org_num=$1))sql";

// The summary and the affected count are parameters here, since both depend on the counts taken
// just before.
constexpr std::string_view kQueueTask = R"sql(
INSERT INTO attendance_native.device_sync_tasks
    (org_num, device_id, task_type, state, payload, result_summary, affected_count, created_by)
VALUES ($1, $2, 'face_push', 'pending', $3::jsonb, $4, $5, $6))sql";

constexpr std::string_view kTouchDevice = "UPDATE attendance_native.devices SET updated_at=now() WHERE id=$1 AND org_num=$2";

}  // namespace

Result<http::Response> push_device_faces(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t device_id, http::path_param<std::int64_t>(req, "id"));
    TRY(PushFacesInput input, http::read_json<PushFacesInput>(req));
    TRY_DO(require_device_admin(who));
    // Ties the device id from the path to the caller's organisation before anything is written
    // under it.
    TRY(bool exists, pool.query_one<bool>(kDeviceExists, device_id, who.org_num));
    if (!exists) return std::unexpected(kDeviceMissing);

    // An absent department is bound as SQL NULL, which makes the department condition true for
    // every row. An account counts as active when its disable column is non-zero or null; 0
    // excludes it.
    TRY(auto counts, (pool.query_one<std::int64_t, std::int64_t, std::int64_t>(kCounts, who.org_num,
                                                                             input.department_id)));
    auto& [employees, faces, target_rev] = counts;
    // With 120 employees, 95 photos and revision 7 the text names 120, 95 and "rev #7". The same
    // text is stored with the task and returned in the answer.
    std::string summary = "已生成人脸底库下发任务（" + std::to_string(employees) + " 名在编员工 / " +
                          std::to_string(faces) + " 张人脸底图，rev #" + std::to_string(target_rev) +
                          "），等待终端连接拉取";
    // The department is written as an explicit null when none was given. The revision is the
    // organisation's newest even when a department narrows the counts, and since_rev=0 asks for
    // the library from its beginning.
    Json payload{{"department_id", input.department_id ? Json(*input.department_id) : Json(nullptr)},
                 {"target_rev", target_rev},
                 {"faces_ready", faces},
                 {"face_sync_url", "/api/ta/device-gateway/face-sync?since_rev=0"},
                 {"face_photo_template", "/api/ta/device-gateway/face-photo/{user_id}"}};
    // count(*) is 64 bits wide, while the affected count is handled as 32 bits, as the task list
    // reads it. It holds the employees, not the photos.
    TRY_DO(pool.exec(kQueueTask, who.org_num, device_id, payload, summary, static_cast<std::int32_t>(employees),
                     who.user_id));
    TRY_DO(pool.exec(kTouchDevice, device_id, who.org_num));

    // Reached only once the task is queued and the device row touched, so a request that failed
    // earlier leaves no audit entry from here.
    records::write_audit(pool, who.org_num, who.user_id, "ta.device.push_faces", device_id);
    return json_response(Json{{"ok", true},
                              {"queued", true},
                              {"synced_users", employees},
                              {"faces_ready", faces},
                              {"face_rev", target_rev},
                              {"summary", summary}});
}

}  // namespace tessaro::ta_devices
