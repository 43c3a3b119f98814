// The quick and make-up punches through the real server: what each hands to the punch intake, the
// 15-second repeat block (also for quick punches sent at the same moment), who may add a make-up
// punch, the typed time's refusals, and the intake's own refusals passed on without an audit row.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::n;

// Audit rows are counted by this organisation, so the login calls and seeded departments of this
// suite use it too. Only the one employee of organisation 991 lies outside it.
constexpr int kOrg = 990;

// The tests share one database and one server. Each quick-punch test logs in its own user id
// (99010, 99011, 99012, 99014, 99020 and up), because a punch left by one test would otherwise set
// off the repeat block in another. A new test needs an unused id.
class WebPunchRoutes : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 990, "前台");
        department(kOrg, 991, "后勤");
        // The number after the account is the role level: 2 for the administrator, 1 for the
        // manager of department 990, 0 for the others. The real name matters here, since a make-up
        // punch stores it in its device name.
        admin_ = login({.org_num = kOrg, .id = 99001, .real_name = "周管理"}, 2);
        manager_ = login({.org_num = kOrg, .id = 99002, .department_id = 990}, 1, "", "990");
        departments_rule_ = login({.org_num = kOrg, .id = 99003}, 0, "34");
        plain_ = login({.org_num = kOrg, .id = 99004}, 0);
        // These accounts are only targets and get no token: 99005 is inside the manager's
        // department, 99006 is in the organisation but outside that department, and 99101 is in
        // another organisation.
        employee({.org_num = kOrg, .id = 99005, .department_id = 990});
        employee({.org_num = kOrg, .id = 99006, .department_id = 991});
        employee({.org_num = 991, .id = 99101});
        start_server();
    }

    // Without a body it posts an empty JSON object, so every field takes its default.
    static tessaro::testing::HttpResult quick(const std::string& token, const Json& body = Json::object()) {
        return post(token, "/api/ta/punches/quick", body);
    }
    static tessaro::testing::HttpResult makeup(const std::string& token, const Json& body) {
        return post(token, "/api/ta/punches/makeup", body);
    }
    // Reads one SQL expression of the stored row as text. Callers join several columns with
    // concat_ws to compare them in a single string.
    static std::string punch(std::int64_t id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.punches WHERE id = " + n(id));
    }
    static std::string audits(const std::string& action, std::int64_t id) {
        return scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) + " AND action = '" +
                      action + "' AND resource_id = " + n(id));
    }
    // Counts only rows with source_type 'web', so make-up punches, stored as 'manual_makeup', are
    // not included.
    static std::string web_punches_of(int user) {
        return scalar("SELECT count(*) FROM attendance_native.punches WHERE user_id = " + n(user) +
                      " AND source_type = 'web'");
    }

    // Static because SetUpTestSuite runs once, before any fixture object exists. The rows of the
    // permission table below point at these strings.
    static inline std::string admin_, manager_, departments_rule_, plain_;
};

TEST_F(WebPunchRoutes, AQuickPunchIsTheCallersPunchNow) {
    const std::string token = login({.org_num = kOrg, .id = 99010}, 0);
    auto r = quick(token);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::int64_t id = r.json()["punch_id"];
    EXPECT_EQ(r.json()["ok"], true);
    // concat_ws leaves out NULL arguments together with their separator, so a NULL column would
    // shorten the text and fail the comparison. The empty note shows as "//", and the slash inside
    // the location text belongs to the text itself. The two final "t" are the empty snapshot and a
    // punch time less than 60 seconds from the database's now().
    EXPECT_EQ(punch(id, "concat_ws('/', user_id, punch_type, source_type, device_name, verify_mode, location_text, "
                        "note, user_signback_status, snapshot_url = '', abs(extract(epoch FROM now() - punched_at)) < 60)"),
              "99010/in/web/Web 考勤工作台/web/企业内网 / Web 工作台//pending/t/t");
    EXPECT_EQ(audits("ta.punch.quick", id), "1");
}

