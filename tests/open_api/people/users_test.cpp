// The open employee routes through the real server: the list and its cursor (empty page, last page,
// a cursor from another query, a row inserted between pages), the record by reference, the resolve,
// create, update, delete, and the batch upsert of up to 500 employees with the guards of a single
// update on every item (so no batch switches off the last administrator).
#include <gtest/gtest.h>

#include <algorithm>

#include "people_fixture.hpp"

namespace tessaro::testing {
namespace {

// Accounts and roles are inserted straight into the tables, not through the routes under test, so
// a case can start from a state of its choosing.
class OpenUsers : public PeopleTest {
protected:
    // A role of the organisation without management scope, for plain employees.
    static std::int32_t staff_role(const GatewayOrg& org) {
        return insert_role(db(), {.org_num = org.num, .title = "员工", .scope = 0});
    }
    // The disable column reads the other way round from its name: 1 is a usable account and 0 a
    // switched-off one. Department 0 means none.
    static std::int32_t account(const GatewayOrg& org, const std::string& username, std::int32_t role,
                                std::int32_t department = 0, std::int32_t disable = 1) {
        return insert_account(db(), {.org_num = org.num, .username = username, .real_name = username + "名",
                                     .role_id = role, .disable = disable, .department_id = department});
    }
    // The order of the page is kept, so comparing with a list of ids also checks the sorting.
    static std::vector<std::int32_t> ids_of(const Json& page) {
        std::vector<std::int32_t> ids;
        for (const auto& u : page["users"]) ids.push_back(u["id"]);
        return ids;
    }
    // An administrator through an extra role only: the organisation counts only primary roles as its
    // usable administrators.
    static std::int32_t extra_role_admin(const GatewayOrg& org) {
        // The primary role stays the plain one, so this account can act with an administrator's
        // rights without counting as the organisation's last one. Batch items address it by the
        // login name deputy.
        std::int32_t id = account(org, "deputy", staff_role(org));
        add_extra_role(db(), id, org.admin_role, org.num);
        return id;
    }
};

constexpr std::string_view kUsers = "/api/open/v1/users";
constexpr std::string_view kBatch = "/api/open/v1/users/batch-upsert";

TEST_F(OpenUsers, PagesByCursorThroughEveryEdge) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    std::int32_t role = staff_role(org);
    // Ids rise with insertion: all[0] is the administrator and all[1] to all[5] are p0 to p4.
    std::vector<std::int32_t> all = {org.admin_id};
    for (int i = 0; i < 5; ++i) all.push_back(account(org, "p" + std::to_string(i), role));
    // This account is left out of the expected ids, because the list skips disabled accounts by
    // default.
    account(org, "off", role, 0, /*disable=*/0);

    auto page = [&](const std::string& query) {
        auto r = call("GET", std::string(kUsers) + "?" + query, bearer(key));
        EXPECT_EQ(r.status, 200) << query << " " << r.body;
        return r.json();
    };
    // Six enabled accounts at three a page: this one holds the administrator, p0 and p1, and the
    // cursor is the id of its last row, all[2].
    Json p1 = page("limit=3");
    EXPECT_EQ(ids_of(p1), (std::vector<std::int32_t>(all.begin(), all.begin() + 3)));
    EXPECT_EQ(p1["pagination"], (Json{{"count", 3}, {"has_more", true}, {"next_after_id", all[2]}}));
    // The member count pins the shape of a list row, so adding or dropping a member must be a
    // deliberate change here. The single record has 34.
    EXPECT_EQ(p1["users"][1].size(), 26u);
    EXPECT_FALSE(p1["users"][1].contains("real_name"));
    // An account without a department still gets the whole object, filled with zeros and empty
    // values, so a client need not handle null.
    EXPECT_EQ(p1["users"][1]["department"], (Json{{"default_room_id", 0}, {"id", 0}, {"name", ""}, {"room_id", ""},
                                                  {"room_ids", Json::array()}}));
    // The last page: exactly the page size left, so nothing more.
    Json p2 = page("limit=3&after_id=" + s(all[2]));
    // Three rows on a page of three do not imply more: has_more must come from looking past the
    // page, not from comparing the count with the limit.
    EXPECT_EQ(ids_of(p2), (std::vector<std::int32_t>(all.begin() + 3, all.end())));
    EXPECT_EQ(p2["pagination"], (Json{{"count", 3}, {"has_more", false}, {"next_after_id", all[5]}}));
    // An empty page echoes the cursor; a cursor that is not positive counts as 0.
    Json p3 = page("limit=3&after_id=" + s(all[5] + 1000));
    EXPECT_EQ(p3["users"], Json::array());
    EXPECT_EQ(p3["pagination"], (Json{{"count", 0}, {"has_more", false}, {"next_after_id", all[5] + 1000}}));
    // Nobody matches, so the page is empty and echoes the cursor as it was used: 0, not the -5
    // sent.
    EXPECT_EQ(page("query=nobody&after_id=-5")["pagination"]["next_after_id"], 0);

