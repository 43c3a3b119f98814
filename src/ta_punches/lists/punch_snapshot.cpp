/*
 * Serves one punch's stored photo. get_punch_snapshot finds the punch within the caller's
 * organisation, checks access to its employee, resolves the stored link to a media record and
 * writes the audit entry. stored_picture_response then builds the answer, with snapshot_type_of
 * choosing between display and download.
 */
#include "ta_punches/lists/punch_snapshot.hpp"

#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "open_api/legacy_media.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectPunch =
    "SELECT user_id, snapshot_url FROM attendance_native.punches WHERE id = $1::int8 AND org_num = $2::int4";

constexpr ApiError kPunchMissing{404, "打卡记录不存在"};
constexpr ApiError kNoLocalSnapshot{404, "该打卡记录无本地持久化的抓拍图"};
constexpr ApiError kSnapshotGone{404, "抓拍图文件不存在或已超过保留期限清理"};

// Tab and bytes from 0x80 up are accepted. The unsigned char matters: with a signed char those
// high bytes would be negative and fail the 0x20 test. An empty text passes.
bool is_header_value(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace

// The test uses the lower-cased part before the first semicolon, but an accepted type is sent as
// stored. "Image/PNG; q=1" is tested as "image/png" and kept whole. An empty type is no image and
// becomes a download.
SnapshotType snapshot_type_of(std::string_view stored) {
    std::string type = is_header_value(stored) ? std::string(stored) : std::string("image/jpeg");
    std::string essence = text::to_lower_ascii(text::trim(std::string_view(type).substr(0, type.find(';'))));
    if (essence.starts_with("image/") && essence != "image/svg+xml") return SnapshotType{type, false};
    return SnapshotType{"application/octet-stream", true};
}

http::Response stored_picture_response(std::string_view stored_mime_type, std::string bytes,
                                       std::string_view download_name) {
    SnapshotType type = snapshot_type_of(stored_mime_type);
    http::Response res;
    res.status = 200;
    res.headers.set("content-type", type.content_type);
    if (type.download)
        res.headers.set("content-disposition", "attachment; filename=\"" + std::string(download_name) + "\"");
    res.headers.set("cache-control", "private, max-age=3600");
    res.headers.set("x-content-type-options", "nosniff");
    res.body = std::move(bytes);
    return res;
}

Result<http::Response> get_punch_snapshot(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t punch_id, http::path_param<std::int64_t>(req, "id"));
    TRY(auto punch, (pool.query_opt<std::int32_t, std::string>(kSelectPunch, punch_id, who.org_num)));
    if (!punch) return std::unexpected(kPunchMissing);
    auto& [user_id, snapshot_url] = *punch;
    // Needs the employee id from the punch row, so it follows the query. It comes before the link
    // and media lookups, so a refused caller is not told whether a photo exists.
    TRY_DO(authorize_target_employee(pool, who, user_id));

    auto link = open_api::parse_legacy_file_url(snapshot_url);
    if (!link) return std::unexpected(kNoLocalSnapshot);
    TRY(auto media, open_api::load_legacy_media(pool, who.org_num, link->media_id));
    if (!media) return std::unexpected(kSnapshotGone);

    // Written only once the picture has been loaded, so the 404 answers above leave no view entry.
    records::write_audit(pool, who.org_num, who.user_id, "ta.punch.snapshot_view", punch_id);

    return stored_picture_response(media->mime_type, std::move(media->bytes), "punch-" + std::to_string(punch_id));
}

}  // namespace tessaro::ta
