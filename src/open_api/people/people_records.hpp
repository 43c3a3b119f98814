/*
 * Gives request bodies and queries typed C++ shapes. A body record pairs its members with a static
 * open_fields table that ties JSON names, and second names where there are any, to member
 * pointers, and open_reading selects the reading rules. A new body member therefore needs both a
 * declaration and a table entry. The query records list their members through TESSARO_FIELDS
 * instead and have neither second names nor reading rules here.
 */
#pragma once
// The request records of the open directory routes: department bodies and their batch, employee
// bodies (create, update, batch row) and the employee list and resolve queries. The bodies are open
// records (read_open_json): JSON null counts as absent for every optional member; a member given under
// both of its names is refused before any value is read, and a refusal names the member by its own
// name; the array form refuses a wrong length as JSON of the wrong shape (422), the department bodies
// any length but their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/record.hpp"
#include "core/json.hpp"
#include "open_api/open_record.hpp"

namespace tessaro::open_api::people {

// An empty value means that the member was absent or null. Handlers rely on this to tell an
// omitted member from one given as an empty string, 0 or false.
template <class T>
using Opt = std::optional<T>;

// For the employee bodies. It differs from the department setting below only in the array length
// rule.
inline constexpr OpenReading kDirectoryReading{SecondNames::renamed, ArrayLength::at_most,
                                               LengthRefusal::shape_always};
inline constexpr OpenReading kExactDirectoryReading{SecondNames::renamed, ArrayLength::exact,
                                                    LengthRefusal::shape_always};

// Every member is optional because the same record serves create, update and the batch. What is
// mandatory depends on the operation, so the handlers check it: create refuses a missing name,
// while update keeps the stored one.
struct OpenDeptInput {
    Opt<std::string> name;
    Opt<std::string> description;
    // Zero asks for the top level and a negative value is refused. When this is given,
    // parent_external_id is not looked at.
    Opt<std::int32_t> parent_id;
    Opt<std::string> parent_external_id;
    // Clamped to 0 to 99999 by the single create and update, so a value outside that range is
    // stored changed, not refused.
    Opt<std::int32_t> sort;
    // On create this is the key that finds a department to rewrite; on update it is a new value to
    // store.
    Opt<std::string> external_id;
    Opt<Json> extra_json;
    static constexpr std::string_view record_name = "OpenDeptInput";
    static constexpr OpenReading open_reading = kExactDirectoryReading;
    // The body of a member function sees the complete class, so the pointers may name members
    // wherever they are declared. Being constexpr and static, the table needs no record object.
    static constexpr auto open_fields() {
        using T = OpenDeptInput;
        // The JSON names are separate string literals, so renaming a C++ member leaves the wire
        // format alone, and changing a literal changes it for clients.
        return std::tuple{open_field("name", &T::name),
                          open_field("description", &T::description),
                          open_field("parent_id", &T::parent_id, {"pid"}),
                          open_field("parent_external_id", &T::parent_external_id),
                          open_field("sort", &T::sort),
                          open_field("external_id", &T::external_id),
                          open_field("extra_json", &T::extra_json)};
    }
};

// The items are full OpenDeptInput records, so a change to that record changes the batch format as
// well. Nothing in this type limits the number of items; the limit belongs to the code that
// processes them.
struct BatchUpsertDeptsInput {
    std::vector<OpenDeptInput> items;
    static constexpr std::string_view record_name = "BatchUpsertDeptsInput";
    static constexpr OpenReading open_reading = kExactDirectoryReading;
    static constexpr auto open_fields() {
        // The list may also arrive under the name departments; the vector is not optional, so it
        // is marked required.
        return std::tuple{required("items", &BatchUpsertDeptsInput::items, {"departments"})};
    }
};

// Only username and real_name are plain strings and marked required. The type can still hold an
// empty string in both, so being present does not mean being filled in.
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
    // The department can be named by id or by external id. Both members may be filled at once, and
    // this record sets no order of precedence between them.
    Opt<std::int32_t> department_id;
    Opt<std::string> department_external_id;
    Opt<std::int32_t> role_id;
    // Text here, unlike the integer status in the department records.
    Opt<std::string> status;
    Opt<std::string> wecom_userid;
    Opt<std::string> dingtalk_userid;
    Opt<std::string> dingtalk_unionid;
    Opt<std::string> feishu_open_id;
    // Areas come either as numeric ids or, in the next member, as public ids in text form. A
    // present but empty list is a different value from an absent one.
    Opt<std::vector<std::int32_t>> common_area_ids;
    Opt<std::vector<std::string>> common_area_public_ids;
    Opt<Json> extra_json;
    static constexpr std::string_view record_name = "OpenCreateUserInput";
    static constexpr OpenReading open_reading = kDirectoryReading;
    static constexpr auto open_fields() {
        using T = OpenCreateUserInput;
        // The second names are repeated in the update and batch tables. A change to one of them
        // has to be made in each table that has the member, or the same JSON key would work for
        // one operation and not for another.
        return std::tuple{required("username", &T::username),
                          required("real_name", &T::real_name, {"name"}),
                          open_field("password", &T::password),
                          open_field("nickname", &T::nickname),
                          open_field("english_name", &T::english_name),
                          open_field("phone", &T::phone),
                          open_field("email", &T::email),
                          open_field("card", &T::card, {"card_no"}),
                          open_field("employee_no", &T::employee_no, {"user_num"}),
                          open_field("external_id", &T::external_id),
                          open_field("department_id", &T::department_id, {"department"}),
                          open_field("department_external_id", &T::department_external_id),
                          open_field("role_id", &T::role_id, {"role"}),
                          open_field("status", &T::status),
                          open_field("wecom_userid", &T::wecom_userid, {"enter_wechat_id"}),
                          open_field("dingtalk_userid", &T::dingtalk_userid, {"dingding_id"}),
                          open_field("dingtalk_unionid", &T::dingtalk_unionid, {"dingding_unionid"}),
                          open_field("feishu_open_id", &T::feishu_open_id),
                          open_field("common_area_ids", &T::common_area_ids, {"area_ids"}),
                          open_field("common_area_public_ids", &T::common_area_public_ids, {"area_public_ids"}),
                          open_field("extra_json", &T::extra_json)};
    }
};

