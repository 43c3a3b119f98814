#pragma once
// The one save of a face through the open interface, used by the single upsert and by each item of a
// batch: a photo through the face library's photo store, and the caller's own feature vector,
// algorithm version and extension data beside it, in one transaction of its own. A call gives the
// profile at most one new revision, drawn under the organisation's face-revision lock like every other
// face write, so that the library's readers see the revisions in commit order.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/json.hpp"
#include "open_api/envelope.hpp"
#include "open_api/faces/face_input.hpp"

namespace tessaro::open_api::faces {

inline constexpr std::size_t kMaxFeatureVectorBytes = 65536;
inline constexpr std::size_t kMaxAlgoVersionChars = 64;

// The face summary: "ok", "user_id", "changed", "rev", the stored photo's "photo_sha256", "photo_mime",
// "photo_width", "photo_height", "quality_status", "algo_version", "has_feature_vector", "photo_url"
// and "extra_json".
OpenResult<Json> save_open_face_profile(const db::DbPool& pool, const OpenUpsertFaceInput& input, std::int32_t org_num,
                                        std::int32_t user_id);

// "/api/open/v1/faces/<id>/photo": where the employee's stored photo is downloaded.
std::string face_photo_path(std::int32_t user_id);

}  // namespace tessaro::open_api::faces
