// The department scope of the attendance lists against the real department tree: who sees the
// organisation, which departments a department-scoped role sees, how a request's department narrows
// it, and the target-employee check with its refusals in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/fixtures.hpp"
#include "support/shared_db.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {
namespace {

using Ids = std::vector<std::int32_t>;

// Builds the identity directly, with no login. The level goes into scope as 0, 1 or 2, and managed
// departments may be given at any level so that the tests can show when they are ignored.
auth::ResolvedIdentity actor(std::int32_t org, std::int32_t user, std::int32_t level, Ids managed = {}) {
    auth::ResolvedIdentity who;
    who.org_num = org;
    who.user_id = user;
    who.scope = level;
    who.managed_departments = std::move(managed);
    return who;
}

// Used where the departments come from walking the tree, so that those comparisons do not depend
// on the order in which they are returned.
Ids sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Organisation 801: 5 has the active child 6 and the disabled child 7, below which 8 is active again;
// 9 is alone; 20 and 21 point at each other. Organisation 802 has department 30.
class DepartmentScopeTest : public tessaro::testing::DatabaseTest {
protected:
    static void SetUpTestSuite() {
        using tessaro::testing::insert_account;
        using Row = std::tuple<int, int, const char*, int, int>;  // id, organisation, name, parent, status
        // Parent 0 marks a top department. 20 is inserted with parent 21 before 21 exists, and the
        // two form a circle, so the rows cannot be ordered with parents first.
        for (auto [id, org, name, pid, status] :
             {Row{5, 801, "a", 0, 1}, Row{6, 801, "b", 5, 1}, Row{7, 801, "c", 5, 0}, Row{8, 801, "d", 7, 1},
              Row{9, 801, "e", 0, 1}, Row{10, 801, "f", 0, 0}, Row{11, 801, "g", 10, 1}, Row{20, 801, "x", 21, 1},
              Row{21, 801, "y", 20, 1}, Row{30, 802, "z", 0, 1}})
            tessaro::testing::insert_department(db(), {.org_num = org, .id = id, .name = name, .pid = pid, .status = status});
        insert_account(db(), {.org_num = 801, .id = 80101, .department_id = 9});  // a manager of 5 whose own department is 9
        // One account for each place in the tree: 6 lies in reach of a manager of 5, 8 lies below
        // the disabled 7, and 80104 belongs to no department.
        insert_account(db(), {.org_num = 801, .id = 80102, .department_id = 6});
        insert_account(db(), {.org_num = 801, .id = 80103, .department_id = 8});
        insert_account(db(), {.org_num = 801, .id = 80104, .department_id = std::nullopt});  // no department
        insert_account(db(), {.org_num = 802, .id = 80201, .department_id = 30});
        // The deleted account sits in department 6, within reach of a manager of 5, so only its
        // deletion can be the reason for a 404.
        insert_account(db(), {.org_num = 801, .id = 80105, .username = "gone", .is_delete = 1, .department_id = 6});
    }