// The members of a creation except the login name and the password, with the same second names, and
// the enabled flag.
struct OpenUpdateUserInput {
    // Optional here although creation requires it, so that a request can change other members
    // without sending the name again.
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
    // Has three states. Testing the optional itself only tells whether the member was given; the
    // flag is the contained value, so enabled = false is a filled optional.
    Opt<bool> enabled;
    Opt<std::string> wecom_userid;
    Opt<std::string> dingtalk_userid;
    Opt<std::string> dingtalk_unionid;
    Opt<std::string> feishu_open_id;
    // An empty list and an absent member reach the handler as different values, so they must not
    // be merged with value_or before that difference has been considered.
    Opt<std::vector<std::int32_t>> common_area_ids;
    Opt<std::vector<std::string>> common_area_public_ids;
    Opt<Json> extra_json;
    static constexpr std::string_view record_name = "OpenUpdateUserInput";
    static constexpr OpenReading open_reading = kDirectoryReading;
    static constexpr auto open_fields() {
        using T = OpenUpdateUserInput;
        return std::tuple{open_field("real_name", &T::real_name, {"name"}),
                          open_field("nickname", &T::nickname),
                          open_field("english_name", &T::english_name),
                          open_field("phone", &T::phone),
                          open_field("email", &T::email),
                          open_field("card", &T::card, {"card_no"}),
                          open_field("employee_no", &T::employee_no, {"user_num"}),
                          open_field("external_id", &T::external_id),
                          open_field("department_id", &T::department_id, {"department"}),
                          open_field("department_external_id", &T::department_external_id),
                          open_field("role_id", &T::role_id, {"role"}),
                          open_field("status", &T::status),
                          open_field("enabled", &T::enabled),
                          open_field("wecom_userid", &T::wecom_userid, {"enter_wechat_id"}),
                          open_field("dingtalk_userid", &T::dingtalk_userid, {"dingding_id"}),
                          open_field("dingtalk_unionid", &T::dingtalk_unionid, {"dingding_unionid"}),
                          open_field("feishu_open_id", &T::feishu_open_id),
                          open_field("common_area_ids", &T::common_area_ids, {"area_ids"}),
                          open_field("common_area_public_ids", &T::common_area_public_ids, {"area_public_ids"}),
                          open_field("extra_json", &T::extra_json)};
    }
};

