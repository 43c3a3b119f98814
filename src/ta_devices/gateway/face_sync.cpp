#include "ta_devices/gateway/face_sync.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ta_devices/gateway/device_auth.hpp"

namespace tessaro::ta_devices {

namespace {

struct FaceSyncQuery {
    std::optional<std::int64_t> since_rev;
    std::optional<std::int32_t> after_user_id;
    std::optional<std::int64_t> limit;
    std::optional<std::string> include_photo;
    TESSARO_FIELDS(FaceSyncQuery, since_rev, after_user_id, limit, include_photo)
};

// The columns of one library row, in the order both queries give them.
#define TESSARO_FACE_ROW_COLUMNS                                                                           \
    "a.id, a.username, coalesce(a.real_name, ''), coalesce(a.user_num, ''), coalesce(a.card, ''),"       \
    " coalesce(d.name, ''), coalesce(fp.rev, 0), fp.user_id IS NOT NULL, fp.deleted_at IS NOT NULL,"      \
    " coalesce(fp.photo_sha256, ''), coalesce(fp.photo_mime, ''), coalesce(fp.photo_width, 0),"           \
    " coalesce(fp.photo_height, 0), coalesce(fp.quality_status, 'missing'),"                             \
    " coalesce(fp.face_photo_data, '') <> '', a.is_delete <> 0 OR coalesce(a.disable, 1) = 0,"            \
    " CASE WHEN $5 THEN coalesce(fp.face_photo_data, '') ELSE '' END"

// Every account of the organisation, deleted and disabled ones included, from the cursor on: a cursor
// of 0 and 0 lists them all. The photo text leaves the database only when it is asked for.
constexpr std::string_view kLibraryPage =
    "SELECT " TESSARO_FACE_ROW_COLUMNS R"sql(
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
  LEFT JOIN ruvodev_native.user_face_profiles fp ON fp.org_num = a.org_num AND fp.user_id = a.id
 WHERE a.org_num = $1
   AND (($2::int8 = 0 AND $3::int4 = 0) OR coalesce(fp.rev, 0) > $2::int8
        OR (coalesce(fp.rev, 0) = $2::int8 AND a.id > $3::int4))
 ORDER BY coalesce(fp.rev, 0) ASC, a.id ASC
 LIMIT $4)sql";

// The same rows for a cursor whose revision is above 0: only accounts with a profile can lie beyond
// it, so the organisation's revision index drives the page instead of a pass over every account.
constexpr std::string_view kLibraryPageAfterRevision =
    "SELECT " TESSARO_FACE_ROW_COLUMNS R"sql(
  FROM ruvodev_native.user_face_profiles fp
  JOIN vorn_common.think_admin a ON a.id = fp.user_id AND a.org_num = fp.org_num
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
 WHERE fp.org_num = $1 AND $2::int8 > 0
   AND (fp.rev > $2::int8 OR (fp.rev = $2::int8 AND a.id > $3::int4))
 ORDER BY fp.rev ASC, a.id ASC
 LIMIT $4)sql";

#undef TESSARO_FACE_ROW_COLUMNS

// The page's sign of life and progress, and the closing of the face push tasks, in one statement.
// $1 the page's highest revision, $2 and $3 the cursor asked for, $4 the page's upsert count, $5 the
// device, $6 whether more pages follow, $7 the organisation, $8 the next page's user id, $9 the summary
// of a closing page.
//
// A pass that starts at the beginning (cursor 0 and 0) notes its start; a page asked for with exactly
// the cursor the pass handed out last continues it; any other page ends it. When a pass reaches its
// last page, the device's pending face push tasks queued before the pass began are done.
constexpr std::string_view kRecordPage = R"sql(
WITH prior AS (
    SELECT face_pass_started_at, face_pass_next_rev, face_pass_next_user
      FROM attendance_native.devices WHERE id=$5 AND org_num=$7
), pass AS (
    SELECT CASE WHEN $2::int8 = 0 AND $3::int4 = 0 THEN now()
                WHEN face_pass_next_rev = $2::int8 AND face_pass_next_user = $3::int4 THEN face_pass_started_at
           END AS started
      FROM prior
), device AS (
    UPDATE attendance_native.devices
       SET status='online',
           synced_face_rev = CASE WHEN $6::bool THEN synced_face_rev ELSE GREATEST(synced_face_rev, $1::int8) END,
           synced_user_count = CASE WHEN $2::int8 = 0 AND $3::int4 = 0 AND NOT $6::bool THEN $4::int4
                                    ELSE GREATEST(synced_user_count, $4::int4) END,
           last_heartbeat_at=now(), last_sync_at=now(), updated_at=now(), last_error='',
           face_pass_started_at = CASE WHEN $6::bool THEN (SELECT started FROM pass) END,
           face_pass_next_rev = $1::int8, face_pass_next_user = $8::int4
     WHERE id=$5 AND org_num=$7
)
UPDATE attendance_native.device_sync_tasks
   SET state='done', result_summary=$9, affected_count=$4::int4, finished_at=now()
 WHERE NOT $6::bool AND device_id=$5 AND org_num=$7 AND task_type='face_push' AND state='pending'
   AND created_at < (SELECT started FROM pass))sql";

constexpr std::string_view kSelectPhoto = R"sql(
SELECT fp.face_photo_data, fp.photo_mime, fp.photo_sha256
  FROM ruvodev_native.user_face_profiles fp
  JOIN vorn_common.think_admin a ON a.id = fp.user_id AND a.org_num = fp.org_num
 WHERE fp.org_num = $1 AND fp.user_id = $2
   AND fp.deleted_at IS NULL AND fp.face_photo_data <> ''
   AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0)sql";

