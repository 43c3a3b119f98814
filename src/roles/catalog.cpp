/*
 * Reads permission rules and departments for the role editor and returns both in one flat shape,
 * built by tree_element. Each handler first requires role administration permission, then queries
 * within the caller's own organisation. The SQL sets the order and the loops keep it.
 */
#include "roles/catalog.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/auth/permissions.hpp"
#include "core/json.hpp"

namespace tessaro::roles {

namespace {

// coalesce turns a null status into false, so such a rule is still listed but not assignable.
constexpr std::string_view kSelectCatalog =
    "SELECT id,pid,trim(title),coalesce(status=1 AND id=ANY($2::int[]),false) FROM vorn_common.think_auth_rule "
    "WHERE org_num IN ($1,999999) ORDER BY sort,id";

// Disabled departments are listed too, with assignable false.
constexpr std::string_view kSelectDepartments =
    "SELECT id,pid,name,coalesce(status=1,false) FROM vorn_common.think_department\n"
    "WHERE org_num=$1 AND id>0 ORDER BY sort,id";

template <class T>
Json or_null(const std::optional<T>& v) {
    // Keeps the key in the object with a JSON null.
    return v ? Json(*v) : Json(nullptr);
}

Json tree_element(std::int64_t id, Json parent, Json name, bool assignable) {
    return Json{{"id", id}, {"parent", std::move(parent)}, {"name", std::move(name)}, {"assignable", assignable}};
}

}  // namespace

bool is_attendance_rule(std::int64_t id) {
    return std::find(attendance_rule_ids.begin(), attendance_rule_ids.end(), id) != attendance_rule_ids.end();
}

Result<http::Response> get_role_catalog(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_role_admin_permission(req, pool));
    TRY(auto rows, pool.query<std::int32_t, std::optional<std::int32_t>, std::optional<std::string>, bool>(
                       kSelectCatalog, who.org_num, who.rules));
    Json out = Json::array();
    for (auto& [id, pid, title, assignable] : rows) {
        // Filtering happens after the query, so a listed rule can name a parent that is not in the
        // list.
        if (!is_attendance_rule(id)) continue;
        out.push_back(tree_element(id, or_null(pid), or_null(auth::rule_group_label(id, std::move(title))), assignable));
    }
    return json_response(out);
}

Result<http::Response> list_role_departments(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_role_admin_permission(req, pool));
    TRY(auto rows, pool.query<std::int32_t, std::optional<std::int32_t>, std::optional<std::string>, bool>(
                       kSelectDepartments, who.org_num));
    Json out = Json::array();
    for (auto& [id, pid, name, enabled] : rows) out.push_back(tree_element(id, or_null(pid), or_null(name), enabled));
    return json_response(out);
}

}  // namespace tessaro::roles
