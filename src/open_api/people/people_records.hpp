#pragma once
// The request records of the open directory routes: department bodies and their batch, employee
// bodies (create, update, batch row) and the employee list and resolve queries. JSON null counts as
// absent for every optional member; a member given under both of its names is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/record.hpp"
#include "core/json.hpp"
#include "open_api/open_records.hpp"

namespace tessaro::open_api::people {

using json_decode::DecodeError;

template <class T>
using Opt = std::optional<T>;

struct OpenDeptInput {
    Opt<std::string> name;
    Opt<std::string> description;
    Opt<std::int32_t> parent_id;
    Opt<std::string> parent_external_id;
    Opt<std::int32_t> sort;
    Opt<std::string> external_id;
    Opt<Json> extra_json;
    TESSARO_FIELDS(OpenDeptInput, name, description, parent_id, parent_external_id, sort, external_id, extra_json)
    static constexpr KeyAlias aliases[] = {{"pid", "parent_id"}};
    static bool decode_json(const Json& j, OpenDeptInput& out, DecodeError& err) {
        return decode_open_record(j, out, err, aliases, ArrayForm::Exact);
    }
};

struct BatchUpsertDeptsInput {
    std::vector<OpenDeptInput> items;
    TESSARO_FIELDS(BatchUpsertDeptsInput, items)
    static constexpr KeyAlias aliases[] = {{"departments", "items"}};
    static bool decode_json(const Json& j, BatchUpsertDeptsInput& out, DecodeError& err) {
        return decode_open_record(j, out, err, aliases, ArrayForm::Exact);
    }
};

struct OpenCreateUserInput {
    std::string username;
    std::string real_name;
    Opt<std::string> password;
    Opt<std::string> nickname;
    Opt<std::string> english_name;
    Opt<std::string> phone;
    Opt<std::string> email;
    Opt<std::string> card;
    Opt<std::string> employee_no;
    Opt<std::string> external_id;
    Opt<std::int32_t> department_id;
    Opt<std::string> department_external_id;
    Opt<std::int32_t> role_id;
    Opt<std::string> status;
    Opt<std::string> wecom_userid;
    Opt<std::string> dingtalk_userid;
    Opt<std::string> dingtalk_unionid;
    Opt<std::string> feishu_open_id;
    Opt<std::vector<std::int32_t>> common_area_ids;
    Opt<std::vector<std::string>> common_area_public_ids;
    Opt<Json> extra_json;
    TESSARO_FIELDS(OpenCreateUserInput, username, real_name, password, nickname, english_name, phone, email, card,
                   employee_no, external_id, department_id, department_external_id, role_id, status, wecom_userid,
                   dingtalk_userid, dingtalk_unionid, feishu_open_id, common_area_ids, common_area_public_ids,
                   extra_json)
    static constexpr KeyAlias aliases[] = {
        {"name", "real_name"},           {"card_no", "card"},
        {"user_num", "employee_no"},     {"department", "department_id"},
        {"role", "role_id"},             {"enter_wechat_id", "wecom_userid"},
        {"dingding_id", "dingtalk_userid"}, {"dingding_unionid", "dingtalk_unionid"},
        {"area_ids", "common_area_ids"}, {"area_public_ids", "common_area_public_ids"}};
    static bool decode_json(const Json& j, OpenCreateUserInput& out, DecodeError& err) {
        return decode_open_record(j, out, err, aliases);
    }
};

struct OpenUpdateUserInput {
    Opt<std::string> real_name;
    Opt<std::string> nickname;
    Opt<std::string> english_name;
    Opt<std::string> phone;
    Opt<std::string> email;
    Opt<std::string> card;
    Opt<std::string> employee_no;
    Opt<std::string> external_id;
    Opt<std::int32_t> department_id;
    Opt<std::string> department_external_id;
    Opt<std::int32_t> role_id;
    Opt<std::string> status;
    Opt<bool> enabled;
    Opt<std::string> wecom_userid;
    Opt<std::string> dingtalk_userid;
    Opt<std::string> dingtalk_unionid;
    Opt<std::string> feishu_open_id;
    Opt<std::vector<std::int32_t>> common_area_ids;
    Opt<std::vector<std::string>> common_area_public_ids;
    Opt<Json> extra_json;
    TESSARO_FIELDS(OpenUpdateUserInput, real_name, nickname, english_name, phone, email, card, employee_no,
                   external_id, department_id, department_external_id, role_id, status, enabled, wecom_userid,
                   dingtalk_userid, dingtalk_unionid, feishu_open_id, common_area_ids, common_area_public_ids,
                   extra_json)
    static bool decode_json(const Json& j, OpenUpdateUserInput& out, DecodeError& err) {
        return decode_open_record(j, out, err, OpenCreateUserInput::aliases);
    }
};

struct BatchUserItem {
    Opt<std::string> external_id;
    Opt<std::string> employee_no;
    Opt<std::string> username;
    std::string real_name;
    Opt<std::string> english_name;
    Opt<std::string> phone;
    Opt<std::string> email;
    Opt<std::string> card;
    Opt<std::int32_t> department_id;
    Opt<std::string> department_external_id;
    Opt<std::int32_t> role_id;
    Opt<std::string> status;
    Opt<Json> extra_json;
    TESSARO_FIELDS(BatchUserItem, external_id, employee_no, username, real_name, english_name, phone, email, card,
                   department_id, department_external_id, role_id, status, extra_json)
    static constexpr KeyAlias aliases[] = {{"user_num", "employee_no"}, {"name", "real_name"}, {"card_no", "card"},
                                           {"department", "department_id"}, {"role", "role_id"}};
    static bool decode_json(const Json& j, BatchUserItem& out, DecodeError& err) {
        return decode_open_record(j, out, err, aliases);
    }
};

struct BatchUpsertUsersInput {
    std::vector<BatchUserItem> items;
    TESSARO_FIELDS(BatchUpsertUsersInput, items)
    static constexpr KeyAlias aliases[] = {{"users", "items"}};
    static bool decode_json(const Json& j, BatchUpsertUsersInput& out, DecodeError& err) {
        return decode_open_record(j, out, err, aliases);
    }
};

struct OpenUsersQuery {
    Opt<std::string> query;
    Opt<std::string> department;
    Opt<std::int32_t> department_id;
    Opt<std::string> ids;
    Opt<std::string> wecom_ids;
    Opt<std::int32_t> common_area_id;
    Opt<bool> include_disabled;
    Opt<std::int32_t> after_id;
    Opt<std::int32_t> limit;
    Opt<std::string> external_id;
    Opt<std::string> employee_no;
    Opt<std::int64_t> since_updated_at;
    TESSARO_FIELDS(OpenUsersQuery, query, department, department_id, ids, wecom_ids, common_area_id, include_disabled,
                   after_id, limit, external_id, employee_no, since_updated_at)
};

struct OpenUserResolveQuery {
    Opt<std::int32_t> id;
    Opt<std::string> username;
    Opt<std::string> platform;
    Opt<std::string> ext_id;
    TESSARO_FIELDS(OpenUserResolveQuery, id, username, platform, ext_id)
};

}  // namespace tessaro::open_api::people
