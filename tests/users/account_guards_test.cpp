// The account guards against a real database: who may touch which account, which departments and
// roles may be used, and when accounts may be switched off or removed; and the setting rows.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/auth/identity.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "users/account_guards.hpp"
#include "users/org_settings.hpp"

namespace tessaro::users {
namespace {

using namespace tessaro::testing;
using Ids = std::vector<std::int32_t>;

// Runs each account guard against rows that the test inserts itself, mostly under an organisation
// number of its own so that tests do not disturb each other. An actor is either loaded from its
// stored account and role by identity_of() or filled in by hand where only a few fields matter.
// status_of() wraps a guard in a transaction and reduces its outcome to a status, leaving the
// refusal text in last_body_ for the check that follows. The concurrency test manages its
// transactions itself, since the guard and the switch-off must share one. The last tests cover
// setting rows and small text and list helpers.
class AccountGuards : public DatabaseTest {
protected:
    static ResolvedIdentity identity_of(std::int32_t org, std::int32_t user) {
        auto id = auth::load_user_identity(pool(), org, user);
        // Both the load and the optional inside it must hold a value. If not, the test is marked
        // failed and goes on with an empty identity instead of dereferencing nothing.
        EXPECT_TRUE(id && *id) << "no usable identity for user " << user;
        return id && *id ? **id : ResolvedIdentity{};
    }
    // Runs one guard in its own transaction and gives its refusal status (0 when it passed).
    template <class F>
    static int status_of(F guard) {
        // This transaction is never committed, so a guard called here leaves nothing behind for
        // the next call.
        auto tx = pool().begin();
        EXPECT_TRUE(tx);
        Result<void> r = guard(*tx);
        if (r) return 0;
        auto response = to_response(std::move(r).error());
        // Written only on a refusal. After a pass it still holds the text of an earlier refusal,
        // so compare it only right after a non-zero status.
        last_body_ = response.body;
        return response.status;
    }
    static inline std::string last_body_;
};

TEST_F(AccountGuards, TheUserManagementRuleNeedsRule30AndAManagingLevel) {
    // Both conditions are needed: rule 30 with scope 0 fails for the level, while rules 31 and 34
    // with scope 2 fail for the missing rule.
    struct Case {
        Ids rules;
        std::int32_t scope;
        bool passes;
    } cases[] = {{{30}, 2, true}, {{1, 30, 31}, 1, true}, {{30}, 0, false}, {{31, 34}, 2, false}, {{}, 2, false}};
    for (const auto& c : cases) {
        ResolvedIdentity id;
        id.rules = c.rules;
        id.scope = c.scope;
        EXPECT_EQ(require_user_management_rule(id).has_value(), c.passes) << c.scope;
    }
}

TEST_F(AccountGuards, DepartmentsMustBeActiveAndManaged) {
    int active = insert_department(db(), {.org_num = 11});
    int inactive = insert_department(db(), {.org_num = 11, .status = 0});
    int elsewhere = insert_department(db(), {.org_num = 12});
    ResolvedIdentity admin;
    admin.org_num = 11;
    admin.scope = 2;
    ResolvedIdentity manager = admin;
    manager.scope = 1;
    // The inactive department is listed as managed, so its refusal must come from its status (400)
    // and not from the manager's reach (403).
    manager.managed_departments = {active, inactive};
    struct Case {
        const ResolvedIdentity* who;
        int department;
        int status;
    } cases[] = {{&admin, active, 0},       {&admin, inactive, 400}, {&admin, elsewhere, 400}, {&admin, 0, 400},
                 {&manager, active, 0},     {&manager, inactive, 400}, {&manager, elsewhere, 403}};
    // The department of organisation 12 gives an administrator 400 but the manager 403, so a
    // manager's reach is checked before the department's own state.
    for (const auto& c : cases) {
        EXPECT_EQ(status_of([&](db::Tx& tx) { return require_active_department(tx, *c.who, c.department); }), c.status)
            << c.department;
        if (c.status == 400) {
            EXPECT_EQ(last_body_, R"({"error":"所选部门已停用或不可用，请重新选择"})");
        }
    }
}

TEST_F(AccountGuards, ADepartmentManagerReachesOnlyOrdinaryMembersOfTheirDepartments) {
    const int org = 13;
    int managed = insert_department(db(), {.org_num = org});
    int other = insert_department(db(), {.org_num = org});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .scope = 0});
    int leader = insert_role(db(), {.org_num = org, .title = "主管", .scope = 1});
    // An audit flag with scope 0: the role has no level, so only the flag can put its holder out
    // of reach.
    int reviewer = insert_role(db(), {.org_num = org, .title = "审核", .scope = 0, .audit = true});
    int manager_role = insert_role(db(), {.org_num = org, .title = "部门管理", .rules = "30", .scope = 1,
                                          .managed = std::to_string(managed)});
    // The manager belongs to the managed department, so the refusal for their own account cannot
    // be blamed on the department.
    int manager = insert_account(db(), {.org_num = org, .username = "mgr", .role_id = manager_role, .department_id = managed});
    // The defaults describe an ordinary account. Each target below departs from it in one respect,
    // which ties every 403 to a single cause.
    auto member = [&](std::string name, int role, int department, int is_delete = 0, int default_code = 0) {
        return insert_account(db(), {.org_num = org, .username = name, .role_id = role, .is_delete = is_delete,
                                     .department_id = department, .default_code = default_code});
    };
    int ordinary = member("m1", plain, managed);
    int with_extra = member("m2", plain, managed);
    // The main role stays plain; the flagged role is held only as an extra one, so the guard has
    // to look at extra roles too.
    add_extra_role(db(), with_extra, reviewer, org);
    int outside = member("m3", plain, other);
    int built_in = member("m4", plain, managed, 0, 1);
    int higher = member("m5", leader, managed);
    int deleted = member("m6", plain, managed, 1);