// A narrower row than the creation record: it has no password, nickname, platform account ids or
// common areas, so a batch cannot carry them. Only real_name is required. The three identifying
// members at the top are each optional, and a row with none of them still fits this type.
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
    static constexpr std::string_view record_name = "BatchUserItem";
    static constexpr OpenReading open_reading = kDirectoryReading;
    static constexpr auto open_fields() {
        using T = BatchUserItem;
        return std::tuple{open_field("external_id", &T::external_id),
                          open_field("employee_no", &T::employee_no, {"user_num"}),
                          open_field("username", &T::username),
                          required("real_name", &T::real_name, {"name"}),
                          open_field("english_name", &T::english_name),
                          open_field("phone", &T::phone),
                          open_field("email", &T::email),
                          open_field("card", &T::card, {"card_no"}),
                          open_field("department_id", &T::department_id, {"department"}),
                          open_field("department_external_id", &T::department_external_id),
                          open_field("role_id", &T::role_id, {"role"}),
                          open_field("status", &T::status),
                          open_field("extra_json", &T::extra_json)};
    }
};

// Has the same shape as the department batch, with users as the second name of the list, but is
// read with the employee rules.
struct BatchUpsertUsersInput {
    std::vector<BatchUserItem> items;
    static constexpr std::string_view record_name = "BatchUpsertUsersInput";
    static constexpr OpenReading open_reading = kDirectoryReading;
    static constexpr auto open_fields() {
        return std::tuple{required("items", &BatchUpsertUsersInput::items, {"users"})};
    }
};

// All filters are optional, so an empty query is a valid value and defaults such as the page size
// are left to the code that runs it.
struct OpenUsersQuery {
    Opt<std::string> query;
    Opt<std::string> department;
    Opt<std::int32_t> department_id;
    // This and wecom_ids are single strings, not vectors as in the bodies, so splitting them is
    // left to the consumer.
    Opt<std::string> ids;
    Opt<std::string> wecom_ids;
    Opt<std::int32_t> common_area_id;
    // Absent and false are distinct values here too; a consumer that wants them to mean the same
    // has to supply the default.
    Opt<bool> include_disabled;
    Opt<std::int32_t> after_id;
    Opt<std::int32_t> limit;
    Opt<std::string> external_id;
    Opt<std::string> employee_no;
    // 64-bit, unlike the ids and the limit, which are 32-bit.
    Opt<std::int64_t> since_updated_at;
    TESSARO_FIELDS(OpenUsersQuery, query, department, department_id, ids, wecom_ids, common_area_id, include_disabled,
                   after_id, limit, external_id, employee_no, since_updated_at)
};

// All four members are optional, so the type does not enforce a usable combination; a query with
// none of them filled can be represented and has to be handled by the code that resolves it.
struct OpenUserResolveQuery {
    Opt<std::int32_t> id;
    Opt<std::string> username;
    Opt<std::string> platform;
    Opt<std::string> ext_id;
    TESSARO_FIELDS(OpenUserResolveQuery, id, username, platform, ext_id)
};

}  // namespace tessaro::open_api::people
