/*
 * Answers one role's stored permissions as JSON. The route resolves the session user and the path
 * id; role_permissions then checks the user's rights, reads the role with its profile, parses the
 * rule list and queries the catalogue branch for it. rule_nodes turns that branch into tree nodes
 * and relies on the rule list being sorted beforehand. The queries run one after another outside a
 * transaction, so they do not share one snapshot.
 */
#include "roles/role_permissions.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "roles/catalog.hpp"

namespace tessaro::roles {

namespace {

constexpr ApiError kRoleNotFound{404, "角色不存在"};

// The id is compared as bigint so that a path id beyond the column's range is simply not found.
constexpr std::string_view kSelectRole = R"sql(
SELECT g.rules, g.view_permissions, g.check_auth, g.audit_auth, g.depart_manager,
       coalesce(rp.readonly,false) AS readonly, coalesce(rp.executive_auditor,false) AS executive_auditor,
       coalesce(rp.hq_admin_viewer,false) AS hq_admin_viewer, rp.preset_kind
FROM vorn_common.think_auth_group g
LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id=g.id AND rp.org_num=g.org_num
WHERE g.id=$1::bigint AND g.org_num=$2
)sql";

// Every rule of the role that the organisation's catalogue has, and all their ancestors.
constexpr std::string_view kSelectBranch = R"sql(
WITH RECURSIVE catalog AS (
    SELECT id, pid, trim(title) AS name, sort FROM vorn_common.think_auth_rule WHERE org_num IN ($1,999999)
), branch AS (
    SELECT id, pid, name, sort FROM catalog WHERE id=ANY($2::bigint[])
    UNION
    SELECT c.id, c.pid, c.name, c.sort FROM catalog c JOIN branch b ON c.id=b.pid
)
SELECT id, pid, name FROM branch ORDER BY sort, id
)sql";

// The left join keeps an id that has no department row in this organisation: id 12 then reads "部门
// #12". Ordering by seq gives the names in the order of the ids passed in, not in table order.
constexpr std::string_view kSelectDepartmentNames =
    "SELECT coalesce(d.name,'部门 #'||x.id) FROM unnest($1::int[]) WITH ORDINALITY x(id,seq) "
    "LEFT JOIN vorn_common.think_department d ON d.id=x.id AND d.org_num=$2 ORDER BY seq";

// An ancestor that the role does not list itself gets granted=false. With rules {12} and 12 below
// 10, both passing is_attendance_rule, node 10 is there only so that 12 has its parent in the
// tree.
Json rule_nodes(const std::vector<std::tuple<std::int32_t, std::optional<std::int32_t>, std::optional<std::string>>>& branch,
                const std::vector<std::int64_t>& rules) {
    // Binary search needs the ascending order that role_permissions gives the list before calling.
    auto granted = [&](std::int64_t id) { return std::binary_search(rules.begin(), rules.end(), id); };
    Json nodes = Json::array();
    std::set<std::int64_t> seen;
    for (const auto& [id, pid, name] : branch) {
        // Recorded before the filter, because a catalogue rule that is_attendance_rule turns down
        // must still count as seen; otherwise the loop below would list it as an unknown number.
        seen.insert(id);
        if (!is_attendance_rule(id)) continue;
        auto title = auth::rule_group_label(id, name);
        nodes.push_back(Json{{"id", id},
                             {"parent", pid ? Json(*pid) : Json(nullptr)},
                             {"name", title ? Json(*title) : Json(nullptr)},
                             {"granted", granted(id)}});
    }
    // Rules that no visible catalogue row has are still shown, as plain numbers under the root.
    for (std::int64_t id : rules)
        if (!seen.contains(id))
            nodes.push_back(Json{{"id", id}, {"parent", 0}, {"name", "权限编号 " + std::to_string(id)}, {"granted", true}});
    return nodes;
}

}  // namespace

Result<Json> role_permissions(const db::DbPool& pool, const auth::ResolvedIdentity& who, std::int64_t role_id) {
    if (who.scope != 2 || !who.has_rule(auth::kRuleRoles)) return std::unexpected(auth::kNoPermission);
    TRY(auto role, pool.query_opt<std::optional<std::string>, std::optional<std::int32_t>, std::optional<std::int32_t>,
                                  std::optional<std::int32_t>, std::optional<std::string>, bool, bool, bool,
                                  std::optional<std::string>>(kSelectRole, role_id, who.org_num));
    if (!role) return std::unexpected(kRoleNotFound);
    // The names bind by position to the columns of kSelectRole, with level standing for
    // view_permissions. A new column has to go into the query, the type list above and this list
    // at the same place.
    auto& [rules_text, level, check_auth, audit_auth, depart_manager, readonly, executive_auditor, hq_admin_viewer,
           preset_kind] = *role;

    // The role's rule set: the pieces that read as 64-bit whole numbers, sorted, without repeats.
    std::vector<std::int64_t> rules = auth::parse_id_list<std::int64_t>(rules_text.value_or(""));
    auth::sort_unique_ids(rules);
    TRY(auto branch, pool.query<std::int32_t, std::optional<std::int32_t>, std::optional<std::string>>(
                         kSelectBranch, who.org_num, rules));

    std::vector<std::int32_t> managed = auth::parse_id_list(depart_manager.value_or(""));
    std::vector<std::string> departments;
    if (!managed.empty()) {
        TRY(auto names, pool.query<std::string>(kSelectDepartmentNames, managed, who.org_num));
        departments = std::move(names);
    }

    // The count covers the whole parsed rule set, including catalogue rules that rule_nodes
    // filters out, so it can be higher than the number of granted nodes. A NULL check_auth or
    // audit_auth compares unequal to 1 and reads as false.
    return Json{{"nodes", rule_nodes(branch, rules)},
                {"count", rules.size()},
                {"level", level.value_or(0)},
                {"ruvodev_view", check_auth == 1},
                {"ruvodev_review", audit_auth == 1},
                {"readonly", readonly},
                {"executive_auditor", executive_auditor},
                {"hq_admin_viewer", hq_admin_viewer},
                {"preset_kind", preset_kind ? Json(*preset_kind) : Json(nullptr)},
                {"departments", departments}};
}

Result<http::Response> role_permissions_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto role_id, http::path_param<std::int64_t>(req, "id"));
    TRY(auto answer, role_permissions(pool, who, role_id));
    return json_response(answer);
}

}  // namespace tessaro::roles
