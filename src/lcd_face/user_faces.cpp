/*
 * Stores, removes and serves one user's face photo, and records quality verdicts in bulk. Each
 * handler resolves the session first and takes the organisation from it, then checks the right to
 * act before it reads or changes a photo. Uploads and deletes put their audit row into the same
 * transaction as the change, so both are committed together or not at all. The photo's SHA-256
 * ties the steps together: it names the photo a verdict belongs to and forms the cache tag of a
 * fetched one.
 */
#include "lcd_face/user_faces.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "records/audit_writer.hpp"
#include "users/account_guards.hpp"

namespace tessaro::lcd_face {

namespace {

// Also the answer for a user of another organisation, since the locking query filters by org_num
// and cannot tell the two cases apart.
constexpr ApiError kNoUser{404, "用户不存在或已删除"};
constexpr ApiError kNoFacePhoto{404, "该用户尚未录入人脸底图"};
constexpr ApiError kNoAvatar{404, "该用户尚未上传头像"};
constexpr ApiError kUndecodablePhoto{500, "照片解码异常"};
constexpr ApiError kBadBatchSize{400, "单批质检提交须为 1 至 200 条"};
constexpr std::size_t kMaxQualityItems = 200;

// An unknown quality status is replaced and not refused, while a photo text that does not decode
// ends the upload.
struct UploadFaceInput {
    std::string photo_data;
    std::optional<std::string> quality_status;
    std::optional<float> quality_score;
    std::optional<std::string> error_reason;
    TESSARO_FIELDS(UploadFaceInput, photo_data, quality_status, quality_score, error_reason)
};

// The digest says which photo was judged. If the user uploads a new photo while the browser still
// checks the old one, the late verdict matches no row and changes nothing.
struct QualityBatchItem {
    std::int32_t user_id = 0;
    std::string quality_status;
    std::optional<float> quality_score;
    std::string photo_sha256;
    std::optional<std::string> error_reason;
    TESSARO_FIELDS(QualityBatchItem, user_id, quality_status, quality_score, photo_sha256, error_reason)
};

struct QualityBatchInput {
    std::vector<QualityBatchItem> items;
    TESSARO_FIELDS(QualityBatchInput, items)
};

// Only the exact word "avatar" has an effect; any other value acts like an absent one.
struct PhotoQuery {
    std::optional<std::string> fallback;
    TESSARO_FIELDS(PhotoQuery, fallback)
};

// The share lock keeps a concurrent soft delete of the user waiting until the upload commits.
constexpr std::string_view kLockLiveUser = R"sql(
SELECT id FROM vorn_common.think_admin
 WHERE id = $1 AND org_num = $2 AND is_delete = 0
   FOR SHARE)sql";

// Read after the store and in the same transaction, so the answer carries the revision that this
// upload left behind.
constexpr std::string_view kReadRev = R"sql(
SELECT rev FROM ruvodev_native.user_face_profiles WHERE org_num = $1 AND user_id = $2)sql";

// A soft-deleted profile and one with an empty photo text both count as having no photo.
constexpr std::string_view kLivePhoto = R"sql(
SELECT face_photo_data, photo_mime, photo_sha256
  FROM ruvodev_native.user_face_profiles
 WHERE org_num = $1 AND user_id = $2 AND deleted_at IS NULL AND face_photo_data <> '')sql";

constexpr std::string_view kAvatar = R"sql(
SELECT avatar_data FROM ruvodev_native.user_avatars
 WHERE org_num = $1 AND user_id = $2 AND avatar_data <> '')sql";

// Only the photo that was judged takes the verdict; the revision stays.
constexpr std::string_view kRecordVerdict = R"sql(
UPDATE ruvodev_native.user_face_profiles
   SET quality_status = $4, quality_score = coalesce($5::real, quality_score), error_reason = $6, updated_at = now()
 WHERE org_num = $1 AND user_id = $2 AND photo_sha256 = $3 AND deleted_at IS NULL)sql";

// An absent or unknown status becomes "unverified", so an upload never fails because of it. The
// batch handler is stricter and skips an item whose status is unknown.
std::string quality_word(const std::optional<std::string>& given) {
    if (!given) return "unverified";
    std::string word = text::trimmed(*given);
    return is_known_face_status(word) ? word : "unverified";
}

// Accepts tabs and the bytes 0x20 to 0x7E; an empty text passes. The content type comes from
// stored data, and a line break or a non-ASCII byte in it must not reach a response header.
bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

// Compares ids only. Whether the target user exists in the caller's organisation is left to the
// statements that run afterwards.
Result<void> require_face_access(const auth::ResolvedIdentity& who, std::int32_t user_id) {
    if (user_id == who.user_id) return {};
    return users::require_user_management_rule(who);
}