    // A row inserted between pages: a higher id shows on a later page.
    Json first = page("limit=3");
    // Seven enabled accounts now split into pages of three, three and one, so the second page,
    // which was the last one before, reports more.
    std::int32_t late = account(org, "late", role);
    Json second = page("limit=3&after_id=" + first["pagination"]["next_after_id"].dump());
    EXPECT_EQ(second["pagination"]["has_more"], true);
    Json third = page("limit=3&after_id=" + second["pagination"]["next_after_id"].dump());
    EXPECT_EQ(ids_of(third), (std::vector<std::int32_t>{late}));

    // A cursor from another query is only an id: the list goes on above it with its own filters.
    Json filtered = page("query=p1");
    // The query finds only p1, which is all[2], so the cursor is its id; the unfiltered list then
    // goes on with p2, p3, p4 and late.
    ASSERT_EQ(filtered["pagination"]["count"], 1);
    Json rest = page("after_id=" + filtered["pagination"]["next_after_id"].dump());
    EXPECT_EQ(ids_of(rest), (std::vector<std::int32_t>{all[3], all[4], all[5], late}));
    // Disabled accounts only when asked for.
    EXPECT_EQ(page("include_disabled=true")["pagination"]["count"], 8);
}

TEST_F(OpenUsers, PageSizesAreBoundedFromOneTo1000) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    std::int32_t role = staff_role(org);
    // With the administrator there are 1002 accounts, more than the largest page, so each count
    // below comes from the limit and not from a lack of rows.
    exec("INSERT INTO vorn_common.think_admin (org_num, username, real_name, groupid, department_id) "
         "SELECT " + s(org.num) + ", 'bulk' || g, '批量' || g, " + s(role) + ", 0 FROM generate_series(1, 1001) g");
    auto count = [&](const std::string& query) {
        auto r = call("GET", std::string(kUsers) + query, bearer(key));
        return r.json()["pagination"]["count"].get<int>();
    };
    // No limit means 200. Values outside the range are pulled to its nearest end instead of
    // refused: 0 and -5 give 1, 5000 gives 1000.
    EXPECT_EQ(count(""), 200);
    EXPECT_EQ(count("?limit=0"), 1);
    EXPECT_EQ(count("?limit=-5"), 1);
    // The escape %2B decodes to a plus sign, and "+5" is read as 5. A bare plus in a query decodes
    // to a blank, which the next test shows refused.
    EXPECT_EQ(count("?limit=%2B5"), 5);
    EXPECT_EQ(count("?limit=5000"), 1000);
}

TEST_F(OpenUsers, FiltersMatchLiterallyAndQueryRefusalsWriteNoLogRow) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    std::int32_t role = staff_role(org);
    // The two names differ only in their last character, 100% against 1000, so a percent sign
    // taken as a wildcard would match both.
    std::int32_t percent = account(org, "pct", role);
    exec("UPDATE vorn_common.think_admin SET real_name = '达成100%', user_num = 'EMP01', external_id = 'X-1', "
         "enter_wechat_id = ' wx1 ' WHERE id = " + s(percent));
    std::int32_t plain = account(org, "plain", role);
    exec("UPDATE vorn_common.think_admin SET real_name = '达成1000' WHERE id = " + s(plain));
    auto ids = [&](const std::string& query) {
        auto r = call("GET", std::string(kUsers) + "?" + query, bearer(key));
        EXPECT_EQ(r.status, 200) << r.body;
        return ids_of(r.json());
    };
    using V = std::vector<std::int32_t>;
    EXPECT_EQ(ids("query=100%25"), (V{percent}));
    // As a wildcard the underscore would match any name of at least one character; taken literally
    // it matches none.
    EXPECT_EQ(ids("query=_"), V{});
    // Employee numbers are compared without regard to case, external ids exactly: x-1 does not
    // find X-1.
    EXPECT_EQ(ids("employee_no=emp01"), (V{percent}));
    EXPECT_EQ(ids("external_id=x-1"), V{});
    // The list is split at commas, its parts are trimmed and empty ones dropped. The stored id is
    // padded too, so both sides have to be trimmed to meet.
    EXPECT_EQ(ids("wecom_ids=,wx1%20,"), (V{percent}));
    // The part x is no id and is dropped. The answer comes in id order, not in the order asked
    // for.
    EXPECT_EQ(ids("ids=" + s(plain) + ",%20" + s(percent) + "%20,x"), (V{percent, plain}));
    // When no part is a valid id, the ids filter falls away instead of matching nothing, and the
    // name query alone finds both accounts.
    EXPECT_EQ(ids("ids=x,y&query=%E8%BE%BE%E6%88%90").size(), 2u);

    // A repeated name, a flag that is not a true/false word, an empty value, a name without a
    // value, a blank before the digit and a fraction: none is quietly replaced by a default.
    for (const char* bad : {"limit=1&limit=2", "include_disabled=1", "limit=", "limit", "limit=+5", "after_id=1.5"}) {
        auto r = call("GET", std::string(kUsers) + "?" + bad, bearer(key));
        EXPECT_EQ(r.status, 400) << bad;
        // The refusal of a query string is plain text, not the JSON error object the other
        // refusals carry.
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
    }
}

