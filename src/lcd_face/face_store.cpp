/*
 * Writes face profiles, and the avatars beside them, inside the caller's transaction. Each writer
 * takes the organisation's revision lock before it draws a number from face_profile_rev_seq.
 * store_face_profile then locks the stored row, settles the avatar, and either keeps the photo,
 * refreshes its verdict or writes a new one. Deletions and revision bumps handle a whole list of
 * users in one statement.
 */
#include "lcd_face/face_store.hpp"

#include <string>
#include <tuple>

#include "core/db/locks.hpp"
#include "core/text.hpp"

namespace tessaro::lcd_face {

namespace {

// FOR UPDATE holds the row until the transaction ends, so a decision based on it cannot go stale.
// A user without a profile has no row to hold; there the organisation's lock keeps other callers
// of store_face_profile out.
constexpr std::string_view kLockProfile = R"sql(
SELECT source, photo_sha256, deleted_at IS NOT NULL, quality_status, face_photo_data <> ''
  FROM ruvodev_native.user_face_profiles
 WHERE org_num = $1 AND user_id = $2
   FOR UPDATE)sql";

// An operator's photo, or the first photo of a user, becomes the avatar; an empty avatar is always
// filled. The owning organisation and the time are refreshed either way.
constexpr std::string_view kWriteAvatar = R"sql(
INSERT INTO ruvodev_native.user_avatars (user_id, org_num, avatar_data, updated_at)
VALUES ($1, $2, $3, now())
ON CONFLICT (user_id) DO UPDATE
   SET org_num = EXCLUDED.org_num,
       avatar_data = CASE WHEN $4::boolean OR ruvodev_native.user_avatars.avatar_data = ''
                          THEN EXCLUDED.avatar_data ELSE ruvodev_native.user_avatars.avatar_data END,
       updated_at = now())sql";

constexpr std::string_view kFillMissingAvatar = R"sql(
INSERT INTO ruvodev_native.user_avatars (user_id, org_num, avatar_data, updated_at)
VALUES ($1, $2, $3, now())
ON CONFLICT (user_id) DO NOTHING)sql";

// A null score keeps the stored one, while the reason is overwritten even by an empty text. rev
// stays, since the photo itself is the same.
constexpr std::string_view kUpdateQuality = R"sql(
UPDATE ruvodev_native.user_face_profiles
   SET quality_status = $3,
       quality_score = coalesce($4::real, quality_score),
       error_reason = $5,
       source = CASE WHEN $6::boolean THEN $7 ELSE source END,
       source_url_hash = CASE WHEN $8 <> '' THEN $8 ELSE source_url_hash END,
       updated_at = now()
 WHERE org_num = $1 AND user_id = $2)sql";

// One number is drawn per call: EXCLUDED.rev carries the one from VALUES into the update. Clearing
// deleted_at brings a tombstone back to life. The organisation is $1 and the user $2, the reverse
// of the avatar statements.
constexpr std::string_view kUpsertPhoto = R"sql(
INSERT INTO ruvodev_native.user_face_profiles
       (user_id, org_num, source, source_url_hash, photo_sha256, photo_mime, photo_width, photo_height,
        face_photo_data, rev, quality_status, quality_score, error_reason, deleted_at, updated_at)
VALUES ($2, $1, $3, $4, $5, $6, $7, $8, $9, nextval('ruvodev_native.face_profile_rev_seq'), $10, $11::real, $12,
        NULL, now())
ON CONFLICT (org_num, user_id) DO UPDATE
   SET source = EXCLUDED.source,
       source_url_hash = CASE WHEN EXCLUDED.source_url_hash = ''
                              THEN ruvodev_native.user_face_profiles.source_url_hash
                              ELSE EXCLUDED.source_url_hash END,
       photo_sha256 = EXCLUDED.photo_sha256,
       photo_mime = EXCLUDED.photo_mime,
       photo_width = EXCLUDED.photo_width,
       photo_height = EXCLUDED.photo_height,
       face_photo_data = EXCLUDED.face_photo_data,
       rev = EXCLUDED.rev,
       quality_status = EXCLUDED.quality_status,
       quality_score = EXCLUDED.quality_score,
       error_reason = EXCLUDED.error_reason,
       deleted_at = NULL,
       updated_at = now())sql";