    // Loaded from the database, so the managed departments come from the role row, unlike the
    // administrator below, who is filled in by hand.
    ResolvedIdentity as_manager = identity_of(org, manager);
    ResolvedIdentity admin;
    admin.org_num = org;
    admin.scope = 2;
    struct Case {
        int target;
        int status;
        const char* story;
    } cases[] = {{ordinary, 0, "an ordinary member"},           {manager, 403, "the manager's own account"},
                 {with_extra, 403, "a member with a flagged extra role"}, {outside, 403, "a member elsewhere"},
                 {built_in, 403, "a built-in account"},         {higher, 403, "a member whose role has a level"},
                 {deleted, 403, "a deleted member"},            {999999, 403, "no such account"}};
    // A deleted, a foreign and a missing account all give the manager the same 403, so the status
    // does not tell whether an id exists.
    for (const auto& c : cases)
        EXPECT_EQ(status_of([&](db::Tx& tx) { return lock_managed_user(tx, as_manager, c.target); }), c.status) << c.story;
    // An administrator passes for any id; the caller's own statement then finds what exists.
    EXPECT_EQ(status_of([&](db::Tx& tx) { return lock_managed_user(tx, admin, 999999); }), 0);
}

TEST_F(AccountGuards, OnlyRolesWithinTheActorsRangeAreAssignable) {
    const int org = 14;
    int admin_role = insert_role(db(), {.org_num = org, .rules = "1,30,31", .scope = 2});
    int manager_role = insert_role(db(), {.org_num = org, .title = "部门管理", .rules = "1, 30", .scope = 1});
    int admin = insert_account(db(), {.org_num = org, .username = "a", .role_id = admin_role});
    int manager = insert_account(db(), {.org_num = org, .username = "m", .role_id = manager_role});
    // The blanks around the numbers must not matter when the rule list is read; the role still
    // counts as holding rules 1 and 30, which both actors have.
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .rules = " 1 ,30 ", .scope = 0});
    // Rule 2 is in neither actor's list, so this role would hand out more than even the
    // administrator holds.
    int wider = insert_role(db(), {.org_num = org, .title = "更宽", .rules = "1,2", .scope = 0});
    int off = insert_role(db(), {.org_num = org, .title = "停用", .rules = "1", .scope = 0, .status = 0});
    int leveled = insert_role(db(), {.org_num = org, .title = "主管", .rules = "1", .scope = 1});
    // The administrator's own role lacks the audit flag, so the flagged role is refused although
    // its rule and level are within range.
    int flagged = insert_role(db(), {.org_num = org, .title = "审核", .rules = "1", .scope = 0, .audit = true});
    int no_level = insert_role(db(), {.org_num = org, .title = "无级别", .rules = "1", .scope = 0});
    // The level is removed after the insert. A NULL level is not read as level 0: the
    // administrator may assign the role, the manager may not.
    db().exec("UPDATE vorn_common.think_auth_group SET view_permissions = NULL WHERE id = " + std::to_string(no_level));
    int foreign = insert_role(db(), {.org_num = org + 1, .title = "他组织", .rules = "1", .scope = 0});

    // Identities are read here once and reused, so the roles and accounts of the actors must
    // already be complete.
    auto as_admin = identity_of(org, admin);
    auto as_manager = identity_of(org, manager);
    struct Case {
        const ResolvedIdentity* who;
        int role;
        int status;
        const char* story;
    } cases[] = {{&as_admin, plain, 0, "a plain role"},        {&as_admin, leveled, 0, "a level-1 role for an administrator"},
                 {&as_admin, no_level, 0, "a role without level for an administrator"},
                 {&as_admin, wider, 403, "a role with a rule the actor lacks"},
                 {&as_admin, off, 403, "a switched-off role"},  {&as_admin, foreign, 403, "a role of another organisation"},
                 {&as_admin, flagged, 403, "a review role without the review flag"},
                 {&as_manager, plain, 0, "a plain role for a manager"},
                 {&as_manager, leveled, 403, "a level-1 role for a manager"},
                 {&as_manager, no_level, 403, "a role without level for a manager"}};
    for (const auto& c : cases) {
        EXPECT_EQ(status_of([&](db::Tx& tx) { return check_assignable_role(tx, *c.who, c.role); }), c.status) << c.story;
        if (c.status == 403) {
            EXPECT_EQ(last_body_, R"({"error":"此角色不可分配"})") << c.story;
        }
    }
}