TEST_F(OpenUsers, OneEmployeeByAnyReference) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    std::int32_t role = staff_role(org);
    std::int32_t id = account(org, "zhang", role);
    // The row sets up several fallbacks at once: an empty real_name beside a nickname, a padded
    // platform id, and status 0 beside disable 1.
    exec("UPDATE vorn_common.think_admin SET user_num = 'A001', dingding_id = ' dd123 ', real_name = '', "
         "nickname = '小张', disable = 1, status = 0 WHERE id = " + s(id));
    // One account is reached by id, by employee number with and without its prefix, by platform id
    // and by login name. The employee number and the login name are written in another case than
    // the stored one in two of these.
    for (const std::string& ref : std::vector<std::string>{s(id), "emp:a001", "ext:dd123", "username:ZHANG", "A001"}) {
        auto r = call("GET", std::string(kUsers) + "/" + ref, bearer(key));
        ASSERT_EQ(r.status, 200) << ref << " " << r.body;
        Json user = r.json()["user"];
        EXPECT_EQ(user["id"], id);
        EXPECT_EQ(user.size(), 34u);
        // The empty real_name makes name fall back to the nickname, while real_name itself is
        // shown as stored.
        EXPECT_EQ(user["name"], "小张");
        EXPECT_EQ(user["real_name"], "");
        // Either column can switch an account off: disable is 1 here, but status 0 is enough.
        EXPECT_EQ(user["enabled"], false);
        EXPECT_EQ(user["status"], "disabled");
        EXPECT_EQ(user["dingtalk_unionid"], "dd123");
        // The header names the login name even though the account has a DingTalk id.
        EXPECT_EQ(user["acting_header"], "username:zhang");
    }
    // The reference decodes to a single blank, which must end as an employee not found and not as
    // the list.
    auto r = call("GET", std::string(kUsers) + "/%20", bearer(key));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, open_error("USER_NOT_FOUND", "未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）"));
    // Five lookups and this one make six rows. The logged path keeps the decoded blank, and the
    // search does not depend on the order of the rows.
    Json rows = log_rows(key, 6);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Json& row) {
        return row["path"] == "/api/open/v1/users/ " && row["error_code"] == "USER_NOT_FOUND";
    })) << rows.dump();
}

