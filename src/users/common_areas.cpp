#include "users/common_areas.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tessaro::users {

namespace {

constexpr ApiError kAreaGone{400, "所选常用区域不存在或已停用"};
constexpr ApiError kBlankPublicId{400, "常用区域 public_id 无效"};

constexpr std::string_view kLockAreasByPublicId = R"sql(
SELECT id, coalesce(public_id, '') FROM ruvodev_dingding.think_area
WHERE org_num = $1 AND coalesce(disabled, 0) = 0 AND public_id = ANY($2::text[]) FOR SHARE)sql";

constexpr std::string_view kLockAreasById = R"sql(
SELECT id FROM ruvodev_dingding.think_area
WHERE org_num = $1 AND coalesce(disabled, 0) = 0 AND id = ANY($2::int[]) FOR SHARE)sql";

// The label is the area's path from the top of the tree, else its name; the paths of the organisation
// are computed once for the whole query.
constexpr std::string_view kSelectUsersAreas = R"sql(
SELECT a.id, ar.id, coalesce(ar.public_id, ''), coalesce(ar.area_name, ''), coalesce(ap.label, ar.area_name, ''),
       coalesce(ar.pid, 0), coalesce(ar.node_kind, 'zone'), ar.floor_number
FROM vorn_common.think_admin a
CROSS JOIN LATERAL unnest(a.common_area_ids) WITH ORDINALITY AS pick(area_id, position)
JOIN ruvodev_dingding.think_area ar ON ar.id = pick.area_id AND ar.org_num = a.org_num AND coalesce(ar.disabled, 0) = 0
LEFT JOIN ruvodev_native.area_paths($1) ap ON ap.id = ar.id
WHERE a.org_num = $1 AND a.id = ANY($2::int[]) AND a.is_delete = 0
ORDER BY a.id, pick.position)sql";

}  // namespace

std::expected<std::vector<std::int32_t>, std::string_view> validate_common_area_ids(const std::vector<std::int32_t>& ids) {
    std::vector<std::int32_t> kept;
    for (std::int32_t id : ids) {
        if (id < 1) return std::unexpected("常用区域 ID 无效");
        if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
        if (kept.size() == kCommonAreaLimit) return std::unexpected("常用区域最多只能选择 3 个");
        kept.push_back(id);
    }
    return kept;
}

Result<std::vector<std::int32_t>> resolve_common_area_ids(db::Tx& tx, std::int32_t org_num,
                                                          const std::optional<std::vector<std::int32_t>>& ids,
                                                          const std::optional<std::vector<std::string>>& public_ids) {
    if (!ids && !public_ids) return std::vector<std::int32_t>();
    std::vector<std::int32_t> candidates = ids.value_or(std::vector<std::int32_t>());
    if (public_ids) {
        std::vector<std::string> wanted;
        for (const auto& raw : *public_ids) {
            std::string p = text::trimmed(raw);
            if (p.empty()) return std::unexpected(kBlankPublicId);
            if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) wanted.push_back(std::move(p));
        }
        if (!wanted.empty()) {
            TRY(auto found, tx.query<std::int32_t, std::string>(kLockAreasByPublicId, org_num, wanted));
            for (const auto& p : wanted) {
                auto it = std::find_if(found.begin(), found.end(), [&](const auto& row) { return std::get<1>(row) == p; });
                if (it == found.end()) return std::unexpected(kAreaGone);
                candidates.push_back(std::get<0>(*it));
            }
        }
    }
    auto checked = validate_common_area_ids(candidates);
    if (!checked) return std::unexpected(ApiError{400, checked.error()});
    if (!checked->empty()) {
        TRY(auto rows, tx.query<std::int32_t>(kLockAreasById, org_num, *checked));
        if (rows.size() < checked->size()) return std::unexpected(kAreaGone);
    }
    return *checked;
}

Result<std::map<std::int32_t, std::vector<CommonAreaRow>>> query_users_common_areas(
    const db::DbPool& pool, std::int32_t org_num, const std::vector<std::int32_t>& user_ids) {
    std::map<std::int32_t, std::vector<CommonAreaRow>> out;
    if (user_ids.empty()) return out;
    TRY(auto rows, (pool.query<std::int32_t, std::int32_t, std::string, std::string, std::string, std::int32_t,
                               std::string, std::optional<std::int32_t>>(kSelectUsersAreas, org_num, user_ids)));
    for (auto& [user, area, public_id, name, label, pid, kind, floor] : rows)
        out[user].push_back(CommonAreaRow{area, std::move(public_id), std::move(name), std::move(label), pid,
                                          std::move(kind), floor});
    return out;
}

Result<std::vector<CommonAreaRow>> load_users_common_areas(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int32_t user_id) {
    TRY(auto all, query_users_common_areas(pool, org_num, {user_id}));
    auto it = all.find(user_id);
    if (it == all.end()) return std::vector<CommonAreaRow>();
    return std::move(it->second);
}

CommonAreaLists common_areas_json(const std::vector<CommonAreaRow>& rows) {
    CommonAreaLists lists;
    for (const auto& r : rows) {
        lists.ids.push_back(r.area_id);
        lists.public_ids.push_back(r.public_id);
        lists.areas.push_back(Json{{"id", r.area_id},
                                   {"public_id", r.public_id},
                                   {"name", r.area_name},
                                   {"label", r.area_label},
                                   {"pid", r.pid},
                                   {"node_kind", r.node_kind},
                                   {"floor_number", r.floor_number ? Json(*r.floor_number) : Json(nullptr)}});
    }
    return lists;
}

}  // namespace tessaro::users