TEST_F(WebPunchRoutes, TheQuickPunchBodyIsTrimmedAndPassedOn) {
    const std::string token = login({.org_num = kOrg, .id = 99011}, 0);
    // The location holds only an ideographic space (U+3000) and a plain one. Trimming leaves
    // nothing, so the default location is stored, as if the key were absent.
    auto r = quick(token, Json{{"location_text", "\u3000 "}, {"note", " 出差回来 "}, {"confirm_signback", true},
                               {"punch_type", "out"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(punch(r.json()["punch_id"], "concat_ws('/', punch_type, location_text, note, user_signback_status)"),
              "out/企业内网 / Web 工作台/出差回来/confirmed");
    // This follows a stored punch by the same user at once, yet expects 422 and not 429: a body of
    // the wrong type is refused before the repeat block is looked at.
    EXPECT_EQ(quick(token, Json{{"punch_type", 3}}).status, 422);
}

TEST_F(WebPunchRoutes, AQuickPunchWithinFifteenSecondsOfTheLastIsRefused) {
    const std::string token = login({.org_num = kOrg, .id = 99012}, 0);
    auto first = quick(token);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::int64_t id = first.json()["punch_id"];

    // Moving the stored punch back in time replaces waiting. Ten seconds leaves about five for the
    // request to arrive while the block still holds; the 16 seconds further down lie just past it.
    exec("UPDATE attendance_native.punches SET punched_at = now() - interval '10 seconds' WHERE id = " + n(id));
    auto again = quick(token);
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(again.json()["error"], "15 秒内已完成打卡，请勿重复提交");

    exec("UPDATE attendance_native.punches SET punched_at = now() - interval '16 seconds' WHERE id = " + n(id));
    auto later = quick(token);
    EXPECT_EQ(later.status, 200) << later.body;

    // A make-up punch at this moment is no web punch: it blocks nothing.
    exec("UPDATE attendance_native.punches SET punched_at = now() - interval '1 minute' WHERE user_id = 99012");
    // The update above has moved all of this user's punches a minute back, so the make-up punch is
    // the only recent one. Its time is typed in hours and minutes, which puts it at the start of
    // the current minute.
    const auto now = local_date_text(unix_now());
    auto added = makeup(admin_, Json{{"user_id", 99012}, {"work_date", now}, {"time_hm", format_hhmm(unix_now())}});
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(quick(token).status, 200);
}

// Checks that looking for a recent punch and storing the new one act as a single step. If two
// requests could both look before either stored, more than one would return 200.
TEST_F(WebPunchRoutes, OfQuickPunchesSentTogetherOneIsStored) {
    constexpr int kCallers = 8;
    for (int round = 0; round < 3; ++round) {
        // A new user for each round, because the punch stored in the round before would refuse all
        // eight callers.
        const int user = 99020 + round;
        const std::string token = login({.org_num = kOrg, .id = user}, 0);
        // Sized before the threads start. Each thread writes only its own element and the vector
        // is read after the joins, so no lock is needed.
        std::vector<int> statuses(kCallers);
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        // The index is captured by value because the loop goes on changing it while the threads
        // run; the other captures outlive the joins below.
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                // Each thread counts itself in and then spins until all eight have arrived, so
                // that the requests leave as close together as possible.
                ++ready;
                while (ready.load() < kCallers) std::this_thread::yield();
                statuses[i] = quick(token).status;
            });
        for (auto& t : callers) t.join();
        int stored = 0, refused = 0;
        // The two outcomes are counted separately. Any other status, such as a server error, falls
        // into neither count and makes the second expectation fail.
        for (int s : statuses) {
            if (s == 200) ++stored;
            if (s == 429) ++refused;
        }
        EXPECT_EQ(stored, 1) << "round " << round;
        EXPECT_EQ(refused, kCallers - 1) << "round " << round;
        // Looks at the table as well as the answers, so a row stored by a request that was
        // answered with a refusal would show.
        EXPECT_EQ(web_punches_of(user), "1") << "round " << round;
    }
}

TEST_F(WebPunchRoutes, TheIntakesRefusalIsPassedOnWithoutAnAuditRow) {
    const std::string token = login({.org_num = kOrg, .id = 99014}, 0);
    // Puts 99014 in an attendance group whose allow_web_punch is false; the last two arguments
    // carry that extra column and its value.
    group(kOrg, "无网页打卡", std::nullopt, "{99014}", "{}", ", allow_web_punch", ", false");
    // Counted over the whole organisation and not for one action, so an audit row of any kind
    // would be noticed. It is taken after the login and the group setup, so rows written by those
    // cannot disturb the comparison.
    const std::string before = scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg));
    auto r = quick(token);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "所属考勤组未开启 Web 网页打卡");
    EXPECT_EQ(web_punches_of(99014), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg)), before);
}

