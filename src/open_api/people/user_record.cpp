/*
 * Holds the shared select of an employee row and turns its result into JSON. A row travels from
 * kUserRowSelect into a UserTuple, through user_row_from into a UserRow, and from there into the
 * list shape or the full record, both built on shared_keys. The select, the tuple and the std::tie
 * must keep the same column order, so a new column has to be added to all three at the same
 * position.
 */
#include "open_api/people/user_record.hpp"

#include "core/auth/identity.hpp"
#include "open_api/value_helpers.hpp"

namespace tessaro::open_api::people {

// audit_auth is the highest value among the main role and the extra roles with status 1: a main
// role of 0 with extra roles of 1 and 2 gives 2. has_face needs a face profile that is not deleted
// and holds a photo or a feature vector. Each join must match at most one row per account, or the
// list would repeat employees. Keep this a string_view over a literal: it is ready before dynamic
// initialisation, so kListUsers in another source file can be built from it at startup.
const std::string_view kUserRowSelect = R"sql(
SELECT a.id::int, a.org_num::int, coalesce(a.username, ''), coalesce(a.real_name, ''), coalesce(a.nickname, ''),
       coalesce(a."englishName", ''), coalesce(a.phone, ''), coalesce(a.email, ''), coalesce(a.card, ''),
       coalesce(a.user_num, ''), coalesce(a.external_id, ''), coalesce(a.extra_json::text, '{}'),
       coalesce(a.last_time, 0)::bigint, coalesce(a.department_id, 0)::int, coalesce(a.groupid, 0)::int,
       (coalesce(a.disable, 0) = 1 AND coalesce(a.status, 0) = 1),
       btrim(coalesce(a.enter_wechat_id, '')), btrim(coalesce(a.dingding_id, '')),
       btrim(coalesce(a.dingding_unionid, '')), btrim(coalesce(a."flyBook_open_id", '')),
       coalesce(d.name, ''), coalesce(d.room_id, ''), coalesce(d.default_room, 0)::int, btrim(coalesce(g.title, '')),
       greatest(coalesce(g.audit_auth, 0),
                coalesce((SELECT max(coalesce(xg.audit_auth, 0))
                            FROM ruvodev_native.user_roles ur
                            JOIN vorn_common.think_auth_group xg
                              ON xg.id = ur.role_id AND xg.org_num = ur.org_num AND xg.status = 1
                           WHERE ur.user_id = a.id AND ur.org_num = a.org_num), 0))::int,
       coalesce(f.rev, 0)::bigint,
       (f.user_id IS NOT NULL AND f.deleted_at IS NULL
        AND (coalesce(f.face_photo_data, '') <> '' OR coalesce(f.feature_vector, '') <> ''))
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num IN (a.org_num, -1)
  LEFT JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
  LEFT JOIN ruvodev_native.user_face_profiles f ON f.org_num = a.org_num AND f.user_id = a.id
)sql";

