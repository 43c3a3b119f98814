/*
 * Saves one face profile sent through the open interface in a single transaction. The input is
 * checked and the photo decoded first; then the photo goes through the face library's store, and
 * the feature vector, algorithm version and extension data follow in a statement of their own. The
 * result of the photo step travels on as a flag that decides whether the second statement draws a
 * revision. The summary is read back before the commit, so the answer shows the row exactly as
 * this call left it.
 */
#include "open_api/faces/face_save.hpp"

#include <tuple>
#include <variant>

#include "core/text.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "open_api/value_helpers.hpp"

namespace tessaro::open_api::faces {

namespace {

// The feature, version and extension of a row whose photo step ran; its revision stays when that step
// stored a new photo.
constexpr std::string_view kUpdateFeatures = R"sql(
UPDATE ruvodev_native.user_face_profiles
   SET feature_vector = CASE WHEN $3::text <> '' THEN $3::text ELSE feature_vector END,
       algo_version = CASE WHEN $4::text <> '' THEN $4::text ELSE algo_version END,
       extra_json = CASE WHEN $5::bool THEN $6::jsonb ELSE extra_json END,
       rev = CASE WHEN $7::bool THEN rev ELSE nextval('ruvodev_native.face_profile_rev_seq') END,
       updated_at = now()
 WHERE org_num = $1 AND user_id = $2)sql";

// Without a photo: a new row takes the source and quality given; an existing one (a tombstone revived
// too) keeps them and its photo columns.
constexpr std::string_view kUpsertFeatures = R"sql(
INSERT INTO ruvodev_native.user_face_profiles AS f
       (user_id, org_num, source, quality_status, quality_score, feature_vector, algo_version, extra_json, rev,
        deleted_at, updated_at)
VALUES ($2, $1, $3, $4, $5::real, $6, $7, $8::jsonb, nextval('ruvodev_native.face_profile_rev_seq'), NULL, now())
ON CONFLICT (org_num, user_id) DO UPDATE
   SET feature_vector = CASE WHEN EXCLUDED.feature_vector <> '' THEN EXCLUDED.feature_vector ELSE f.feature_vector END,
       algo_version = CASE WHEN EXCLUDED.algo_version <> '' THEN EXCLUDED.algo_version ELSE f.algo_version END,
       extra_json = CASE WHEN $9::bool THEN EXCLUDED.extra_json ELSE f.extra_json END,
       rev = EXCLUDED.rev,
       deleted_at = NULL,
       updated_at = now())sql";

// The vector itself is not fetched: the answer only needs to know whether one is stored, so the
// comparison is done in the database.
constexpr std::string_view kSummary = R"sql(
SELECT rev, photo_sha256, photo_mime, photo_width, photo_height, quality_status, algo_version,
       feature_vector <> '', coalesce(extra_json::text, '{}')
  FROM ruvodev_native.user_face_profiles
 WHERE org_num = $1 AND user_id = $2)sql";

// An ApiError of the face library as an open failure under the given code.
OpenFailure coded(const Failure& failure, std::string_view code) {
    // The status and message of the library's error are kept and only the code is replaced. An
    // error of neither kind becomes a 500 with the general database message, still under the
    // caller's code.
    if (const auto* e = std::get_if<ApiError>(&failure.value)) return {e->status, std::string(code), std::string(e->message)};
    if (const auto* e = std::get_if<CodedApiError>(&failure.value))
        return {e->status, std::string(code), std::string(e->message)};
    return {500, std::string(code), std::string(kDbFailureMessage)};
}

}  // namespace

std::string face_photo_path(std::int32_t user_id) { return "/api/open/v1/faces/" + std::to_string(user_id) + "/photo"; }