TEST_F(AccountGuards, RemovalKeepsKeyActorsAUsableAdministratorAndAttendanceHistory) {
    const int org = 15;
    int admin_role = insert_role(db(), {.org_num = org, .rules = "30", .scope = 2});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .scope = 0});
    int first = insert_account(db(), {.org_num = org, .username = "a1", .role_id = admin_role});
    int second = insert_account(db(), {.org_num = org, .username = "a2", .role_id = admin_role});
    int member = insert_account(db(), {.org_num = org, .username = "m", .role_id = plain});
    // The flag tells deletion (true) from switching off (false); attendance history matters only
    // for deletion.
    auto guard = [&](Ids ids, bool del) {
        return status_of([&](db::Tx& tx) { return guard_user_removal(tx, org, ids, del); });
    };
    EXPECT_EQ(guard({first}, false), 0);
    // Each administrator could go alone, but the ids are judged together: removing both leaves
    // none.
    EXPECT_EQ(guard({first, second}, false), 409);
    EXPECT_EQ(last_body_, R"({"error":"操作将导致组织失去最后一位可用系统管理员，已拦截"})");
    // With one administrator left, no account at all may be switched off.
    db().exec("UPDATE vorn_common.think_admin SET disable = 0 WHERE id = " + std::to_string(second));
    // The member is no administrator, so a1 remains usable and the switch-off passes. Only a list
    // that contains a1 is refused.
    EXPECT_EQ(guard({member}, false), 0);
    EXPECT_EQ(guard({first}, false), 409);

    // Keys named by their hash alone: the guard reads only the organisation, actor, switch and expiry.
    const std::string key_columns =
        "INSERT INTO ruvodev_native.api_keys (org_num, name, key_prefix, key_hash, actor_user_id, created_by, "
        "enabled, expires_at) VALUES ";
    // The hash text is the label followed by the organisation number, for example 'live15', which
    // keeps the keys of this test apart.
    auto key = [&](const char* hash, const char* enabled, const char* expires) {
        return "(" + std::to_string(org) + ", 'k', 'k', '" + hash + std::to_string(org) + "', " +
               std::to_string(member) + ", 1, " + enabled + ", " + expires + ")";
    };
    // One key is switched off without an expiry, the other is enabled but expired a minute ago, so
    // each fails a different condition for being live.
    db().exec(key_columns + key("off", "false", "NULL") + ", " + key("old", "true", "now() - interval '1 minute'"));
    EXPECT_EQ(guard({member}, true), 0) << "a disabled or expired key does not bind its actor";
    db().exec(key_columns + key("live", "true", "now() + interval '1 day'"));
    // A live key blocks even switching off, unlike attendance history, which blocks only deletion.
    EXPECT_EQ(guard({member}, false), 409);
    EXPECT_EQ(last_body_,
              R"({"error":"所选账号正被启用中的开放接口 API Key 绑定为默认代理账号，请先停用或吊销对应 API Key"})");
    // The live key has to go first, or it would answer 409 in the cases below and hide the check
    // on requests and history.
    db().exec("DELETE FROM ruvodev_native.api_keys WHERE org_num = " + std::to_string(org));

    std::string u = std::to_string(member), o = std::to_string(org);
    auto request = [&](const char* status) {
        return "INSERT INTO attendance_native.requests (org_num, user_id, request_type, start_at, end_at, work_date, "
               "status) VALUES (" + o + ", " + u + ", 'leave', now(), now(), '2026-03-02', '" + status + "')";
    };
    db().exec(request("rejected") + "; " + request("cancelled"));
    EXPECT_EQ(guard({member}, true), 0) << "only rejected or cancelled requests";
    // Each blocker is paired with the statement that removes it, so that it can be tested alone.
    struct Case {
        std::string insert;
        std::string undo;
    } blockers[] = {
        {request("pending"), "DELETE FROM attendance_native.requests WHERE status = 'pending' AND org_num = " + o},
        {request("approved"), "DELETE FROM attendance_native.requests WHERE status = 'approved' AND org_num = " + o},
        {"INSERT INTO attendance_native.punches (org_num, user_id, work_date) VALUES (" + o + ", " + u + ", '2026-03-02')",
         "DELETE FROM attendance_native.punches WHERE org_num = " + o},
        {"INSERT INTO attendance_native.daily_records (org_num, user_id, work_date) VALUES (" + o + ", " + u +
             ", '2026-03-02')",
         "DELETE FROM attendance_native.daily_records WHERE org_num = " + o},
        {"INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at) VALUES (" + o + ", " + u +
             ", '2026-03-02', now())",
         "DELETE FROM attendance_native.away_events WHERE org_num = " + o},
    };
    for (const auto& b : blockers) {
        db().exec(b.insert);
        EXPECT_EQ(guard({member}, true), 409) << b.insert;
        // Three different refusals in this test share status 409, so only the text shows which
        // check answered.
        EXPECT_EQ(last_body_,
                  R"({"error":"所选账号已产生考勤记录或假勤审批单，请改用「停用账号」以保留历史考勤与核算数据"})");
        EXPECT_EQ(guard({member}, false), 0) << "switching off keeps the history";
        // Without the undo, this row would still block the next case, and that case would pass
        // whatever its own table does.
        db().exec(b.undo);
    }
}

