#pragma once
// One employee as the open interface shows it: the full record of the detail, create and update
// answers (34 keys) and the shorter row of the list pages (26 keys), both read by one select list so
// that every key is computed the same way in both. Stored nulls read as empty texts and 0, so one odd
// row never stops a page.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/pool.hpp"
#include "core/json.hpp"
#include "open_api/envelope.hpp"
#include "users/common_areas.hpp"

namespace tessaro::open_api::people {

struct UserRow {
    std::int32_t id = 0;
    std::int32_t org_num = 0;
    std::string username, real_name, nickname, english_name, phone, email, card, employee_no, external_id;
    std::string extra_json;
    std::int64_t updated_at = 0;
    std::int32_t department_id = 0;
    std::int32_t role_id = 0;
    bool enabled = false;
    std::string wecom_userid, dingtalk_userid, dingtalk_unionid_raw, feishu_open_id;
    std::string department_name, room_id;
    std::int32_t default_room = 0;
    std::string role_name;
    std::int32_t audit_auth = 0;
    std::int64_t face_rev = 0;
    bool has_face = false;
};

// The select list, FROM and joins of one employee row: `a` the account, `d` its department (of its
// organisation or the shared ones), `g` its main role, `f` its face profile. Callers add WHERE.
extern const std::string_view kUserRowSelect;
// The columns of kUserRowSelect, in order.
using UserTuple = std::tuple<std::int32_t, std::int32_t, std::string, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::string, std::string, std::string, std::int64_t, std::int32_t,
                             std::int32_t, bool, std::string, std::string, std::string, std::string, std::string,
                             std::string, std::int32_t, std::string, std::int32_t, std::int64_t, bool>;
UserRow user_row_from(UserTuple t);

// The list row of a page, with the page's common areas by account id.
Json open_user_row_to_json(const UserRow& row, const std::map<std::int32_t, std::vector<users::CommonAreaRow>>& areas);
// The full record, with the account's common areas.
Json open_user_record_json(const UserRow& row, const std::vector<users::CommonAreaRow>& areas);

// The record of a live account of the organisation; none when there is none.
OpenResult<std::optional<Json>> load_open_user(const db::DbPool& pool, std::int32_t org_num, std::int32_t user_id);

}  // namespace tessaro::open_api::people