TEST_F(OpenUsers, ResolvesByIdUsernameOrPlatformId) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org);
    std::int32_t role = staff_role(org);
    std::int32_t id = account(org, "Li", role);
    exec("UPDATE vorn_common.think_admin SET enter_wechat_id = 'wx-li' WHERE id = " + s(id));
    // The last two checks use this account to tell apart the two ways a disabled employee is
    // answered.
    std::int32_t off = account(org, "off", role, 0, /*disable=*/0);
    auto resolve = [&](const std::string& query) { return call("GET", "/api/open/v1/users/resolve" + query, bearer(key)); };

    auto r = resolve("?id=" + s(id));
    ASSERT_EQ(r.status, 200) << r.body;
    // Looked up by id, the employee is named by the WeCom id; looked up by login name, the header
    // below uses that name in lower case, though Li is stored.
    EXPECT_EQ(r.json()["user"]["acting_header"], "wecom:wx-li");
    EXPECT_EQ(r.json()["user"]["username"], "Li");
    r = resolve("?username=li");
    EXPECT_EQ(r.json()["user"]["acting_header"], "username:li");
    EXPECT_EQ(resolve("?platform=wecom&ext_id=wx-li").json()["user"]["id"], id);
    EXPECT_EQ(resolve("").body, open_error("INVALID_PARAMS", "请传入 id、username 或 platform + ext_id"));
    // Platform names are matched exactly, so WeCom is not wecom.
    EXPECT_EQ(resolve("?platform=WeCom&ext_id=wx-li").status, 400);
    // The same disabled account is not found by its id but reported as disabled by its login name,
    // so the two paths must keep their separate codes.
    EXPECT_EQ(resolve("?id=" + s(off)).body, open_error("ACTING_USER_NOT_FOUND", "未在本组织找到对应的员工账号"));
    EXPECT_EQ(resolve("?username=off").body, open_error("ACTING_USER_DISABLED", "目标员工账号已停用或组织已停用登录"));
}

