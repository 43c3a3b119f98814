// The employee and department references of the open routes, against the test database: the order in
// which the fields are tried, the prefix forms of a free reference, and what is never found.
#include <gtest/gtest.h>

#include "open_api/reference_resolvers.hpp"
#include "support/fixtures.hpp"
#include "support/shared_db.hpp"

namespace tessaro::open_api {
namespace {

using testing::AccountRow;
using testing::insert_account;
using testing::insert_department;

// The short text answers when a positive user_id decided the lookup, and the long one, which lists
// the accepted fields, when another field or none did. The expected message therefore also tells
// which path was taken.
constexpr std::string_view kShortUser = "未在本组织找到指定 user_id 的员工";
constexpr std::string_view kLongUser =
    "未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）";

class ReferenceResolvers : public testing::DatabaseTest {
protected:
    // The columns text goes straight into the SET clause, so a caller writes the SQL itself, with
    // quotes around values and double quotes around a mixed-case column name such as
    // "flyBook_open_id".
    static std::int32_t account(std::int32_t org, const std::string& username, const std::string& columns = "") {
        std::int32_t id = insert_account(db(), AccountRow{.org_num = org, .username = username});
        if (!columns.empty()) exec("UPDATE vorn_common.think_admin SET " + columns + " WHERE id = " + std::to_string(id));
        return id;
    }
    // The id found, or the failure's message.
    static std::string user(std::int32_t org, const UserRef& ref) {
        // Success and failure both become one string, so the table of cases needs a single
        // comparison. An id is digits only and cannot be mistaken for a code with its message.
        auto found = resolve_user_ref(pool(), org, ref);
        if (!found) return found.error().code + " " + found.error().message;
        return std::to_string(*found);
    }
    static std::string department(std::int32_t org, const DepartmentRef& ref) {
        auto found = resolve_department_ref(pool(), org, ref);
        if (!found) return found.error().code + " " + found.error().message;
        return std::to_string(*found);
    }
};

TEST_F(ReferenceResolvers, EmployeesAreFoundByEachFieldInOrder) {
    // The second organisation holds an employee with the same external_id as alice. A lookup in
    // 2701 that ignored the organisation could return the wrong one.
    const std::int32_t org = 2701, other = 2702;
    // The dingding_id is stored with spaces around it on purpose: "ext:dt-001" below has none and
    // must still match.
    std::int32_t alice = account(org, "alice",
                                 "external_id = 'E-1', user_num = 'A7', card = 'C9', dingding_id = ' dt-001 ', "
                                 "enter_wechat_id = 'wx-1', \"flyBook_open_id\" = 'ou-1', disable = 0");
    std::int32_t bob = account(org, "Bob", "user_num = '42'");
    std::int32_t removed = account(org, "removed", "is_delete = 1, external_id = 'E-9'");
    std::int32_t elsewhere = account(other, "elsewhere", "external_id = 'E-1'");
    std::string a = std::to_string(alice), b = std::to_string(bob);
    struct Case {
        UserRef ref;
        std::string expected;
    };
    // A positive user_id is final: the removed employee's id fails even with alice's external_id
    // beside it, while 0 and -3 count as not given. A miss in another field passes on, so "nobody"
    // is followed by the number "a7", which matches A7 whatever its case. Bare text reaches
    // external_id ("E-1") but not the dingding_id, which needs the lower-case prefix "ext:".
    const Case cases[] = {
        {{.user_id = alice}, a},
        {{.user_id = 0, .external_id = "E-1"}, a},
        {{.user_id = -3, .username = "BOB"}, b},
        {{.user_id = removed, .external_id = "E-1"}, "USER_NOT_FOUND " + std::string(kShortUser)},
        {{.user_id = elsewhere}, "USER_NOT_FOUND " + std::string(kShortUser)},
        {{.external_id = " dt-001 "}, a},
        {{.external_id = "wx-1"}, a},
        {{.external_id = "ou-1"}, a},
        {{.external_id = "E-9"}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{.external_id = "nobody", .employee_no = "a7"}, a},
        {{.employee_no = "alice"}, a},
        {{.card_no = "c9"}, a},
        {{.external_id = "  "}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{.text = a}, a},
        {{.text = "42"}, b},
        {{.text = "ext:dt-001"}, a},
        {{.text = "dt-001"}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{.text = "EXT:E-1"}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{.text = "E-1"}, a},
        {{.text = "username:Alice"}, a},
        {{.text = "emp:alice"}, a},
        {{.text = "card:C9"}, a},
        {{.text = "card:"}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{.text = "ext:"}, "USER_NOT_FOUND " + std::string(kLongUser)},
        {{.username = "x", .text = "emp:nobody"}, "USER_NOT_FOUND " + std::string(kLongUser)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user(org, c.ref), c.expected)
            << "id " << c.ref.user_id.value_or(0) << " ext " << c.ref.external_id.value_or("-") << " text "
            << c.ref.text.value_or("-");
    }
}

// Unlike the user_id field, a number given as text is not final when no id matches.
TEST_F(ReferenceResolvers, ATextNumberIsAnIdFirstThenAnyOtherIdentifier) {
    const std::int32_t org = 2703;
    std::int32_t someone = account(org, "someone", "card = '999999'");
    // No employee has the id 999999 here, so the text finds the card.
    EXPECT_EQ(user(org, {.text = "999999"}), std::to_string(someone));
}

TEST_F(ReferenceResolvers, DepartmentsAreFoundByIdOrOutsideIdWhileActive) {
    const std::int32_t org = 2704;
    std::int32_t hr = insert_department(db(), {.org_num = org, .name = "人事"});
    exec("UPDATE vorn_common.think_department SET external_id = 'HR' WHERE id = " + std::to_string(hr));
    // Status 0 makes the department inactive, so neither its id nor its external_id may find it.
    std::int32_t closed = insert_department(db(), {.org_num = org, .name = "旧", .status = 0});
    exec("UPDATE vorn_common.think_department SET external_id = 'OLD' WHERE id = " + std::to_string(closed));
    std::string h = std::to_string(hr);
    // As with employees, the short message belongs to a positive id and the long one to the other
    // forms. The closed department's id therefore fails with the short text as a field and with
    // the long one as text.
    const std::string short_miss = "DEPARTMENT_NOT_FOUND 未找到指定部门";
    const std::string long_miss = "DEPARTMENT_NOT_FOUND 未找到指定部门（支持 id 或 external_id）";
    struct Case {
        DepartmentRef ref;
        std::string expected;
    };
    // A closed id is not rescued by the valid external_id beside it, but id 0 lets "HR" be tried.
    // Case counts here: "ext:hr" misses HR, whereas an employee number matches in either case.
    const Case cases[] = {
        {{.id = hr}, h},
        {{.id = closed, .external_id = "HR"}, short_miss},
        {{.id = 0, .external_id = "HR"}, h},
        {{.external_id = "OLD"}, long_miss},
        {{.text = "ext:HR"}, h},
        {{.text = "ext:hr"}, long_miss},
        {{.text = h}, h},
        {{.text = std::to_string(closed)}, long_miss},
        {{.text = "HR"}, h},
        {{}, long_miss},
    };
    for (const auto& c : cases) EXPECT_EQ(department(org, c.ref), c.expected) << c.ref.text.value_or("-");
}

TEST_F(ReferenceResolvers, AFailedQueryIsADatabaseFailure) {
    // With the table under another name the query itself fails, which must be reported as a 500
    // and not as a department that was not found.
    exec("ALTER TABLE vorn_common.think_department RENAME TO think_department_away");
    auto found = resolve_department_ref(pool(), 2705, {.external_id = "HR"});
    // The name is restored before the first assertion, because a failing ASSERT_FALSE leaves the
    // test at once and the table would stay renamed for whatever runs next.
    exec("ALTER TABLE vorn_common.think_department_away RENAME TO think_department");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().status, 500);
    EXPECT_EQ(found.error().code, "DB_ERROR");
    // Only the start is compared, since the rest of the message is the error's own detail.
    EXPECT_TRUE(found.error().message.starts_with("数据库错误: ")) << found.error().message;
}

}  // namespace
}  // namespace tessaro::open_api
