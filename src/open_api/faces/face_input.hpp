#pragma once
// The bodies of the open face writes: one face (photo, feature vector, extension data, or a mix) and a
// batch of up to 50 faces, each with its employee reference beside the face fields. Unknown keys are
// ignored; "photo" is an alias of "photo_base64" (both together are refused); null is absence except
// for "lock_against_avatar_sync", which must be a boolean when given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/json_decode.hpp"

namespace tessaro::open_api::faces {

struct OpenUpsertFaceInput {
    std::optional<std::string> photo_base64;  // also "photo"
    std::optional<std::string> feature_vector;
    std::optional<std::string> algo_version;
    std::optional<std::string> quality_status;
    std::optional<float> quality_score;
    bool lock_against_avatar_sync = false;  // true: saved as an operator's photo ("manual")
    std::optional<Json> extra_json;

    static constexpr std::string_view record_name = "OpenUpsertFaceInput";
    static bool decode_json(const Json& j, OpenUpsertFaceInput& out, json_decode::DecodeError& err);
};

struct BatchFaceItem {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;
    OpenUpsertFaceInput face;

    static constexpr std::string_view record_name = "BatchFaceItem";
    static bool decode_json(const Json& j, BatchFaceItem& out, json_decode::DecodeError& err);
};

struct BatchFacesInput {
    std::vector<BatchFaceItem> items;
    TESSARO_FIELDS(BatchFacesInput, items)
};

}  // namespace tessaro::open_api::faces