Result<http::Response> upload_user_face(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto user_id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto input, http::read_json<UploadFaceInput>(req));
    TRY_DO(require_face_access(who, user_id));
    // Decoding comes before the transaction, so a photo that fails here never takes the lock on
    // the user row.
    TRY(auto photo, decode_photo_data_url(input.photo_data));
    std::string quality = quality_word(input.quality_status);
    std::string reason = text::trimmed(input.error_reason.value_or(""));

    TRY(auto tx, pool.begin());
    TRY(auto user, tx.query_opt<std::int32_t>(kLockLiveUser, user_id, who.org_num));
    if (!user) return std::unexpected(kNoUser);
    TRY_DO(store_face_profile(tx, who.org_num, user_id, "manual", "", photo, quality, input.quality_score, reason));
    TRY(auto rev, tx.query_one<std::int64_t>(kReadRev, who.org_num, user_id));
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "users.face_upload", user_id));
    TRY_DO(tx.commit());
    return json_response(Json{{"user_id", user_id},
                              {"photo_sha256", photo.photo_sha256},
                              {"width", photo.width},
                              {"height", photo.height},
                              {"quality_status", quality},
                              {"source", "manual"},
                              {"rev", rev}});
}

Result<http::Response> delete_user_face(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto user_id, http::path_param<std::int32_t>(req, "id"));
    TRY_DO(require_face_access(who, user_id));
    TRY(auto tx, pool.begin());
    // A count of zero is still a success and is reported as "deleted": false.
    TRY(auto deleted, delete_face_profile(tx, who.org_num, {user_id}));
    // Written also when there was nothing to delete.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "users.face_delete", user_id));
    TRY_DO(tx.commit());
    return json_response(Json{{"user_id", user_id}, {"deleted", deleted > 0}});
}

Result<http::Response> get_user_face_photo(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto user_id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto query, http::read_query<PhotoQuery>(req));
    TRY_DO(require_face_access(who, user_id));

    // Either branch below fills all three; from the tag comparison on, a face photo and an avatar
    // take the same path.
    std::string stored, content_type, tag;
    TRY(auto photo, pool.query_opt<std::string, std::string, std::string>(kLivePhoto, who.org_num, user_id));
    if (photo) {
        auto& [data, mime, sha] = *photo;
        stored = std::move(data);
        content_type = std::move(mime);
        // The quotes are part of an ETag's syntax. The prefixes "face-" and "avatar-" keep the
        // tags of the two sources apart.
        tag = "\"face-" + sha + "\"";
    } else if (query.fallback == "avatar") {
        // Reached only when there is no live face photo, so the avatar never hides one.
        TRY(auto avatar, pool.query_opt<std::string>(kAvatar, who.org_num, user_id));
        if (!avatar) return std::unexpected(kNoAvatar);
        stored = std::move(*avatar);
        content_type = "image/jpeg";
        // A data URL names its own type, which replaces the JPEG default. In
        // "data:image/png;base64,AAAA" the marker is found at 14, and the 9 characters from
        // position 5 give "image/png".
        if (stored.starts_with("data:")) {
            if (auto at = stored.find(";base64,"); at != std::string::npos) content_type = stored.substr(5, at - 5);
        }
        // The avatar query returns no digest, so one is computed from the stored text on each such
        // request.
        tag = "\"avatar-" + photo_sha256_hex(stored) + "\"";
    } else {
        return std::unexpected(kNoFacePhoto);
    }

    // The whole header value must equal the tag, so a list of tags or a weak "W/" tag gets the
    // full photo. Comparing before decoding spares an unchanged photo that work.
    if (auto since = http::usable_header(req.headers, "if-none-match"); since && text::trim(*since) == tag) {
        http::Response not_modified = http::empty_response(304);
        not_modified.headers.set("etag", tag);
        return not_modified;
    }
    auto bytes = stored_photo_bytes(stored);
    if (!bytes) return std::unexpected(kUndecodablePhoto);
    http::Response res;
    if (visible_ascii(content_type)) res.headers.set("content-type", content_type);
    res.headers.set("etag", tag);
    // "private" keeps the photo out of shared caches. For 3600 seconds the browser may show its
    // copy without asking, so a replaced photo can appear up to an hour late under the same URL.
    res.headers.set("cache-control", "private, max-age=3600");
    res.body = std::move(*bytes);
    return res;
}

Result<http::Response> update_face_quality_batch(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto input, http::read_json<QualityBatchInput>(req));
    TRY_DO(users::require_user_management_rule(who));
    if (input.items.empty() || input.items.size() > kMaxQualityItems) return std::unexpected(kBadBatchSize);

    TRY(auto tx, pool.begin());
    std::uint64_t updated = 0;
    for (const auto& item : input.items) {
        std::string word = text::trimmed(item.quality_status);
        std::string digest = text::trimmed(item.photo_sha256);
        std::string reason = text::trimmed(item.error_reason.value_or(""));
        // An unusable item is skipped without an error and shows only as a lower "updated" count.
        // A database error, in contrast, leaves the handler before the commit, so no verdict of
        // the batch is kept.
        if (item.user_id <= 0 || digest.empty() || !is_known_face_status(word)) continue;
        TRY(auto changed, tx.exec(kRecordVerdict, who.org_num, item.user_id, digest, word, item.quality_score, reason));
        // Counts changed rows and not distinct users: a valid item sent twice is counted twice.
        updated += changed;
    }
    TRY_DO(tx.commit());
    return json_response(Json{{"updated", updated}});
}

}  // namespace tessaro::lcd_face