// Rows already deleted are skipped, so a second deletion draws no revision and counts 0.
constexpr std::string_view kDeleteProfiles = R"sql(
UPDATE ruvodev_native.user_face_profiles
   SET deleted_at = now(), face_photo_data = '', photo_sha256 = '', quality_status = 'consent_revoked',
       error_reason = '', rev = nextval('ruvodev_native.face_profile_rev_seq'), updated_at = now()
 WHERE org_num = $1 AND user_id = ANY($2::int[]) AND deleted_at IS NULL)sql";

constexpr std::string_view kBumpRevisions = R"sql(
UPDATE ruvodev_native.user_face_profiles
   SET rev = nextval('ruvodev_native.face_profile_rev_seq'), updated_at = now()
 WHERE org_num = $1 AND user_id = ANY($2::int[]))sql";

}  // namespace

Result<void> lock_face_revisions(db::Executor& tx, std::int32_t org_num) {
    return db::acquire_advisory_lock(tx, db::LockScope::face_revisions(org_num));
}

Result<bool> store_face_profile(db::Executor& tx, std::int32_t org_num, std::int32_t user_id, std::string_view source,
                                std::string_view source_url_hash, const ValidatedPhoto& photo,
                                std::string_view quality_status, std::optional<float> quality_score,
                                std::string_view error_reason) {
    // The comparison is exact, so "Ready" is stored as "unverified".
    std::string quality(is_known_face_status(quality_status) ? quality_status : "unverified");
    std::string reason = text::trimmed(error_reason);
    bool operator_source = is_manual_face_source(source);

    // Must come before the row lock and before nextval. If two transactions drew 10 and 11 without
    // it and 11 committed first, a reader already past 11 would miss 10.
    TRY_DO(lock_face_revisions(tx, org_num));
    TRY(auto existing, tx.query_opt<std::string, std::string, bool, std::string, bool>(kLockProfile, org_num, user_id));

    // The avatar is settled before the photo is judged, so it can change even when false is
    // returned, as when an operator sends the same photo again. For an automatic first photo the
    // flag is false, and a non-empty avatar stays.
    if (operator_source || !existing) {
        TRY_DO(tx.exec(kWriteAvatar, user_id, org_num, photo.data_url, operator_source));
    } else {
        TRY_DO(tx.exec(kFillMissingAvatar, user_id, org_num, photo.data_url));
    }

    if (existing) {
        auto& [stored_source, stored_sha, deleted, stored_quality, has_photo] = *existing;
        // A tombstone or an empty photo is not live, so it neither shields its source nor counts
        // as the same photo.
        bool live = !deleted && has_photo;
        if (live && !operator_source && is_manual_face_source(stored_source)) return false;
        if (live && stored_sha == photo.photo_sha256) {
            if (quality == "unverified") return false;
            // For the same photo an automatic verdict replaces only "unverified": a stored "ready"
            // stays when "platform_sync" brings "low_quality", while an operator's verdict
            // overwrites it.
            if (stored_quality == "unverified" || operator_source) {
                TRY_DO(tx.exec(kUpdateQuality, org_num, user_id, quality, quality_score, reason, operator_source,
                               source, source_url_hash));
            }
            return false;
        }
    }

    TRY_DO(tx.exec(kUpsertPhoto, org_num, user_id, source, source_url_hash, photo.photo_sha256, photo.mime, photo.width,
                   photo.height, photo.data_url, quality, quality_score, reason));
    return true;
}

Result<std::uint64_t> delete_face_profile(db::Executor& tx, std::int32_t org_num, const std::vector<std::int32_t>& user_ids) {
    // Returns before the lock, so an empty list does not wait for other writers.
    if (user_ids.empty()) return std::uint64_t{0};
    TRY_DO(lock_face_revisions(tx, org_num));
    TRY(auto changed, tx.exec(kDeleteProfiles, org_num, user_ids));
    return changed;
}

Result<std::uint64_t> bump_face_revisions(db::Executor& tx, std::int32_t org_num, const std::vector<std::int32_t>& user_ids) {
    if (user_ids.empty()) return std::uint64_t{0};
    TRY_DO(lock_face_revisions(tx, org_num));
    TRY(auto changed, tx.exec(kBumpRevisions, org_num, user_ids));
    return changed;
}

}  // namespace tessaro::lcd_face
