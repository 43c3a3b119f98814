#pragma once
// The bodies of the open face writes: one face (photo, feature vector, extension data, or a mix) and a
// batch of up to 50 faces, each with its employee reference beside the face fields. Read by the open
// record reader: unknown keys are ignored, "photo" fills "photo_base64" (both together are refused),
// null is absence except for "lock_against_avatar_sync", which must be a boolean when given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "open_api/open_record.hpp"

namespace tessaro::open_api::faces {

struct OpenUpsertFaceInput {
    std::optional<std::string> photo_base64;
    std::optional<std::string> feature_vector;
    std::optional<std::string> algo_version;
    std::optional<std::string> quality_status;
    std::optional<float> quality_score;
    bool lock_against_avatar_sync = false;  // true: saved as an operator's photo ("manual")
    std::optional<Json> extra_json;

    static constexpr std::string_view record_name = "OpenUpsertFaceInput";
    static constexpr auto face_fields() {
        using T = OpenUpsertFaceInput;
        return std::tuple{open_field("photo_base64", &T::photo_base64, {"photo"}),
                          open_field("feature_vector", &T::feature_vector),
                          open_field("algo_version", &T::algo_version),
                          open_field("quality_status", &T::quality_status),
                          open_field("quality_score", &T::quality_score),
                          open_field("lock_against_avatar_sync", &T::lock_against_avatar_sync),
                          open_field("extra_json", &T::extra_json)};
    }
    static constexpr auto open_fields() { return face_fields(); }
};

// One item of a batch: the employee reference and the face fields side by side.
struct BatchFaceItem : OpenUpsertFaceInput {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;

    static constexpr std::string_view record_name = "BatchFaceItem";
    static constexpr auto open_fields() {
        using T = BatchFaceItem;
        return std::tuple_cat(std::tuple{open_field("user_id", &T::user_id), open_field("external_id", &T::external_id),
                                         open_field("employee_no", &T::employee_no),
                                         open_field("card_no", &T::card_no), open_field("username", &T::username)},
                              OpenUpsertFaceInput::face_fields());
    }
};

struct BatchFacesInput {
    std::vector<BatchFaceItem> items;

    static constexpr std::string_view record_name = "BatchFacesInput";
    static constexpr auto open_fields() { return std::tuple{required("items", &BatchFacesInput::items)}; }
};

}  // namespace tessaro::open_api::faces