TEST_F(WebPunchRoutes, AMakeupPunchIsStoredAtTheTypedLocalTime) {
    // Time and note carry outer spaces that must be gone from the stored row. 08:30 local is 00:30
    // UTC, hence 1709253000, and the automatic confirmation turns the signback status to
    // confirmed.
    auto r = makeup(admin_, Json{{"user_id", 99005}, {"work_date", "2024-03-01"}, {"time_hm", " 08:30 "},
                                 {"note", " 忘带工牌 "}, {"auto_confirm_signback", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::int64_t id = r.json()["punch_id"];
    EXPECT_EQ(punch(id, "concat_ws('/', extract(epoch FROM punched_at)::int8, work_date, punch_type, source_type, "
                        "device_name, verify_mode, location_text, note, user_signback_status)"),
              "1709253000/2024-03-01/in/manual_makeup/管理员补录 (周管理)/makeup/后台补签/忘带工牌/confirmed");
    EXPECT_EQ(audits("ta.punch.makeup", id), "1");
}

TEST_F(WebPunchRoutes, WhoMayAddAMakeupPunchAndItsRefusals) {
    struct Case {
        const char* what;
        // A pointer to one of the suite's tokens, so the row names its caller without copying the
        // string.
        const std::string* token;
        Json body;
        int status;
        // nullptr means that only the status is checked, as for the accepted rows and the 422 for
        // a missing key.
        const char* error;
    };
    const Json good{{"user_id", 99005}, {"work_date", "2024-03-02"}, {"time_hm", "09:00"}};
    // Copies the valid body and replaces one key, so such a row differs from an accepted request
    // in that key alone and its refusal can have no other cause.
    auto with = [&](const char* key, Json value) {
        Json b = good;
        b[key] = std::move(value);
        return b;
    };
    // Some rows also fix the order of the checks. The employee of another organisation comes with
    // an impossible date and time and still gets 404, so the target is checked before the texts.
    // "25:75" reports the hour, not the minute.
    const Case cases[] = {
        {"no permission", &plain_, good, 403, "当前账号没有此权限"},
        {"the departments rule, own punch", &departments_rule_, with("user_id", 99003), 200, nullptr},
        {"the departments rule, somebody else", &departments_rule_, good, 403, "无权操作其他员工的考勤数据"},
        {"a manager, own department", &manager_, with("time_hm", "09:02"), 200, nullptr},
        {"a manager, another department", &manager_, with("user_id", 99006), 403, "目标员工不在您所辖部门范围内"},
        {"user 0", &admin_, with("user_id", 0), 400, "无效的目标员工 ID"},
        {"another organisation, before the date", &admin_,
         Json{{"user_id", 99101}, {"work_date", "2024-02-30"}, {"time_hm", "x"}}, 404, "目标员工不属于当前组织或已删除"},
        {"a date that is none", &admin_, with("work_date", "2024-02-30"), 400, "补卡日期格式无效"},
        {"no colon", &admin_, with("time_hm", "0830"), 400, "补卡时间须为 HH:MM 格式"},
        {"hour past the clock", &admin_, with("time_hm", "25:75"), 400, "小时无效"},
        {"minute past the clock", &admin_, with("time_hm", "23:75"), 400, "分钟无效"},
        {"a missing key", &admin_, Json{{"user_id", 99005}, {"work_date", "2024-03-02"}}, 422, nullptr},
    };
    for (const Case& c : cases) {
        auto r = makeup(*c.token, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
        if (c.error) {
            EXPECT_EQ(r.json()["error"], c.error) << c.what;
        }
    }
    // Of the rows for 99005 on this date only the manager's 09:02 is accepted; the other accepted
    // row belongs to 99003. A further accepted row for this user and date must raise the count.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE user_id = 99005 AND work_date = '2024-03-02'"),
              "1");
}

}  // namespace
}  // namespace tessaro::ta
