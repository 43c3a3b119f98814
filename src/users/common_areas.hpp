#pragma once
// Users' common areas: up to three areas of the organisation's area tree that a user usually works in,
// stored on the account in the order chosen. Writers check the list here before storing it; readers
// load each user's enabled picks with the area's path label and show them in one JSON shape.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::users {

inline constexpr std::size_t kCommonAreaLimit = 3;

struct CommonAreaRow {
    std::int32_t area_id = 0;
    std::string public_id;
    std::string area_name;
    std::string area_label;
    std::int32_t pid = 0;
    std::string node_kind = "zone";
    std::optional<std::int32_t> floor_number;
};

struct CommonAreaLists {
    std::vector<std::int32_t> ids;
    std::vector<std::string> public_ids;
    Json areas = Json::array();  // {"id", "public_id", "name", "label", "pid", "node_kind", "floor_number"}
};

// Distinct ids in first-seen order. Refuses an id below 1 ("常用区域 ID 无效") and a fourth distinct id
// ("常用区域最多只能选择 3 个"), whichever the walk meets first; callers answer 400 with the text.
std::expected<std::vector<std::int32_t>, std::string_view> validate_common_area_ids(const std::vector<std::int32_t>& ids);

// The final list: the given ids, then the areas of the given public ids, checked and limited. Every
// area must be an enabled area of the organisation; the chosen areas stay share-locked until the
// caller's transaction ends. Neither list given: an empty list without a query.
Result<std::vector<std::int32_t>> resolve_common_area_ids(db::Executor& tx, std::int32_t org_num,
                                                          const std::optional<std::vector<std::int32_t>>& ids,
                                                          const std::optional<std::vector<std::string>>& public_ids);

// Each live user's enabled picks in stored order, one query for all; users without picks have no entry.
Result<std::map<std::int32_t, std::vector<CommonAreaRow>>> query_users_common_areas(
    const db::DbPool& pool, std::int32_t org_num, const std::vector<std::int32_t>& user_ids);
Result<std::vector<CommonAreaRow>> load_users_common_areas(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int32_t user_id);

CommonAreaLists common_areas_json(const std::vector<CommonAreaRow>& rows);

// GET "/api/session/areas": every enabled area of the signed-in user's organisation to pick from.
Result<http::Response> list_session_areas(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
