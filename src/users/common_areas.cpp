/*
 * Checks, resolves and loads the areas that users pick, and lists the areas they can pick from. On
 * the writing side, resolve_common_area_ids turns public ids into numeric ones, passes the merged
 * list through validate_common_area_ids, and then share-locks the result in the caller's
 * transaction. On the reading side, rows become CommonAreaRow values, which common_areas_json
 * turns into the response shape. Queries are bound to one organisation and pass over disabled
 * areas.
 */
#include "users/common_areas.hpp"

#include <algorithm>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/text.hpp"

namespace tessaro::users {

namespace {

constexpr std::string_view kInvalidId = "常用区域 ID 无效";
constexpr std::string_view kOverLimit = "常用区域最多只能选择 3 个";
constexpr ApiError kInvalidPublicId{400, "常用区域 public_id 无效"};
constexpr ApiError kUnavailableArea{400, "所选常用区域不存在或已停用"};

constexpr std::string_view kAreasByPublicId = R"sql(
SELECT id::int, coalesce(public_id, '') FROM ruvodev_dingding.think_area
 WHERE org_num = $1 AND coalesce(disabled, 0) = 0 AND public_id = ANY($2::text[])
   FOR SHARE)sql";

// The share lock stops another transaction from disabling or deleting a chosen area before the
// caller has stored the list.
constexpr std::string_view kLockEnabledAreas = R"sql(
SELECT id::int FROM ruvodev_dingding.think_area
 WHERE org_num = $1 AND coalesce(disabled, 0) = 0 AND id = ANY($2::int[])
   FOR SHARE)sql";

// WITH ORDINALITY numbers the array elements, so the final sort can restore the order of choice. A
// disabled pick stays in the account's array but is not shown: {4, 7, 9} with 7 disabled reads as
// 4, 9. The label falls back to the plain area name when there is no path.
constexpr std::string_view kUsersCommonAreas = R"sql(
SELECT a.id::int, ar.id::int, coalesce(ar.public_id, ''), coalesce(ar.area_name, ''),
       coalesce(p.label, ar.area_name, ''), coalesce(ar.pid, 0)::int, coalesce(ar.node_kind, 'zone'),
       ar.floor_number::int
  FROM vorn_common.think_admin a
 CROSS JOIN LATERAL unnest(a.common_area_ids) WITH ORDINALITY AS pick(area_id, position)
  JOIN ruvodev_dingding.think_area ar
    ON ar.id = pick.area_id AND ar.org_num = a.org_num AND coalesce(ar.disabled, 0) = 0
  LEFT JOIN ruvodev_native.area_paths($1) p ON p.id = ar.id
 WHERE a.org_num = $1 AND a.id = ANY($2::int[]) AND a.is_delete = 0
 ORDER BY a.id, pick.position)sql";

// In ORDER BY, label means the output column, fallback included, since PostgreSQL prefers output
// names there. The id settles ties, which keeps the order stable between requests.
constexpr std::string_view kOrganisationAreas = R"sql(
SELECT ar.id::int, coalesce(ar.public_id, ''), coalesce(ar.area_name, ''),
       coalesce(p.label, ar.area_name, '') AS label, coalesce(ar.pid, 0)::int, coalesce(ar.node_kind, 'zone'),
       ar.floor_number::int
  FROM ruvodev_dingding.think_area ar
  LEFT JOIN ruvodev_native.area_paths($1) p ON p.id = ar.id
 WHERE ar.org_num = $1 AND coalesce(ar.disabled, 0) = 0
 ORDER BY ar.sort, label, ar.id)sql";

using AreaColumns = std::tuple<std::int32_t, std::string, std::string, std::string, std::int32_t, std::string,
                               std::optional<std::int32_t>>;

// Fields are filled by position, so the SELECT list, AreaColumns and CommonAreaRow must keep one
// order. Swapping two text columns would still compile and mix up the values.
CommonAreaRow row_of(AreaColumns c) {
    auto& [id, public_id, name, label, pid, kind, floor] = c;
    return CommonAreaRow{id, std::move(public_id), std::move(name), std::move(label), pid, std::move(kind), floor};
}

}  // namespace

