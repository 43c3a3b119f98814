#pragma once
// Users' common areas: up to three areas of the organisation's area tree that a user picks, stored on
// the account in the user's order. Writers check the list here before they store it; readers load
// the enabled areas of the list and show each in one JSON form.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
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
    std::vector<Json> areas;
};

// The distinct ids in first-seen order, or the refusal text: "常用区域 ID 无效" for an id below 1,
// "常用区域最多只能选择 3 个" for a fourth distinct id (the first met in the walk wins).
std::expected<std::vector<std::int32_t>, std::string_view> validate_common_area_ids(const std::vector<std::int32_t>& ids);

// The final list of enabled areas of the organisation, given by id and by public id, inside the
// caller's transaction; the areas stay share-locked until it ends. Refusals are 400.
Result<std::vector<std::int32_t>> resolve_common_area_ids(db::Tx& tx, std::int32_t org_num,
                                                          const std::optional<std::vector<std::int32_t>>& ids,
                                                          const std::optional<std::vector<std::string>>& public_ids);

// Each listed user's enabled common areas in the user's order; users without any have no entry.
Result<std::map<std::int32_t, std::vector<CommonAreaRow>>> query_users_common_areas(
    const db::DbPool& pool, std::int32_t org_num, const std::vector<std::int32_t>& user_ids);
Result<std::vector<CommonAreaRow>> load_users_common_areas(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int32_t user_id);

CommonAreaLists common_areas_json(const std::vector<CommonAreaRow>& rows);

}  // namespace tessaro::users
