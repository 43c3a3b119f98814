/*
 * Serves the stored picture of one stranger capture to a signed-in user who may read captures. The
 * capture is looked up within the caller's organisation, its row yields a media id, and the loaded
 * bytes go to the response builder shared with punch pictures. Three separate 404 answers tell a
 * missing capture, a capture without a local picture and a vanished picture apart.
 */
#include "ta_punches/strangers/stranger_snapshot.hpp"

#include <optional>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "open_api/legacy_media.hpp"
#include "ta_punches/lists/punch_snapshot.hpp"
#include "ta_punches/strangers/stranger_access.hpp"

namespace tessaro::ta::strangers {

namespace {

constexpr std::string_view kSelectCapturePicture = R"sql(
SELECT media_id, snapshot_url FROM attendance_native.stranger_captures WHERE id = $1::int8 AND org_num = $2::int4 LIMIT 1
)sql";

constexpr ApiError kCaptureMissing{404, "陌生人抓拍记录不存在"};
constexpr ApiError kNoLocalPicture{404, "该记录无本地持久化的抓拍图片"};
constexpr ApiError kPictureGone{404, "抓拍图片文件不存在或已清理"};

}  // namespace

Result<http::Response> get_stranger_snapshot(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t capture_id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_stranger_read(who));

    TRY(auto capture, (pool.query_opt<std::optional<std::int64_t>, std::string>(kSelectCapturePicture, capture_id,
                                                                                 who.org_num)));
    if (!capture) return std::unexpected(kCaptureMissing);
    auto& [media_id, snapshot_url] = *capture;
    std::optional<std::int64_t> picture = media_id;
    // The media column wins; the snapshot address is tried only when that column is null. An
    // address that does not parse as a legacy file link leaves no id.
    if (!picture)
        if (auto link = open_api::parse_legacy_file_url(snapshot_url)) picture = link->media_id;
    if (!picture) return std::unexpected(kNoLocalPicture);
    TRY(auto media, open_api::load_legacy_media(pool, who.org_num, *picture));
    if (!media) return std::unexpected(kPictureGone);

    // The same serving rule as a punch's picture: a stored type that is no image (or SVG, which can
    // carry script) goes out as a download that the browser does not render.
    return stored_picture_response(media->mime_type, std::move(media->bytes),
                                   "stranger-" + std::to_string(capture_id));
}

}  // namespace tessaro::ta::strangers