// The error views point at constants, so callers may keep them after the call.
std::expected<std::vector<std::int32_t>, std::string_view> validate_common_area_ids(const std::vector<std::int32_t>& ids) {
    std::vector<std::int32_t> out;
    for (std::int32_t id : ids) {
        if (id < 1) return std::unexpected(kInvalidId);
        // Tested before the limit, so a repeat never counts as a fourth pick: {5, 7, 2, 5} gives
        // {5, 7, 2}, while {5, 7, 2, 9} is refused.
        if (std::find(out.begin(), out.end(), id) != out.end()) continue;
        if (out.size() == kCommonAreaLimit) return std::unexpected(kOverLimit);
        out.push_back(id);
    }
    return out;
}

Result<std::vector<std::int32_t>> resolve_common_area_ids(db::Executor& tx, std::int32_t org_num,
                                                          const std::optional<std::vector<std::int32_t>>& ids,
                                                          const std::optional<std::vector<std::string>>& public_ids) {
    std::vector<std::int32_t> candidates = ids.value_or(std::vector<std::int32_t>{});
    if (public_ids) {
        std::vector<std::string> wanted;
        for (const auto& raw : *public_ids) {
            std::string p = text::trimmed(raw);
            // A blank public id is refused before any query runs, even when the other entries are
            // good.
            if (p.empty()) return std::unexpected(kInvalidPublicId);
            if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) wanted.push_back(std::move(p));
        }
        if (!wanted.empty()) {
            TRY(auto found, (tx.query<std::int32_t, std::string>(kAreasByPublicId, org_num, wanted)));
            // The query returns rows in no promised order, so the walk follows the wanted list to
            // keep the order of choice. A public id without a row is unknown, disabled or belongs
            // to another organisation, and refuses the whole list.
            for (const auto& p : wanted) {
                auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return std::get<1>(f) == p; });
                if (it == found.end()) return std::unexpected(kUnavailableArea);
                candidates.push_back(std::get<0>(*it));
            }
        }
    }
    // Checked after merging, so both lists share one limit and an area named in both counts once:
    // ids {4, 6} plus public ids that resolve to 6 and 9 give {4, 6, 9}.
    auto checked = validate_common_area_ids(candidates);
    if (!checked) return std::unexpected(ApiError{400, checked.error()});
    if (!checked->empty()) {
        TRY(auto enabled, tx.query<std::int32_t>(kLockEnabledAreas, org_num, *checked));
        // The checked ids are distinct, so fewer rows than ids means that at least one area is
        // missing, disabled or foreign to the organisation.
        if (enabled.size() < checked->size()) return std::unexpected(kUnavailableArea);
    }
    return std::move(*checked);
}

Result<std::map<std::int32_t, std::vector<CommonAreaRow>>> query_users_common_areas(
    const db::DbPool& pool, std::int32_t org_num, const std::vector<std::int32_t>& user_ids) {
    std::map<std::int32_t, std::vector<CommonAreaRow>> out;
    if (user_ids.empty()) return out;
    TRY(auto rows, (pool.query<std::int32_t, std::int32_t, std::string, std::string, std::string, std::int32_t,
                               std::string, std::optional<std::int32_t>>(kUsersCommonAreas, org_num, user_ids)));
    // Rows arrive sorted by user and position, so appending keeps each user's picks in stored
    // order.
    for (auto& [user, id, public_id, name, label, pid, kind, floor] : rows)
        out[user].push_back(CommonAreaRow{id, std::move(public_id), std::move(name), std::move(label), pid,
                                          std::move(kind), floor});
    return out;
}

Result<std::vector<CommonAreaRow>> load_users_common_areas(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int32_t user_id) {
    TRY(auto all, query_users_common_areas(pool, org_num, {user_id}));
    auto it = all.find(user_id);
    // A user without an entry has no enabled picks, or is deleted or not in this organisation; the
    // result is an empty list, not an error.
    if (it == all.end()) return std::vector<CommonAreaRow>{};
    return std::move(it->second);
}

// The three lists run in parallel: index i in each of them describes the same area. A null public
// id was read as empty text and still takes its place.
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

Result<http::Response> list_session_areas(http::Request& req, const db::DbPool& pool) {
    TRY(auto identity, auth::session_identity_extractor(req, pool));
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::int32_t, std::string,
                               std::optional<std::int32_t>>(kOrganisationAreas, identity.org_num)));
    std::vector<CommonAreaRow> areas;
    areas.reserve(rows.size());
    for (auto& r : rows) areas.push_back(row_of(std::move(r)));
    return json_response(Json{{"areas", common_areas_json(areas).areas}});
}

}  // namespace tessaro::users