    // A failed lookup is recorded as a test failure and an empty scope is returned, so the
    // caller's comparisons go on without dereferencing an error.
    static DepartmentScope scope_of(const auth::ResolvedIdentity& who) {
        auto s = resolve_department_scope(pool(), who);
        EXPECT_TRUE(s.has_value());
        return s ? *s : DepartmentScope{};
    }
    // No value means that the target was allowed; otherwise the refusal is returned with its
    // status and message.
    static std::optional<ApiError> refusal(const auth::ResolvedIdentity& who, std::int32_t target) {
        auto r = authorize_target_employee(pool(), who, target);
        if (r) return std::nullopt;
        return std::get<ApiError>(r.error().value);
    }
};

TEST_F(DepartmentScopeTest, TheRoleLevelDecidesTheScope) {
    // This account has no department, so the level alone gives the whole organisation.
    EXPECT_EQ(scope_of(actor(801, 80104, 2)).kind, DepartmentScope::Kind::All);

    DepartmentScope managed = scope_of(actor(801, 80101, 1, {5}));
    EXPECT_EQ(managed.kind, DepartmentScope::Kind::Departments);
    // The walk down from 5 stops at the disabled 7. Department 8 is active, but it is reached only
    // through 7 and so stays out.
    EXPECT_EQ(sorted(managed.departments), (Ids{5, 6}));

    // A disabled managed department still counts, with its active children.
    EXPECT_EQ(sorted(scope_of(actor(801, 80101, 1, {10})).departments), (Ids{10, 11}));
    // Without managed departments the own one seeds the scope; without one either, only oneself.
    EXPECT_EQ(sorted(scope_of(actor(801, 80101, 1)).departments), (Ids{9}));
    // 80104 has neither managed departments nor one of its own, so nothing seeds the scope and it
    // shrinks to the user, whose id it carries.
    DepartmentScope alone = scope_of(actor(801, 80104, 1));
    EXPECT_EQ(alone.kind, DepartmentScope::Kind::SelfOnly);
    EXPECT_EQ(alone.user_id, 80104);
    // Department 30 belongs to organisation 802, so it is dropped for an actor of 801 and, with no
    // own department, the scope is again only oneself.
    EXPECT_EQ(scope_of(actor(801, 80104, 1, {30})).kind, DepartmentScope::Kind::SelfOnly);
    // At level 0 neither the managed department 5 nor the account's own department 9 widens the
    // scope.
    EXPECT_EQ(scope_of(actor(801, 80101, 0, {5})).kind, DepartmentScope::Kind::SelfOnly);
    // Parent links in a circle end.
    EXPECT_EQ(sorted(scope_of(actor(801, 80101, 1, {20})).departments), (Ids{20, 21}));
}

TEST_F(DepartmentScopeTest, ARequestedDepartmentNarrowsTheScope) {
    auto filter = [](const DepartmentScope& scope, Ids requested) {
        auto f = expand_department_filter(pool(), scope, requested, 801);
        EXPECT_TRUE(f.has_value());
        return f ? *f : ScopeFilter{};
    };
    // Ids of zero or less are ignored, so this counts as no request. For the whole organisation
    // both fields then stay unset, which means no restriction.
    ScopeFilter none = filter(DepartmentScope::all(), {0, -3});
    EXPECT_FALSE(none.only_user_id);
    EXPECT_FALSE(none.allowed_department_ids);
    // A requested department brings its active descendants with it, so asking for 5 also selects
    // 6.
    EXPECT_EQ(sorted(*filter(DepartmentScope::all(), {5}).allowed_department_ids), (Ids{5, 6}));
    EXPECT_EQ(*filter(DepartmentScope::of_departments({5, 6}), {}).allowed_department_ids, (Ids{5, 6}));
    EXPECT_EQ(*filter(DepartmentScope::of_departments({5, 6}), {6}).allowed_department_ids, (Ids{6}));
    // The request is intersected with the scope and nothing is left. The result is a list that is
    // present but empty, which must not be confused with an unset one: empty lets no department
    // through, unset lets all through.
    EXPECT_EQ(*filter(DepartmentScope::of_departments({1, 2}), {9}).allowed_department_ids, Ids{});
    // A scope of only oneself is not affected by the request: the user id remains the filter and
    // no department list is set.
    ScopeFilter self = filter(DepartmentScope::self_only(80104), {5});
    EXPECT_EQ(self.only_user_id, 80104);
    EXPECT_FALSE(self.allowed_department_ids);
}

TEST_F(DepartmentScopeTest, TheTargetCheckRefusesInItsOrder) {
    struct Case {
        const char* story;
        auth::ResolvedIdentity who;
        std::int32_t target;
        // No value marks a target that must be allowed; the message of such a row is not compared.
        std::optional<std::uint16_t> status;
        std::string_view message;
    };
    // The checks run in the order 400 for an invalid id, 404 for a foreign or deleted employee,
    // then 403 for the scope. The deleted row shows it: 80104 at level 0 may act for nobody else,
    // yet gets 404. A manager may always act for themselves: 80101 is in department 9, outside the
    // managed 5 and 6.
    const Case cases[] = {
        {"no target", actor(801, 80101, 2), 0, 400, "无效的目标员工 ID"},
        {"another organisation's employee", actor(801, 80101, 2), 80201, 404, "目标员工不属于当前组织或已删除"},
        {"a deleted employee, before any scope", actor(801, 80104, 0), 80105, 404, "目标员工不属于当前组织或已删除"},
        {"an administrator", actor(801, 80104, 2), 80103, std::nullopt, ""},
        {"an employee for themselves", actor(801, 80104, 0), 80104, std::nullopt, ""},
        {"an employee for another", actor(801, 80104, 0), 80102, 403, "无权操作其他员工的考勤数据"},
        {"a manager for the department's member", actor(801, 80101, 1, {5}), 80102, std::nullopt, ""},
        {"a manager for themselves outside it", actor(801, 80101, 1, {5}), 80101, std::nullopt, ""},
        {"a manager below a disabled department", actor(801, 80101, 1, {5}), 80103, 403,
         "目标员工不在您所辖部门范围内"},
        {"a manager for someone without department", actor(801, 80101, 1, {5}), 80104, 403,
         "目标员工不在您所辖部门范围内"},
    };
    for (const Case& c : cases) {
        auto r = refusal(c.who, c.target);
        // Compares first whether there was a refusal at all. Status and message are read only when
        // both sides have one, so an unexpected result fails here without dereferencing an empty
        // optional.
        EXPECT_EQ(r.has_value(), c.status.has_value()) << c.story;
        if (r && c.status) {
            EXPECT_EQ(r->status, *c.status) << c.story;
            EXPECT_EQ(r->message, c.message) << c.story;
        }
    }
}

}  // namespace
}  // namespace tessaro::ta