TEST_F(OpenUsers, CreatesAnEmployeeWithDefaultsThroughTheAccountWriter) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t role = staff_role(org);
    std::int32_t dept = department(org, "研发", 0, "rd");
    // Several members are sent under their second names: name for real_name, user_num for
    // employee_no, role for role_id. The department is given by its external id, rd.
    auto r = open(key, "POST", kUsers,
                  Json{{"username", "wang"}, {"name", "王五"}, {"password", "   "}, {"user_num", " E9 "},
                       {"external_id", "hr-9"}, {"status", " Disabled "}, {"wecom_userid", " wx9 "},
                       {"department_external_id", "rd"}, {"role", role}, {"extra_json", {{"a", 1}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    Json user = r.json()["user"];
    EXPECT_EQ(user["username"], "wang");
    // No nickname was sent, so the name fills it.
    EXPECT_EQ(user["nickname"], "王五");
    EXPECT_EQ(user["employee_no"], "E9");
    EXPECT_EQ(user["department_id"], dept);
    EXPECT_EQ(user["role_id"], role);
    EXPECT_EQ(user["enabled"], false);
    EXPECT_EQ(user["wecom_userid"], "wx9");
    EXPECT_EQ(user["extra_json"], (Json{{"a", 1}}));
    std::string id = user["id"].dump();
    // A password of blanks counts as none given. The column then holds the six characters "!sync:"
    // and 32 more, 38 in all, and no change at first login is demanded.
    EXPECT_EQ(q("SELECT left(password, 6) || '|' || length(password) || '|' || resetting_code FROM vorn_common.think_admin "
                "WHERE id = " + id),
              "!sync:|38|0");
    EXPECT_EQ(q("SELECT action FROM ruvodev_native.audit WHERE resource_id = " + id + " AND org = " + s(org.num)),
              "users.create");

    struct Case {
        Json body;
        int status;
        std::string answer;
    };
    // The first case differs from the existing login name only in case and must still collide. The
    // others reach the limits of a single field, or name a department or an area that cannot be
    // used.
    const Case cases[] = {
        {{{"username", "WANG"}, {"real_name", "重名"}}, 409, open_error("CONFLICT", "登录账号已被使用")},
        {{{"username", "w2"}, {"real_name", "同号"}, {"external_id", "hr-9"}}, 409,
         open_error("EXTERNAL_ID_CONFLICT", "保存工号或外部标识失败（可能 external_id 重复）")},
        {{{"username", "w3"}, {"real_name", "短"}, {"password", "short"}}, 400,
         open_error("INVALID_PARAMS", "初始密码须至少 10 个字符且不超过 72 字节")},
        {{{"username", "w4"}, {"real_name", "长"}, {"employee_no", std::string(65, '9')}}, 400,
         open_error("INVALID_PARAMS", "employee_no 或 external_id 超过长度限制")},
        {{{"username", "w5"}, {"real_name", "外"}, {"department_id", 999999}}, 400,
         open_error("INVALID_PARAMS", "所选部门已停用或不可用，请重新选择")},
        {{{"username", "w6"}, {"real_name", "区"}, {"area_ids", {0}}}, 400, open_error("INVALID_PARAMS", "常用区域 ID 无效")},
    };
    for (const auto& c : cases) {
        auto rr = open(key, "POST", kUsers, c.body);
        EXPECT_EQ(rr.status, c.status) << c.body.dump();
        EXPECT_EQ(rr.body, c.answer) << c.body.dump();
    }
    // The administrator and wang are the only rows, so no refused case, not even the duplicate
    // external id, may leave a half-made account behind.
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_admin WHERE org_num = " + s(org.num)), "2");

    // A padded password is hashed without its blanks and must be changed at first login.
    r = open(key, "POST", kUsers, Json{{"username", "zhao"}, {"real_name", "赵六"}, {"password", "  abcdefghij  "}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(q("SELECT resetting_code FROM vorn_common.think_admin WHERE id = " + r.json()["user"]["id"].dump()), "1");
    EXPECT_EQ(r.json()["user"]["department_id"], dept);  // the first active department
}

TEST_F(OpenUsers, WritersNeedTheUserRightOfTheActingEmployee) {
    GatewayOrg org = make_org();
    // An administrator's level without rule 30 may not create employees.
    std::int32_t role = insert_role(db(), {.org_num = org.num, .title = "部门管理员", .rules = "34", .scope = 2});
    std::int32_t keeper = insert_account(db(), {.org_num = org.num, .username = "keeper", .role_id = role});
    const std::string refused = open_error("FORBIDDEN", "当前账号没有此权限");
    // Here the employee comes from the key itself, which is bound to keeper; the write scope of
    // the key does not make up for the missing right.
    EXPECT_EQ(open(directory_key(org, keeper), "POST", kUsers, Json{{"username", "n1"}, {"real_name", "新"}}).body, refused);
    // The employee named by X-Acting-User is judged, and named in the log row.
    ApiKey key = directory_key(org);
    // This key has no employee of its own, so the header supplies one, found without regard to
    // case. The right is judged for the whole request: the batch is refused outright instead of
    // answering item by item.
    auto r = open(key, "POST", kBatch, Json{{"items", {{{"name", "新"}}}}}, {{"X-Acting-User", "username:KEEPER"}});
    EXPECT_EQ(r.body, refused);
    Json rows = log_rows(key, 1);
    // The log keeps the header as it was sent, in capitals, not the stored login name.
    EXPECT_EQ(rows[0]["actor_ext_id"], "username:KEEPER");
    EXPECT_EQ(rows[0]["error_code"], "FORBIDDEN");
    EXPECT_EQ(rows[0]["action"], "users.batch_upsert");
}

TEST_F(OpenUsers, UpdatesWithTheGuardsOfTheConsole) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t role = staff_role(org);
    std::int32_t id = account(org, "chen", role);
    std::int32_t other = account(org, "other", role);
    exec("UPDATE vorn_common.think_admin SET external_id = 'taken' WHERE id = " + s(other));
    std::string path = std::string(kUsers) + "/" + s(id);

    // An unknown status word does not fail an update: the other members are still written, and the
    // phone is stored without its blanks.
    auto r = open(key, "PUT", path, Json{{"phone", " 123 "}, {"status", "resigned"}, {"dingtalk_userid", "dd"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["user"]["phone"], "123");
    EXPECT_EQ(r.json()["user"]["dingtalk_userid"], "dd");
    // A PUT is logged as PATCH, so anyone searching the log for updates has to look for that
    // method.
    EXPECT_EQ(log_rows(key, 1)[0]["method"], "PATCH");

    insert_session(db(), id);
    // The flag and the word contradict each other, and the flag wins, so the account is switched
    // off.
    r = open(key, "PATCH", path, Json{{"enabled", false}, {"status", "active"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["user"]["enabled"], false);
    // Switching an account off must also end its sessions, or a logged-in employee could carry on.
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + s(id)), "0");

    // The key names no employee, and the administrator then counts as the current account, which
    // is what the next two refusals rest on.
    const std::string own = std::string(kUsers) + "/" + s(org.admin_id);
    EXPECT_EQ(open(key, "PUT", own, Json{{"role_id", org.admin_role}}).body,
              open_error("FORBIDDEN", "不允许修改当前账号的角色"));
    // The word asks for the state the account already has, and it is still refused: naming a
    // status for oneself is enough.
    EXPECT_EQ(open(key, "PUT", own, Json{{"status", "active"}}).body,
              open_error("FORBIDDEN", "不允许修改当前账号的启停状态"));
    EXPECT_EQ(open(key, "PUT", path, Json{{"real_name", "  "}}).body,
              open_error("INVALID_PARAMS", "员工字段格式不正确或超过长度限制"));
    // The same clash that creation reports as EXTERNAL_ID_CONFLICT has the code USER_UPDATE_FAILED
    // on an update.
    EXPECT_EQ(open(key, "PUT", path, Json{{"external_id", "taken"}}).body,
              open_error("USER_UPDATE_FAILED", "更新员工资料失败（可能 external_id 重复）"));
    EXPECT_EQ(open(key, "PUT", std::string(kUsers) + "/nobody", Json::object()).status, 404);
}

TEST_F(OpenUsers, NoUpdateSwitchesOffTheLastAdministrator) {
    GatewayOrg org = make_org();
    std::int32_t deputy = extra_role_admin(org);
    // The deputy has to be the one acting: were it the administrator, the guard on one's own
    // status would answer FORBIDDEN first and the last-administrator guard would not be reached.
    ApiKey key = directory_key(org, deputy);
    auto r = open(key, "PATCH", std::string(kUsers) + "/" + s(org.admin_id), Json{{"status", "disabled"}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, open_error("CONFLICT", "操作将导致组织失去最后一位可用系统管理员，已拦截"));
    EXPECT_EQ(q("SELECT disable FROM vorn_common.think_admin WHERE id = " + s(org.admin_id)), "1");
}

TEST_F(OpenUsers, DeletesOnlyWhatTheConsoleWouldDelete) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t role = staff_role(org);
    std::int32_t gone = account(org, "gone", role);
    std::int32_t worker = account(org, "worker", role);
    // One attendance punch is enough to make this account undeletable.
    exec("INSERT INTO attendance_native.punches (org_num, user_id, work_date) VALUES (" + s(org.num) + ", " + s(worker) +
         ", '2026-12-01')");
    std::int32_t bound = account(org, "bound", role);
    // The returned key is not needed; the row that binds it to the account is what blocks the
    // deletion.
    insert_key(org, {.actor = bound});
    std::int32_t builtin = account(org, "builtin", role);
    // A default_code of 1 marks a built-in account, which the deletion then reports as not found
    // although the row exists.
    exec("UPDATE vorn_common.think_admin SET default_code = 1 WHERE id = " + s(builtin));
    auto del = [&](const std::string& ref) { return open(key, "DELETE", std::string(kUsers) + "/" + ref); };

    EXPECT_EQ(del(s(org.admin_id)).body, open_error("FORBIDDEN", "不允许删除系统内置账号或当前操作账号"));
    EXPECT_EQ(del("username:builtin").body, open_error("USER_NOT_FOUND", "未在本组织找到可删除的指定员工"));
    EXPECT_EQ(del(s(worker)).body, open_error("CONFLICT", "所选账号已产生考勤记录或假勤审批单，请改用「停用账号」以保留历史考勤与核算数据"));
    EXPECT_EQ(del(s(bound)).body, open_error("CONFLICT", "所选账号正被启用中的开放接口 API Key 绑定为默认代理账号，请先停用或吊销对应 API Key"));

    // The session and the face profile are there so that the effects of the deletion beyond the
    // account row can be seen.
    insert_session(db(), gone);
    exec("INSERT INTO ruvodev_native.user_face_profiles (org_num, user_id, face_photo_data) VALUES (" + s(org.num) +
         ", " + s(gone) + ", 'data:image/jpeg;base64,AA==')");
    auto r = del(s(gone));
    EXPECT_EQ(r.body, (Json{{"deleted", true}, {"id", gone}, {"ok", true}}).dump());
    // The account row stays and is only marked as deleted, so queries on this table have to take
    // the mark into account.
    EXPECT_EQ(q("SELECT is_delete FROM vorn_common.think_admin WHERE id = " + s(gone)), "1");
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + s(gone)), "0");
    // The face profile is not removed either; its status records that consent has ended.
    EXPECT_EQ(q("SELECT quality_status FROM ruvodev_native.user_face_profiles WHERE user_id = " + s(gone)), "consent_revoked");
    // A deleted account can no longer be found by reference, so repeating the call gives 404 and
    // not a second success.
    EXPECT_EQ(del(s(gone)).status, 404);
    // Without the user right nothing is looked up.
    EXPECT_EQ(open(directory_key(org, employee(org, "nobody", 0)), "DELETE", std::string(kUsers) + "/" + s(worker)).body,
              open_error("FORBIDDEN", "当前账号没有此权限"));
}

TEST_F(OpenUsers, ABatchOf500CreatesThenUpdatesTheSameEmployees) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    // The items below name neither a role nor a department, so the organisation gets one of each
    // beforehand.
    staff_role(org);
    department(org, "默认部门");
    Json items = Json::array();
    for (int i = 0; i < 500; ++i) items.push_back(Json{{"name", "员工" + std::to_string(i)}, {"external_id", "hr-" + std::to_string(i)}});
    // The first batch sends the list as users and the second as items; both names fill the same
    // member.
    auto r = open(key, "POST", kBatch, Json{{"users", items}});
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
    EXPECT_EQ(r.json()["created"], 500);
    EXPECT_EQ(r.json()["ok"], true);
    r = open(key, "POST", kBatch, Json{{"items", items}});
    // The external ids now match existing rows, so the same list updates 500 employees and creates
    // none, and the total stays at 500.
    EXPECT_EQ(r.json()["updated"], 500);
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_admin WHERE org_num = " + s(org.num) + " AND external_id LIKE 'hr-%'"),
              "500");
    const std::string count = open_error("INVALID_PARAMS", "单批员工数量须为 1–500 人");
    // The subscription starts only after the two successful batches, so their events do not show
    // up in the list checked below.
    subscribe(org);
    EXPECT_EQ(open(key, "POST", kBatch, Json{{"items", Json::array()}}).body, count);
    // This makes 501 items, one over the limit; the empty list before it was one under.
    items.push_back(Json{{"name", "多一个"}});
    EXPECT_EQ(open(key, "POST", kBatch, Json{{"items", items}}).body, count);
    // A refused request queues nothing; a batch whose every item fails still raises its event.
    EXPECT_EQ(events(org), Json::array());
    r = open(key, "POST", kBatch, Json{{"items", {{{"name", " "}}}}});
    EXPECT_EQ(r.json()["ok"], false);
    // One event stands for the whole batch, with both counts at 0. It concerns no single employee,
    // so resource_id carries the organisation's number.
    EXPECT_EQ(events(org), (Json{{{"action", "batch_upsert"}, {"created", 0}, {"event", "org.user.changed"},
                                  {"org_num", org.num}, {"resource_id", org.num}, {"updated", 0}}}));
}

TEST_F(OpenUsers, BatchItemsMatchByOneKeyAndDeriveLoginNames) {
    GatewayOrg org = make_org();
    ApiKey key = directory_key(org);
    std::int32_t role = staff_role(org);
    department(org, "默认部门");
    std::int32_t old = account(org, "old", role);
    exec("UPDATE vorn_common.think_admin SET user_num = 'EMP01' WHERE id = " + s(old));
    insert_session(db(), old);
    // In order: a new external id, the same one again, a known employee number in lower case, a
    // login name already taken, a name alone, and a blank name.
    Json items = {
        {{"name", "甲"}, {"external_id", "A.B/c-1"}},
        {{"name", "甲二"}, {"external_id", "A.B/c-1"}},
        {{"name", "旧人"}, {"employee_no", "emp01"}, {"status", " Left "}},
        {{"name", "撞名"}, {"external_id", "new"}, {"username", "OLD"}},
        {{"name", "只名"}},
        {{"name", "  "}},
    };
    auto r = open(key, "POST", kBatch, Json{{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json res = r.json()["results"];
    EXPECT_EQ(res[0]["action"], "created");
    // Items are handled one after another, so the second finds the employee the first has just
    // created.
    EXPECT_EQ(res[1]["action"], "updated");
    EXPECT_EQ(res[1]["id"], res[0]["id"]);
    // No login name was sent, so one is built from the external id: "ext_" and A.B/c-1 without its
    // dot and slash gives ext_ABc-1.
    EXPECT_EQ(q("SELECT username FROM vorn_common.think_admin WHERE id = " + res[0]["id"].dump()), "ext_ABc-1");
    EXPECT_EQ(res[2]["id"], old);
    // EMP01 is found without regard to case and then overwritten with the number as sent, and the
    // padded word Left switches the account off.
    EXPECT_EQ(q("SELECT user_num || '|' || disable FROM vorn_common.think_admin WHERE id = " + s(old)), "emp01|0");
    EXPECT_EQ(q("SELECT count(*) FROM ruvodev_native.sessions WHERE uid = " + s(old)), "0");
    // The external id is unknown, so the item counts as a new employee. The login name it also
    // carries is not tried as a second key, and creation then fails on it.
    EXPECT_EQ(res[3]["code"], "CREATE_FAILED");
    EXPECT_EQ(res[3]["error"], "登录账号已存在");
    // With nothing but a name there is no key to match or to build from, so the login name is
    // generated with the prefix u_.
    EXPECT_TRUE(q("SELECT username FROM vorn_common.think_admin WHERE id = " + res[4]["id"].dump()).starts_with("u_"));
    EXPECT_EQ(res[5]["error"], "姓名不能为空");
    // The fourth and sixth items failed. The request still answers 200, so a client has to read ok
    // and the results to notice.
    EXPECT_EQ(r.json()["failed"], 2);
    EXPECT_EQ(r.json()["ok"], false);
}

// Every item passes the guards of a single update: the batch cannot switch off the organisation's
// last usable administrator, reach members outside a manager's departments, or place an account in
// a department of another organisation.
TEST_F(OpenUsers, BatchItemsPassTheGuardsOfASingleUpdate) {
    GatewayOrg org = make_org();
    GatewayOrg stranger = make_org();
    std::int32_t role = staff_role(org);
    department(org, "默认部门");
    std::int32_t foreign = department(stranger, "外部");
    std::int32_t member = account(org, "member", role);
    std::int32_t deputy = extra_role_admin(org);
    // Acting as the deputy keeps the first two items clear of the guard on one's own account, so
    // they reach the last-administrator guard.
    ApiKey key = directory_key(org, deputy);
    Json items = {
        {{"name", "管理员"}, {"username", "admin" + s(org.num)}, {"status", "disabled"}},
        {{"name", "管理员"}, {"username", "admin" + s(org.num)}, {"status", "left"}},
        {{"name", "成员"}, {"username", "member"}, {"department_id", foreign}},
        {{"name", "新人"}, {"username", "newcomer"}, {"department_id", foreign}},
        {{"name", "自己"}, {"username", "deputy"}, {"status", "inactive"}},
        {{"name", "成员改名"}, {"username", "member"}},
    };
    auto r = open(key, "POST", kBatch, Json{{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json res = r.json()["results"];
    // Two different words for switched off must meet the same guard.
    for (int i : {0, 1}) {
        EXPECT_EQ(res[i]["code"], "CONFLICT") << i;
        EXPECT_EQ(res[i]["error"], "操作将导致组织失去最后一位可用系统管理员，已拦截") << i;
    }
    // The department of the other organisation is refused both when updating the existing member
    // and when creating a new employee.
    for (int i : {2, 3}) {
        EXPECT_EQ(res[i]["code"], "INVALID_PARAMS") << i;
        EXPECT_EQ(res[i]["error"], "所选部门已停用或不可用，请重新选择") << i;
    }
    // The fifth item is the acting deputy itself, and nobody may switch off their own account.
    EXPECT_EQ(res[4]["code"], "FORBIDDEN");
    // An item that passes is written even after five failures, so each item stands or falls alone.
    EXPECT_EQ(res[5]["ok"], true);
    EXPECT_EQ(q("SELECT disable || '|' || status FROM vorn_common.think_admin WHERE id = " + s(org.admin_id)), "1|1");
    // The department is still 0: the third item, refused for its department, wrote nothing, and
    // the last one changed only the name.
    EXPECT_EQ(q("SELECT real_name || '|' || department_id FROM vorn_common.think_admin WHERE id = " + s(member)), "成员改名|0");
    // The count is not limited to one organisation, so the refused newcomer cannot have ended up
    // in the other one either.
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_admin WHERE username = 'newcomer'"), "0");

    // A department manager reaches only the members of the departments they manage.
    std::int32_t managed = department(org, "一组");
    // This role has rule 30, so the request as a whole is let through, and its scope narrows the
    // reach to the one managed department.
    std::int32_t manager_role = insert_role(db(), {.org_num = org.num, .title = "组长", .rules = "30",
                                                   .scope = 1, .managed = s(managed)});
    std::int32_t manager = account(org, "manager", manager_role, managed);
    std::int32_t mine = account(org, "mine", role, managed);
    r = open(directory_key(org, manager), "POST", kBatch,
             Json{{"items", {{{"name", "外组"}, {"username", "member"}}, {{"name", "本组"}, {"username", "mine"}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The member has no department and so lies outside the manager's reach, while mine belongs to
    // the managed one. The refusal covers that item only.
    EXPECT_EQ(r.json()["results"][0]["code"], "FORBIDDEN");
    EXPECT_EQ(r.json()["results"][1]["ok"], true);
    EXPECT_EQ(q("SELECT real_name FROM vorn_common.think_admin WHERE id = " + s(mine)), "本组");
}

}  // namespace
}  // namespace tessaro::testing