OpenResult<Json> save_open_face_profile(const db::DbPool& pool, const OpenUpsertFaceInput& input, std::int32_t org_num,
                                        std::int32_t user_id) {
    TRY(auto extra, validate_extra_json(input.extra_json));
    std::optional<std::string> feature;
    // A vector of blanks becomes an empty text but still counts as given: it passes the check for
    // at least one field, and the SQL then keeps the stored vector. An empty value therefore
    // cannot clear one.
    if (input.feature_vector) feature = text::trimmed(*input.feature_vector);
    // The limit counts bytes after trimming: 65536 pass, 65537 are refused.
    if (feature && feature->size() > kMaxFeatureVectorBytes)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "feature_vector 超过 64 KB 限制"});
    std::string algo = text::trimmed(input.algo_version.value_or(""));
    if (text::char_count(algo) > kMaxAlgoVersionChars)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "algo_version 不能超过 64 字符"});
    // Blank photo text counts as no photo, so the call takes the upsert path instead of failing in
    // the decoder.
    bool has_photo = input.photo_base64 && !text::trim(*input.photo_base64).empty();
    // An algorithm version alone is not enough for a save; it is only accepted beside one of these
    // three.
    if (!has_photo && !feature && !extra)
        return std::unexpected(
            OpenFailure{400, "INVALID_PARAMS", "请至少提供 photo_base64、feature_vector 或 extra_json 之一"});
    // The source reaches the photo store, or a new row made without a photo. An existing row saved
    // without a photo keeps its own.
    std::string source = input.lock_against_avatar_sync ? "manual" : "open_api";
    std::string quality = input.quality_status.value_or("ready");

    // The photo is decoded and checked before a connection is taken.
    std::optional<lcd_face::ValidatedPhoto> photo;
    if (has_photo) {
        auto decoded = lcd_face::decode_photo_data_url(*input.photo_base64);
        if (!decoded) return std::unexpected(coded(decoded.error(), "INVALID_PHOTO"));
        photo = std::move(*decoded);
    }

    auto tx = pool.begin();
    if (!tx) return std::unexpected(open_db_failure(tx.error()));
    bool changed = false;
    // The photo step must come before the features: it reports whether it stored a new photo, and
    // kUpdateFeatures relies on the row being there.
    if (photo) {
        auto stored = lcd_face::store_face_profile(*tx, org_num, user_id, source, "", *photo, quality,
                                                   input.quality_score, "");
        if (!stored) return std::unexpected(coded(stored.error(), "FACE_SAVE_FAILED"));
        changed = *stored;
    }
    bool features = feature || !algo.empty() || extra;
    if (features) {
        // Both statements draw a revision (or may): the organisation's lock first.
        auto locked = lcd_face::lock_face_revisions(*tx, org_num);
        if (!locked) return std::unexpected(coded(locked.error(), "DB_ERROR"));
        std::string feature_text = feature.value_or("");
        std::string extra_text = default_extra_json_text(extra);
        // With a photo the row exists and is updated; without one it may be new, so it is
        // upserted. Passing changed as $7 keeps the save to one revision: if a new photo drew 41,
        // the row stays at 41; if the photo was already stored and the row is at 41, this
        // statement draws the next one.
        db::DbResult<std::uint64_t> written =
            photo ? tx->exec(kUpdateFeatures, org_num, user_id, feature_text, algo, extra.has_value(), extra_text, changed)
                  : tx->exec(kUpsertFeatures, org_num, user_id, source, quality,
                             input.quality_score ? std::optional<double>(*input.quality_score) : std::nullopt,
                             feature_text, algo, extra_text, extra.has_value());
        if (!written) return std::unexpected(open_db_failure(written.error()));
        // Set even when the values equal the stored ones, since the row has a new revision either
        // way.
        changed = true;
    }
    // Read inside the transaction, so the call's own uncommitted writes are seen and no later save
    // can slip in between.
    auto row = tx->query_one<std::int64_t, std::string, std::string, std::int32_t, std::int32_t, std::string, std::string,
                             bool, std::string>(kSummary, org_num, user_id);
    if (!row) return std::unexpected(open_db_failure(row.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(open_db_failure(committed.error()));

    const auto& [rev, sha, mime, width, height, quality_status, algo_version, has_vector, extra_stored] = *row;
    // The photo_url is built from the id alone, so its presence does not show that a photo is
    // stored.
    return Json{{"ok", true},
                {"user_id", user_id},
                {"changed", changed},
                {"rev", rev},
                {"photo_sha256", sha},
                {"photo_mime", mime},
                {"photo_width", width},
                {"photo_height", height},
                {"quality_status", quality_status},
                {"algo_version", algo_version},
                {"has_feature_vector", has_vector},
                {"photo_url", face_photo_path(user_id)},
                {"extra_json", parse_stored_extra_json(extra_stored)}};
}

}  // namespace tessaro::open_api::faces
