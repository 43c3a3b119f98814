#include "open_api/reference_resolvers.hpp"

#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::open_api {

namespace {

constexpr std::string_view kUserExists =
    "SELECT EXISTS(SELECT 1 FROM vorn_common.think_admin WHERE org_num=$1 AND id=$2 AND is_delete=0)";
// The outside id, or one of the platform ids (stored values compared without surrounding white space).
constexpr std::string_view kUserByExternalId =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num=$1 AND is_delete=0\n"
    "   AND (external_id=$2 OR btrim(coalesce(dingding_id, ''), E' \\t\\r\\n')=$2\n"
    "        OR btrim(coalesce(enter_wechat_id, ''), E' \\t\\r\\n')=$2\n"
    "        OR btrim(coalesce(\"flyBook_open_id\", ''), E' \\t\\r\\n')=$2)\n"
    " LIMIT 1";
// An employee number also matches the login name.
constexpr std::string_view kUserByEmployeeNo =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num=$1 AND is_delete=0\n"
    "   AND (lower(coalesce(user_num, ''))=lower($2) OR lower(coalesce(username, ''))=lower($2))\n"
    " LIMIT 1";
constexpr std::string_view kUserByCard =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num=$1 AND is_delete=0 AND lower(coalesce(card, ''))=lower($2)\n"
    " LIMIT 1";
constexpr std::string_view kUserByUsername =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num=$1 AND is_delete=0 AND lower(coalesce(username, ''))=lower($2)\n"
    " LIMIT 1";
constexpr std::string_view kUserByAnyText =
    "SELECT id::int4 FROM vorn_common.think_admin\n"
    " WHERE org_num=$1 AND is_delete=0\n"
    "   AND (external_id=$2 OR lower(coalesce(user_num, ''))=lower($2) OR lower(coalesce(username, ''))=lower($2)\n"
    "        OR lower(coalesce(card, ''))=lower($2))\n"
    " LIMIT 1";

constexpr std::string_view kDepartmentExists =
    "SELECT EXISTS(SELECT 1 FROM vorn_common.think_department WHERE org_num=$1 AND id=$2 AND status=1)";
constexpr std::string_view kDepartmentByExternalId =
    "SELECT id::int4 FROM vorn_common.think_department WHERE org_num=$1 AND external_id=$2 AND status=1 LIMIT 1";

OpenFailure user_id_not_found() { return {404, "USER_NOT_FOUND", "未在本组织找到指定 user_id 的员工"}; }
OpenFailure user_not_found() {
    return {404, "USER_NOT_FOUND", "未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）"};
}
OpenFailure department_id_not_found() { return {404, "DEPARTMENT_NOT_FOUND", "未找到指定部门"}; }
OpenFailure department_not_found() { return {404, "DEPARTMENT_NOT_FOUND", "未找到指定部门（支持 id 或 external_id）"}; }

// The trimmed text of a field, or none when it is absent or blank.
std::optional<std::string> given(const std::optional<std::string>& field) {
    if (!field) return std::nullopt;
    std::string t = text::trimmed(*field);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::int32_t> positive_id(std::string_view text) {
    std::int32_t n = 0;
    std::string err;
    if (!http::text_parse::parse_integer(text, n, err) || n <= 0) return std::nullopt;
    return n;
}

template <class Db>
OpenResult<bool> exists(Db& db, std::string_view sql, std::int32_t org_num, std::int32_t id) {
    auto found = db.template query_one<bool>(sql, org_num, id);
    if (!found) return std::unexpected(open_db_failure(found.error()));
    return *found;
}

template <class Db>
OpenResult<std::optional<std::int32_t>> first_id(Db& db, std::string_view sql, std::int32_t org_num,
                                                 const std::string& value) {
    auto found = db.template query_opt<std::int32_t>(sql, org_num, value);
    if (!found) return std::unexpected(open_db_failure(found.error()));
    return *found;
}

}  // namespace

template <class Db>
OpenResult<std::int32_t> resolve_user_ref(Db& db, std::int32_t org_num, const UserRef& ref) {
    if (ref.user_id && *ref.user_id > 0) {
        auto found = exists(db, kUserExists, org_num, *ref.user_id);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(user_id_not_found());
        return *ref.user_id;
    }
    const std::pair<const std::optional<std::string>*, std::string_view> fields[] = {
        {&ref.external_id, kUserByExternalId},
        {&ref.employee_no, kUserByEmployeeNo},
        {&ref.card_no, kUserByCard},
        {&ref.username, kUserByUsername},
    };
    for (const auto& [field, sql] : fields) {
        auto value = given(*field);
        if (!value) continue;
        auto found = first_id(db, sql, org_num, *value);
        if (!found) return std::unexpected(found.error());
        if (*found) return **found;
    }

    if (auto text = given(ref.text)) {
        // A prefix names the one field the rest is, and that field's answer is final.
        if (text->starts_with("ext:")) return resolve_user_ref(db, org_num, UserRef{.external_id = text->substr(4)});
        if (text->starts_with("emp:")) return resolve_user_ref(db, org_num, UserRef{.employee_no = text->substr(4)});
        if (text->starts_with("card:")) return resolve_user_ref(db, org_num, UserRef{.card_no = text->substr(5)});
        if (text->starts_with("username:")) return resolve_user_ref(db, org_num, UserRef{.username = text->substr(9)});
        if (auto id = positive_id(*text)) {
            auto found = exists(db, kUserExists, org_num, *id);
            if (!found) return std::unexpected(found.error());
            if (*found) return *id;
        }
        auto found = first_id(db, kUserByAnyText, org_num, *text);
        if (!found) return std::unexpected(found.error());
        if (*found) return **found;
    }
    return std::unexpected(user_not_found());
}

template <class Db>
OpenResult<std::int32_t> resolve_department_ref(Db& db, std::int32_t org_num, const DepartmentRef& ref) {
    if (ref.id && *ref.id > 0) {
        auto found = exists(db, kDepartmentExists, org_num, *ref.id);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(department_id_not_found());
        return *ref.id;
    }
    if (auto external = given(ref.external_id)) {
        auto found = first_id(db, kDepartmentByExternalId, org_num, *external);
        if (!found) return std::unexpected(found.error());
        if (*found) return **found;
    }
    if (auto text = given(ref.text)) {
        if (text->starts_with("ext:"))
            return resolve_department_ref(db, org_num, DepartmentRef{.external_id = text->substr(4)});
        if (auto id = positive_id(*text)) {
            auto found = exists(db, kDepartmentExists, org_num, *id);
            if (!found) return std::unexpected(found.error());
            if (*found) return *id;
        }
        auto found = first_id(db, kDepartmentByExternalId, org_num, *text);
        if (!found) return std::unexpected(found.error());
        if (*found) return **found;
    }
    return std::unexpected(department_not_found());
}

template OpenResult<std::int32_t> resolve_user_ref(const db::DbPool&, std::int32_t, const UserRef&);
template OpenResult<std::int32_t> resolve_user_ref(db::Executor&, std::int32_t, const UserRef&);
template OpenResult<std::int32_t> resolve_department_ref(const db::DbPool&, std::int32_t, const DepartmentRef&);
template OpenResult<std::int32_t> resolve_department_ref(db::Executor&, std::int32_t, const DepartmentRef&);

}  // namespace tessaro::open_api