constexpr ApiError kNoPhoto{404, "该员工暂无人脸识别底图或已停用"};
constexpr ApiError kPhotoUndecodable{500, "人脸底图解码失败"};

constexpr std::int64_t kInlinePhotoPage = 20;
constexpr std::int64_t kMaxPage = 2000;
constexpr std::int64_t kDefaultPage = 500;

bool is_header_value(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

bool asks_for_photos(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string_view v = text::trim(*value);
    return v == "1" || v == "yes" || v == "true";
}

std::string summary_of_last_page(std::int64_t upserts, std::int64_t faces, std::int64_t rev) {
    return "终端已拉取完毕（末页 " + std::to_string(upserts) + " 人 / " + std::to_string(faces) + " 张底图，rev #" +
           std::to_string(rev) + "）";
}

}  // namespace

Result<http::Response> sync_gateway_faces(http::Request& req, const db::DbPool& pool) {
    TRY(FaceSyncQuery query, http::read_query<FaceSyncQuery>(req));
    TRY(GatewayDevice device, authenticate_device_token(req.headers, pool));

    const std::int64_t since_rev = std::max<std::int64_t>(query.since_rev.value_or(0), 0);
    const std::int32_t after_user = std::max<std::int32_t>(query.after_user_id.value_or(0), 0);
    const bool photos = asks_for_photos(query.include_photo);
    const std::int64_t page = photos ? std::clamp<std::int64_t>(query.limit.value_or(kInlinePhotoPage), 1, kInlinePhotoPage)
                                     : std::clamp<std::int64_t>(query.limit.value_or(kDefaultPage), 1, kMaxPage);

    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                               std::int64_t, bool, bool, std::string, std::string, std::int32_t, std::int32_t,
                               std::string, bool, bool, std::string>(
                        since_rev > 0 ? kLibraryPageAfterRevision : kLibraryPage, device.org_num, since_rev,
                        after_user, page + 1, photos)));
    const bool has_more = static_cast<std::int64_t>(rows.size()) > page;
    if (has_more) rows.resize(static_cast<std::size_t>(page));

    std::int64_t latest_rev = since_rev, faces = 0, upserts = 0;
    std::int32_t last_user = after_user;
    Json items = Json::array();
    for (auto& [id, username, real_name, employee_no, card_no, department, rev, has_profile, profile_deleted, sha,
                mime, width, height, quality, has_photo_data, account_removed, photo_data] : rows) {
        const bool removed = profile_deleted || account_removed;
        const bool has_face = has_profile && !profile_deleted && has_photo_data && !removed;
        std::string name = text::trimmed(real_name);
        Json item{{"user_id", id},
                  {"username", username},
                  {"name", name.empty() ? username : name},
                  {"employee_no", employee_no},
                  {"card_no", card_no},
                  {"department", department},
                  {"rev", rev},
                  {"has_face", has_face},
                  {"face_sha256", sha},
                  {"photo_mime", mime},
                  {"width", width},
                  {"height", height},
                  {"photo_url", has_face ? "/api/ta/device-gateway/face-photo/" + std::to_string(id) + "?sha=" + sha
                                         : std::string()},
                  {"face_status", quality},
                  {"action", removed ? "delete" : "upsert"}};
        if (photos && has_face) item["photo_data"] = std::move(photo_data);
        items.push_back(std::move(item));
        latest_rev = std::max(latest_rev, rev);
        last_user = id;
        if (has_face) ++faces;
        if (!removed) ++upserts;
    }

    // The page is answered whatever becomes of its bookkeeping.
    (void)pool.exec(kRecordPage, latest_rev, since_rev, after_user, upserts, device.id, has_more, device.org_num,
                    last_user, summary_of_last_page(upserts, faces, latest_rev));

    const auto count = static_cast<std::int64_t>(items.size());
    return json_response(Json{{"ok", true},
                              {"device_code", device.device_code},
                              {"latest_rev", latest_rev},
                              {"has_more", has_more},
                              {"next_since_rev", latest_rev},
                              {"next_after_user_id", last_user},
                              {"count", count},
                              {"enrolled_count", faces},
                              {"items", std::move(items)}});
}

Result<http::Response> get_gateway_face_photo(http::Request& req, const db::DbPool& pool) {
    TRY(std::int32_t user_id, http::path_param<std::int32_t>(req, "user_id"));
    TRY(GatewayDevice device, authenticate_device_token(req.headers, pool));
    TRY(auto row, (pool.query_opt<std::string, std::string, std::string>(kSelectPhoto, device.org_num, user_id)));
    if (!row) return std::unexpected(kNoPhoto);
    auto& [data, mime, sha] = *row;

    const std::string etag = "\"" + sha + "\"";
    auto cached = http::usable_header(req.headers, "if-none-match");
    if (cached && text::trim(*cached) == etag) {
        http::Response not_modified = http::empty_response(304);
        not_modified.headers.set("etag", etag);
        return not_modified;
    }

    std::string_view payload = data;
    if (auto at = payload.find(";base64,"); at != std::string_view::npos) payload.remove_prefix(at + 8);
    auto bytes = encoding::base64_decode(text::trim(payload));
    if (!bytes) return std::unexpected(kPhotoUndecodable);

    http::Response photo;
    photo.status = 200;
    photo.body = std::move(*bytes);
    std::string type = text::trimmed(mime);
    if (type.empty()) type = "image/jpeg";
    // A stored type that is not a valid header value is left out rather than sent.
    if (is_header_value(type)) photo.headers.set("content-type", type);
    photo.headers.set("etag", etag);
    photo.headers.set("cache-control", "private, max-age=3600");
    photo.headers.set("x-content-type-options", "nosniff");
    return photo;
}

}  // namespace tessaro::ta_devices