namespace {

// Deleted accounts read as none, while disabled ones are still found, unlike in the list, which
// hides them unless asked.
const std::string kLoadUser = std::string(kUserRowSelect) + " WHERE a.org_num = $1 AND a.id = $2 AND a.is_delete = 0";

template <std::size_t... I>
db::DbResult<std::optional<UserTuple>> query_user(const db::DbPool& pool, std::int32_t org, std::int32_t id,
                                                  std::index_sequence<I...>) {
    return pool.query_opt<std::tuple_element_t<I, UserTuple>...>(kLoadUser, org, id);
}

// The first non-empty text wins: real name, then nickname, then username.
std::string display_name(const UserRow& row) {
    if (!row.real_name.empty()) return row.real_name;
    if (!row.nickname.empty()) return row.nickname;
    return row.username;
}

// The keys both shapes share.
Json shared_keys(const UserRow& row, const std::vector<users::CommonAreaRow>& areas) {
    users::CommonAreaLists lists = users::common_areas_json(areas);
    // card_no carries the same value as card in the full record. dingtalk_unionid shows the
    // DingTalk user id when no union id is stored, so it cannot tell which of the two it holds;
    // the full record adds dingtalk_userid beside it. room_id stays as stored, and room_ids is the
    // same text parsed into a list.
    return Json{{"audit_auth", row.audit_auth},
                {"card_no", row.card},
                {"common_area_ids", lists.ids},
                {"common_area_public_ids", lists.public_ids},
                {"common_areas", std::move(lists.areas)},
                {"default_room_id", row.default_room},
                {"department",
                 {{"default_room_id", row.default_room},
                  {"id", row.department_id},
                  {"name", row.department_name},
                  {"room_id", row.room_id},
                  {"room_ids", auth::parse_id_list(row.room_id)}}},
                {"department_id", row.department_id},
                {"department_name", row.department_name},
                {"dingtalk_unionid", row.dingtalk_unionid_raw.empty() ? row.dingtalk_userid : row.dingtalk_unionid_raw},
                {"email", row.email},
                {"employee_no", row.employee_no},
                {"enabled", row.enabled},
                {"external_id", row.external_id},
                {"extra_json", parse_stored_extra_json(row.extra_json)},
                {"face_rev", row.face_rev},
                {"feishu_open_id", row.feishu_open_id},
                {"has_face", row.has_face},
                {"id", row.id},
                {"name", display_name(row)},
                {"org_num", row.org_num},
                {"phone", row.phone},
                {"status", row.enabled ? "active" : "disabled"},
                {"updated_at", row.updated_at},
                {"username", row.username},
                {"wecom_userid", row.wecom_userid}};
}

}  // namespace

UserRow user_row_from(UserTuple t) {
    UserRow r;
    // Many neighbours here are plain strings, so swapping two of them, such as phone and email,
    // still compiles and silently exchanges their values. Check the order against kUserRowSelect
    // after any change.
    std::tie(r.id, r.org_num, r.username, r.real_name, r.nickname, r.english_name, r.phone, r.email, r.card,
             r.employee_no, r.external_id, r.extra_json, r.updated_at, r.department_id, r.role_id, r.enabled,
             r.wecom_userid, r.dingtalk_userid, r.dingtalk_unionid_raw, r.feishu_open_id, r.department_name, r.room_id,
             r.default_room, r.role_name, r.audit_auth, r.face_rev, r.has_face) = std::move(t);
    return r;
}

Json open_user_row_to_json(const UserRow& row, const std::map<std::int32_t, std::vector<users::CommonAreaRow>>& areas) {
    // A shared empty list lets the choice below yield a reference in both cases, without copying
    // the areas. An account missing from the map shows no common areas.
    static const std::vector<users::CommonAreaRow> none;
    auto it = areas.find(row.id);
    return shared_keys(row, it == areas.end() ? none : it->second);
}

Json open_user_record_json(const UserRow& row, const std::vector<users::CommonAreaRow>& areas) {
    // Eight keys are added to the 26 shared ones, which makes the 34 of the full record.
    Json record = shared_keys(row, areas);
    // An account with the WeCom id zhang gives "wecom:zhang"; without one, its username is used.
    record["acting_header"] = row.wecom_userid.empty() ? "username:" + row.username : "wecom:" + row.wecom_userid;
    record["card"] = row.card;
    record["dingtalk_userid"] = row.dingtalk_userid;
    record["english_name"] = row.english_name;
    record["nickname"] = row.nickname;
    record["real_name"] = row.real_name;
    record["role_id"] = row.role_id;
    record["role_name"] = row.role_name;
    return record;
}

OpenResult<std::optional<Json>> load_open_user(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id) {
    auto row = query_user(pool, org_num, user_id, std::make_index_sequence<std::tuple_size_v<UserTuple>>{});
    if (!row) return std::unexpected(OpenFailure{500, "DB_ERROR", "查询员工资料失败"});
    // An account that is not found is an empty value, not a failure, so the caller decides how to
    // answer; get_open_user_body turns it into a 404.
    if (!*row) return std::optional<Json>();
    auto areas = users::load_users_common_areas(pool, org_num, user_id);
    if (!areas) return std::unexpected(OpenFailure{500, "DB_ERROR", "加载员工常用区域失败"});
    return std::optional<Json>(open_user_record_json(user_row_from(std::move(**row)), *areas));
}

}  // namespace tessaro::open_api::people
