// Changes of one organisation that run at the same moment: the last usable administrator, two edits
// of one role, and an authority withdrawn while a role write waits for the organisation's lock.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/db/locks.hpp"
#include "role_api.hpp"
#include "roles/administrators.hpp"

namespace tessaro::testing {
namespace {

using namespace std::chrono_literals;

class RoleConcurrency : public RoleApi {
protected:
    // Waits until a session waits for this lock: in this program's database (suites of other programs
    // take advisory locks in theirs) and of this class and key (another lock of the program's own
    // server is no evidence). Up to 10 s: a loaded machine may take long to get the request there.
    static bool someone_waits_for(const db::LockScope& lock) {
        const std::string waiting =
            "SELECT count(*) FROM pg_locks WHERE locktype='advisory' AND NOT granted AND objsubid=2 "
            "AND database=(SELECT oid FROM pg_database WHERE datname=current_database()) AND classid=" +
            std::to_string(lock.lock_class()) + " AND objid=" + std::to_string(lock.second_key());
        for (int i = 0; i < 1000; ++i) {
            if (q(waiting) != "0") return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// The last-administrator test of an account switch-off: usable administrators outside the target,
// counted by primary role only.
constexpr std::string_view kOtherUsableAdministrators = R"sql(
SELECT count(DISTINCT a.id) FROM vorn_common.think_admin a
JOIN vorn_common.think_auth_group g ON g.id=a.groupid AND g.org_num=a.org_num
LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id=g.id AND rp.org_num=g.org_num
WHERE a.org_num=$1 AND a.id<>$2 AND a.is_delete=0 AND a.status=1 AND a.disable=1
  AND g.status=1 AND coalesce(g.view_permissions,0)=2 AND coalesce(rp.readonly,false)=false
)sql";

TEST_F(RoleConcurrency, TwoAdministratorsSwitchingEachOtherOffLeaveOneUsableAdministrator) {
    Org org = make_org();
    int other = insert_account(db(), {.org_num = org.num, .username = "second", .role_id = org.admin_role});
    // Each switch-off counts first and writes a moment later: without the lock both counts would see
    // the other administrator still usable.
    std::barrier start(2);
    auto switch_off = [&](int target) -> bool {
        auto tx = pool().begin();
        if (!tx) return false;
        start.arrive_and_wait();
        if (!roles::lock_org_administrators(*tx, org.num)) return false;
        auto others = tx->query_one<std::int64_t>(kOtherUsableAdministrators, org.num, target);
        if (!others || *others == 0) return false;
        std::this_thread::sleep_for(300ms);
        if (!tx->exec("UPDATE vorn_common.think_admin SET disable=0 WHERE id=$1", target)) return false;
        return tx->commit().has_value();
    };
    auto first = std::async(std::launch::async, switch_off, other);
    auto second = std::async(std::launch::async, switch_off, org.admin_id);
    int done = int(first.get()) + int(second.get());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(q("SELECT count(*) FROM vorn_common.think_admin WHERE org_num=" + std::to_string(org.num) +
                " AND disable=1"), "1");
}

TEST_F(RoleConcurrency, ARoleDisableWaitsWhileAnAccountChangeHoldsTheAdministratorLock) {
    // An account change of the organisation holds the administrator lock until it commits; a role
    // disable of the same organisation counts administrators only after that. Another organisation's
    // lock is a different one.
    Org org = make_org();
    Org elsewhere = make_org();
    auto holder = pool().begin();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(roles::lock_org_administrators(*holder, org.num));
    auto other_org = pool().begin();
    ASSERT_TRUE(other_org);
    EXPECT_TRUE(roles::lock_org_administrators(*other_org, elsewhere.num));
    // The same lock again in the same transaction returns at once.
    EXPECT_TRUE(roles::lock_org_administrators(*holder, org.num));

    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    auto disable = std::async(std::launch::async, [&] {
        return call(org.admin_token, "POST", "/api/roles/" + std::to_string(role) + "/state",
                    Json{{"action", "disable"}, {"version", version_of(role)}});
    });
    ASSERT_TRUE(someone_waits_for(db::LockScope::roles(org.num)));
    EXPECT_EQ(disable.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(holder->commit());
    EXPECT_EQ(disable.get().status, 200);
    ASSERT_TRUE(other_org->commit());
}

TEST_F(RoleConcurrency, TwoDisablesOfOneRoleAtOneVersionChangeItOnce) {
    Org org = make_org();
    Org second = org;
    int another_admin = insert_account(db(), {.org_num = org.num, .username = "second", .role_id = org.admin_role});
    second.admin_token = insert_session(db(), another_admin);
    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    Json body{{"action", "disable"}, {"version", version_of(role)}};
    std::string path = "/api/roles/" + std::to_string(role) + "/state";
    std::barrier start(2);
    auto send = [&](const Org& who) {
        start.arrive_and_wait();
        return call(who.admin_token, "POST", path, body);
    };
    auto a = std::async(std::launch::async, send, org);
    auto b = std::async(std::launch::async, send, second);
    auto ra = a.get(), rb = b.get();
    std::multiset<int> statuses{ra.status, rb.status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 409})) << ra.body << " " << rb.body;
    EXPECT_EQ((ra.status == 409 ? ra : rb).body, error_body("角色已更新，请重新打开核对"));
    EXPECT_EQ(q("SELECT status FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role)), "0");
}

TEST_F(RoleConcurrency, AnAuthorityWithdrawnWhileAWriteWaitsIsReadAgainUnderTheLock) {
    Org org = make_org();
    int role = insert_role(db(), {.org_num = org.num, .title = "专员", .rules = "30", .scope = 0});
    auto holder = pool().begin();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(db::acquire_advisory_lock(*holder, db::LockScope::roles(org.num)));
    auto save = std::async(std::launch::async, [&] {
        return call(org.admin_token, "PUT", "/api/roles/" + std::to_string(role),
                    Json{{"title", "专员"}, {"sort", 0}, {"rules", {30, 2}}, {"version", version_of(role)}});
    });
    // The session still says administrator when the write starts; the change commits while it waits.
    ASSERT_TRUE(someone_waits_for(db::LockScope::roles(org.num)));
    ASSERT_TRUE(holder->exec("UPDATE vorn_common.think_auth_group SET view_permissions=1 WHERE id=$1", org.admin_role));
    ASSERT_TRUE(holder->commit());
    auto r = save.get();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, error_body("当前账号没有此权限"));
    EXPECT_EQ(q("SELECT rules FROM vorn_common.think_auth_group WHERE id=" + std::to_string(role)), "30");
}

}  // namespace
}  // namespace tessaro::testing