TEST_F(AccountGuards, AReadOnlyAdministratorRoleLeavesNoUsableAdministrator) {
    const int org = 16;
    // Rule 30 and scope 2 would make a usable administrator; the read-only flag is the only thing
    // against it.
    int ro_admin = insert_role(db(), {.org_num = org, .rules = "30", .scope = 2, .readonly = true});
    int plain = insert_role(db(), {.org_num = org, .title = "员工", .scope = 0});
    insert_account(db(), {.org_num = org, .username = "a", .role_id = ro_admin});
    int member = insert_account(db(), {.org_num = org, .username = "m", .role_id = plain});
    // The member is no administrator, yet the removal is refused: what counts is whether a usable
    // administrator remains afterwards, and here there is none even before.
    EXPECT_EQ(status_of([&](db::Tx& tx) { return guard_user_removal(tx, org, {member}, false); }), 409);
}

// Two switch-offs of the organisation's two administrators at once: the second must see the first.
TEST_F(AccountGuards, ConcurrentSwitchOffsLeaveOneUsableAdministrator) {
    const int org = 17;
    int admin_role = insert_role(db(), {.org_num = org, .rules = "30", .scope = 2});
    int first = insert_account(db(), {.org_num = org, .username = "a1", .role_id = admin_role});
    int second = insert_account(db(), {.org_num = org, .username = "a2", .role_id = admin_role});
    constexpr std::string_view kSwitchOff = "UPDATE vorn_common.think_admin SET disable = 0 WHERE id = $1";

    auto tx1 = pool().begin();
    ASSERT_TRUE(tx1);
    // The guard and the update share one transaction, so what the guard locked stays locked until
    // the switch-off is committed. In separate transactions, both callers could pass while seeing
    // two administrators.
    ASSERT_TRUE(guard_user_removal(*tx1, org, {first}, false));
    ASSERT_TRUE(tx1->exec(kSwitchOff, first));
    auto other = std::async(std::launch::async, [&] {
        auto tx2 = pool().begin();
        // Failures of the database give -1, so they cannot be mistaken for the expected refusal or
        // for a pass.
        if (!tx2) return -1;
        auto r = guard_user_removal(*tx2, org, {second}, false);
        if (!r) return static_cast<int>(to_response(std::move(r).error()).status);
        if (!tx2->exec(kSwitchOff, second) || !tx2->commit()) return -1;
        return 0;
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the second waits";
    // The second guard can go on only after this commit, so get() has to come later. It then finds
    // a1 switched off, and taking a2 as well would leave none, hence 409.
    ASSERT_TRUE(tx1->commit());
    EXPECT_EQ(other.get(), 409);
    EXPECT_EQ(db().scalar("SELECT count(*) FROM vorn_common.think_admin WHERE org_num = 17 AND disable = 1"), "1");
}

TEST_F(AccountGuards, SettingRowsAreWrittenOnlyWhenTheirTextChanges) {
    const int org = 18;
    // Gives whether a row was written. It commits in either case, so the next step sees the stored
    // state.
    auto save = [&](std::string_view name, std::string_view value) {
        auto tx = pool().begin();
        auto changed = save_config_value(*tx, org, name, value);
        EXPECT_TRUE(changed && tx->commit());
        return changed.value_or(false);
    };
    auto rows = [&](std::string_view name) {
        return db().scalar("SELECT count(*) FROM vorn_common.think_config WHERE org_num = 18 AND name = '" +
                           std::string(name) + "'");
    };
    // A missing row reads as an empty text and not as an error.
    EXPECT_EQ(*load_config_value(pool(), org, "never"), "");
    EXPECT_FALSE(save("empty", "")) << "an empty value never creates a row";
    EXPECT_EQ(rows("empty"), "0");
    EXPECT_TRUE(save("name", "12"));
    EXPECT_EQ(db().scalar("SELECT length(oid) FROM vorn_common.think_config WHERE org_num = 18 AND name = 'name'"), "32");
    // Blanks are put into the stored value directly, to show that both the comparison on saving
    // and the later load ignore them.
    db().exec("UPDATE vorn_common.think_config SET value = ' 12 ' WHERE org_num = 18 AND name = 'name'");
    EXPECT_FALSE(save("name", "12")) << "equal apart from the stored blanks";
    EXPECT_EQ(*load_config_value(pool(), org, "name"), "12");
    // Emptying a setting that exists is a change: the row stays and its value becomes the empty
    // text.
    EXPECT_TRUE(save("name", ""));
    EXPECT_EQ(rows("name"), "1");
    EXPECT_EQ(db().scalar("SELECT value FROM vorn_common.think_config WHERE org_num = 18 AND name = 'name'"), "");
    // NULL differs from the empty text here, so saving "" writes the row, although the same save
    // without any row writes nothing.
    db().exec("UPDATE vorn_common.think_config SET value = NULL WHERE org_num = 18 AND name = 'name'");
    EXPECT_TRUE(save("name", "")) << "a NULL value is rewritten";
}

TEST(AccountTexts, TrimmingEmailDomainsAndDuplicates) {
    // An absent text stays absent while a blank one becomes empty, so a caller can tell "not
    // given" from "cleared".
    EXPECT_EQ(trim_optional_text(std::nullopt), std::nullopt);
    // The ideographic space U+3000 is trimmed like an ordinary blank.
    EXPECT_EQ(trim_optional_text(std::string(" \u3000 ")), std::string());
    EXPECT_EQ(trim_optional_text(std::string(" 张三\t")), std::string("张三"));
    // Something must stand before the @ and a dot must follow it, but not as the last character.
    // The check is loose: a second @ or a dot directly after the @ still passes.
    struct Case {
        const char* text;
        bool ok;
    } emails[] = {{"a@b.c", true},  {"a@.b", true},  {"a@b@c.d", true}, {"ab.c", false},
                  {"@b.c", false},  {"a@bc", false}, {"a@b.c.", false}};
    for (const auto& c : emails) EXPECT_EQ(has_dotted_email_domain(c.text), c.ok) << c.text;
    // The lists here are in ascending order, where equal ids stand next to each other; an empty
    // list has no duplicates.
    EXPECT_TRUE(has_adjacent_duplicates({1, 3, 3, 4}));
    EXPECT_FALSE(has_adjacent_duplicates({1, 3, 4}));
    EXPECT_FALSE(has_adjacent_duplicates({}));
}

// Optional id lists (common areas, extra roles) reach the database as arrays.
TEST(AccountTexts, AnOptionalListBindsAsAnArray) {
    // The elements are quoted and keep their order; they are neither sorted nor merged.
    EXPECT_EQ(db::to_param(std::optional<Ids>(Ids{4, 2})), db::Param(R"({"4","2"})"));
    EXPECT_EQ(db::to_param(std::optional<Ids>(Ids{})), db::Param("{}"));
    // No list binds as NULL while an empty list binds as "{}", so a statement can tell a list that
    // was not given from one with no entries.
    EXPECT_EQ(db::to_param(std::optional<Ids>()), std::nullopt);
}

}  // namespace
}  // namespace tessaro::users
