/*
 * Turns a JSON body into the typed face inputs in two steps: a private record takes the fields
 * with plain rules, then the decoder handles by hand the keys that need more. A batch item reads
 * the same object twice, once for the employee reference and once, through the single-face
 * decoder, for the face fields. Each decoder fills a local value and assigns the output only on
 * success, so a failed decode leaves the caller's object as it was.
 */
#include "open_api/faces/face_input.hpp"

#include <tuple>

namespace tessaro::open_api::faces {

namespace {

struct ReferenceFields {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;
    TESSARO_FIELDS(ReferenceFields, user_id, external_id, employee_no, card_no, username)
};

// Leaves out "photo" and "lock_against_avatar_sync", which the decoder reads itself: the first is
// a second name for a field here, the second refuses null.
struct FaceFields {
    std::optional<std::string> photo_base64;
    std::optional<std::string> feature_vector;
    std::optional<std::string> algo_version;
    std::optional<std::string> quality_status;
    std::optional<float> quality_score;
    std::optional<Json> extra_json;
    TESSARO_FIELDS(FaceFields, photo_base64, feature_vector, algo_version, quality_status, quality_score, extra_json)
};

bool expect_object(const Json& j, std::string_view record, json_decode::DecodeError& err) {
    if (j.is_object()) return true;
    err.message = "invalid type: " + json_decode::describe(j) + ", expected struct " + std::string(record);
    return false;
}

}  // namespace

bool OpenUpsertFaceInput::decode_json(const Json& j, OpenUpsertFaceInput& out, json_decode::DecodeError& err) {
    if (!expect_object(j, record_name, err)) return false;
    FaceFields fields;
    if (!json_decode::decode(j, fields, err)) return false;
    OpenUpsertFaceInput input;
    input.photo_base64 = std::move(fields.photo_base64);
    if (auto alias = j.find("photo"); alias != j.end()) {
        // Presence of the key counts, not its value: {"photo_base64": null, "photo": "abc"} is
        // refused too.
        if (j.contains("photo_base64")) {
            err.message = "duplicate field `photo`";
            return false;
        }
        if (!json_decode::decode(*alias, input.photo_base64, err)) {
            err.nest_in_field("photo");
            return false;
        }
    }
    if (auto lock = j.find("lock_against_avatar_sync"); lock != j.end()) {
        // A null lands here and fails, while an absent key keeps the default false.
        if (!lock->is_boolean()) {
            err.message = "invalid type: " + json_decode::describe(*lock) + ", expected a boolean";
            err.nest_in_field("lock_against_avatar_sync");
            return false;
        }
        input.lock_against_avatar_sync = lock->get<bool>();
    }
    input.feature_vector = std::move(fields.feature_vector);
    input.algo_version = std::move(fields.algo_version);
    input.quality_status = std::move(fields.quality_status);
    input.quality_score = fields.quality_score;
    input.extra_json = std::move(fields.extra_json);
    out = std::move(input);
    return true;
}

bool BatchFaceItem::decode_json(const Json& j, BatchFaceItem& out, json_decode::DecodeError& err) {
    if (!expect_object(j, record_name, err)) return false;
    ReferenceFields ref;
    if (!json_decode::decode(j, ref, err)) return false;
    BatchFaceItem item;
    // The reference fields are decoded first, so when both groups hold an error, the one in the
    // reference is reported.
    if (!OpenUpsertFaceInput::decode_json(j, item.face, err)) return false;
    item.user_id = ref.user_id;
    item.external_id = std::move(ref.external_id);
    item.employee_no = std::move(ref.employee_no);
    item.card_no = std::move(ref.card_no);
    item.username = std::move(ref.username);
    out = std::move(item);
    return true;
}

}  // namespace tessaro::open_api::faces
