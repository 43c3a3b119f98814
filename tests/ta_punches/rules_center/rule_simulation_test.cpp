// The rule simulation through the real server: the day's inputs by case (made-up or stored punches,
// the caller's own rule or a named employee's), night shifts and the next-day mark, overrides against
// absent and null fields, the evaluation moment, the refusals in their order, and that nothing is
// written. The default work date is tested in-process at a fixed moment.
#include <gtest/gtest.h>

#include "core/routes.hpp"
#include "support/console.hpp"
#include "support/inprocess_server.hpp"
#include "ta_punches/attendance_server.hpp"
#include "ta_punches/routes.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::at;
using testing::n;

constexpr int kOrg = 4100;
// The first three belong to kOrg. kForeign is a real employee of another organisation, so being
// refused for it is about membership and not about an unknown id.
constexpr int kAdmin = 410001, kNight = 410002, kDay = 410003, kForeign = 410101;
constexpr const char* kDate = "2024-06-03";  // a Monday

// Builds one punch as the request carries it. The time is a local HH:MM, with a leading +1 when it
// belongs to the morning after the work date.
Json punch(const std::string& time, const std::string& type) { return Json{{"time", time}, {"punch_type", type}}; }

// All tests share one server, one set of rows and two signed-in callers: an administrator who may
// simulate others, and an ordinary employee who may simulate only himself. Simulations store
// nothing, so the tests can run in any order over the same data.
class RuleSimulation : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        std::int64_t day = shift(kOrg, "DAY", "标准白班", 540, 1080, ", is_default", ", true");
        std::int64_t night = shift(kOrg, "NIGHT", "夜班", 1320, 390,
                                   ", crosses_midnight, break_minutes, grace_late_minutes, grace_early_minutes",
                                   ", true, 30, 10, 5");
        // Both groups match the night employee, but this one names him and so wins over the group
        // for everybody. The others fall to the day shift through the second group.
        group(kOrg, "夜班组", night, "{" + n(kNight) + "}");
        group(kOrg, "全员", day);
        department(kOrg, 41, "一部");
        admin_ = std::make_unique<Console>(server_client(), login({.org_num = kOrg, .id = kAdmin}, 2));
        employee({.org_num = kOrg, .id = kNight, .real_name = "夜班员工", .department_id = 41});
        // Given a username and no real name; the refusals test expects that username back as the
        // user_name of the sample.
        self_ = std::make_unique<Console>(server_client(),
                                          login({.org_num = kOrg, .id = kDay, .username = "day.user", .department_id = 41}, 0));
        employee({.org_num = 4101, .id = kForeign});
        // Stored on the day after kDate, so that simulations on kDate never meet them and only the
        // tests that ask for 4 June can see stored punches.
        stored_punch(kOrg, kDay, "2024-06-04", at("2024-06-04", "09:20"), "in");
        stored_punch(kOrg, kDay, "2024-06-04", at("2024-06-04", "18:10"), "out");
    }
    static void TearDownTestSuite() {
        // The consoles hold clients made from the shared server, so they are released before the
        // base class takes its suite down.
        admin_.reset();
        self_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    static tessaro::testing::HttpClient server_client() {
        // The first console is built during the suite's set-up, possibly before any server runs,
        // so the server is started on first use.
        if (!server_) start_server();
        return server_->client();
    }
    // For requests that must succeed. On another status the failure is recorded together with the
    // request body, and an empty object is returned so that the caller's checks fail on missing
    // values instead of on text that is not JSON.
    static Json simulate(const Console& c, const Json& body) {
        auto r = c.send("POST", "/api/ta/rules/simulate", body);
        EXPECT_EQ(r.status, 200) << body.dump() << " " << r.body;
        return r.status == 200 ? r.json() : Json::object();
    }
    static void expect_refused(const Console& c, const Json& body, int status, const std::string& message) {
        auto r = c.send("POST", "/api/ta/rules/simulate", body);
        EXPECT_EQ(r.status, status) << body.dump() << " " << r.body;
        // An empty message means that only the status is checked. The 422 cases use it, as does
        // one request that is accepted with 200.
        if (!message.empty()) {
            EXPECT_EQ(r.body, tessaro::testing::error_body(message)) << body.dump();
        }
    }
    // Joins the row counts of four tables into one text, such as 0/2/0/0. Equal text before and
    // after means that no rows were added to or removed from daily records, punches, audit or rule
    // revisions on balance.
    static std::string writes() {
        return scalar("SELECT (SELECT count(*) FROM attendance_native.daily_records) || '/' || "
                      "(SELECT count(*) FROM attendance_native.punches) || '/' || (SELECT count(*) FROM ruvodev_native.audit) "
                      "|| '/' || (SELECT count(*) FROM attendance_native.rule_revisions)");
    }
    // Pointers, because a console needs a login and a server, which exist only once the suite's
    // set-up runs.
    static inline std::unique_ptr<Console> admin_, self_;
};

// Each answer holds current, judged by the stored rule, draft, judged with the overrides, and
// diff, the fields in which they differ. The stored shift ends at 390, or 06:30, so leaving at
// 06:32 is normal; with the draft end of 420, or 07:00, the same punch is 28 minutes early and
// beyond the 5 minutes of grace.
TEST_F(RuleSimulation, ANightShiftDayIsJudgedAcrossMidnight) {
    Json body{{"user_id", kNight},
              {"work_date", kDate},
              {"punches", {punch("21:58", "in"), punch("+1 06:32", "out")}},
              {"shift_override", {{"end_minute", 420}}}};
    Json a = simulate(*admin_, body);
    EXPECT_EQ(a["zero_write"], true);
    EXPECT_EQ(a["work_date"], kDate);
    EXPECT_EQ(a["sample_user"], (Json{{"user_id", kNight}, {"user_name", "夜班员工"}}));
    EXPECT_EQ(a["current"]["status"], "normal");
    EXPECT_EQ(a["current"]["first_in"], "21:58:00");
    EXPECT_EQ(a["current"]["last_out"], "06:32:00") << "times of day only, the next morning included";
    EXPECT_EQ(a["current"]["early_leave_minutes"], 0);
    EXPECT_EQ(a["current"]["raw_event_count"], 2);
    EXPECT_EQ(a["draft"]["status"], "early_leave") << "the draft shift ends at 07:00";
    EXPECT_EQ(a["draft"]["early_leave_minutes"], 28);
    // Fatal, because the next line indexes the first entry. Two entries are the least possible
    // here: the status and the early leave minutes.
    ASSERT_GE(a["diff"].size(), 2u);
    EXPECT_EQ(a["diff"][0], (Json{{"field", "考勤状态"}, {"before", "normal"}, {"after", "early_leave"}}));
    // Fixes the number of fields in a result, so adding or dropping one in the answer has to be a
    // deliberate change here too.
    EXPECT_EQ(a["current"].size(), 26u);
    EXPECT_TRUE(a["current"]["events"].is_array());
    EXPECT_TRUE(a["current"]["away_segments"].is_array());

    // "+10:30" is the next-day mark followed by 0:30.
    Json b = simulate(*admin_, Json{{"user_id", kNight},
                                   {"work_date", kDate},
                                   {"punches", {punch("22:00", "in"), punch("+10:30", "out")}}});
    EXPECT_EQ(b["current"]["last_out"], "00:30:00");
    EXPECT_EQ(b["current"]["status"], "early_leave");
    // Leaving at 00:30 a shift that ends at 06:30 is six hours early, 360 minutes. Had the mark
    // been read as part of the hour, the punch would stand at 10:30 and not be early at all.
    EXPECT_EQ(b["current"]["early_leave_minutes"], 360);
}

// An override field that is missing or null means keep the stored value. The base day has an
// arrival at 09:20 for a 09:00 start, so it is 20 minutes late and any change of grace or start
// shows in the draft.
TEST_F(RuleSimulation, AbsentAndNullOverridesLeaveTheStoredRule) {
    Json base{{"user_id", kDay}, {"work_date", kDate}, {"punches", {punch("09:20", "in"), punch("18:10", "out")}}};
    Json plain = simulate(*admin_, base);
    EXPECT_EQ(plain["current"]["status"], "late");
    EXPECT_EQ(plain["current"]["late_minutes"], 20);
    EXPECT_EQ(plain["draft"], plain["current"]);
    EXPECT_EQ(plain["diff"], Json::array());

    // changes says whether the overrides are expected to make the draft differ from the stored
    // rule's result.
    struct Case {
        Json overrides;
        bool changes;
    };
    // The first four cases carry no actual value, at the level of the whole override or of its
    // fields, and must change nothing. The last two carry one; a start of -5 is taken as a value
    // and not refused.
    const Case cases[] = {
        {{{"shift_override", nullptr}, {"policy_override", nullptr}}, false},
        {{{"shift_override", Json::object()}}, false},
        {{{"shift_override", {{"grace_late_minutes", nullptr}, {"start_minute", nullptr}, {"name", nullptr}}}}, false},
        {{{"policy_override", {{"enabled", nullptr}, {"work_hours_mode", nullptr}}}}, false},
        {{{"shift_override", {{"grace_late_minutes", 30}}}}, true},
        {{{"shift_override", {{"start_minute", -5}}}}, true},
    };
    for (const auto& c : cases) {
        Json a = simulate(*admin_, merged(base, c.overrides));
        // Overrides must reach the draft alone, so current stays equal to the plain run in every
        // case.
        EXPECT_EQ(a["current"], plain["current"]) << c.overrides.dump();
        EXPECT_EQ(a["draft"] != a["current"], c.changes) << c.overrides.dump();
        EXPECT_EQ(!a["diff"].empty(), c.changes) << c.overrides.dump();
    }
    Json relaxed = simulate(*admin_, merged(base, {{"shift_override", {{"grace_late_minutes", 30}}}}));
    // With 30 minutes of grace the 20 minutes late are forgiven, and the count drops to 0 as well.
    // The status comes first in the diff, and minutes are given as numbers.
    EXPECT_EQ(relaxed["diff"][0], (Json{{"field", "考勤状态"}, {"before", "late"}, {"after", "normal"}}));
    EXPECT_EQ(relaxed["diff"][1], (Json{{"field", "迟到(分)"}, {"before", 20}, {"after", 0}}));
}

TEST_F(RuleSimulation, StoredPunchesServeWhenTheRequestHasNone) {
    Json stored = simulate(*admin_, Json{{"user_id", kDay},
                                         {"work_date", " 2024-06-04 "},
                                         {"excuses", {{{"kind", "leave"}, {"start_time", "09:00"}, {"end_time", "18:00"}}}}});
    EXPECT_EQ(stored["work_date"], "2024-06-04");
    EXPECT_EQ(stored["current"]["raw_event_count"], 2);
    EXPECT_EQ(stored["current"]["first_in"], "09:20:00");
    EXPECT_EQ(stored["current"]["status"], "late") << "the request's absences are not used with stored punches";

    Json made = simulate(*admin_, Json{{"user_id", kDay}, {"work_date", "2024-06-04"}, {"punches", {punch("08:50", "in")}}});
    EXPECT_EQ(made["current"]["raw_event_count"], 1) << "the request's punches replace the stored ones";

    // The date is accepted without leading zeros and returned as written, but no stored row
    // carries that text.
    Json unformatted = simulate(*admin_, Json{{"user_id", kDay}, {"work_date", "2024-6-4"}});
    EXPECT_EQ(unformatted["work_date"], "2024-6-4");
    EXPECT_EQ(unformatted["current"]["raw_event_count"], 0) << "the stored punches are looked up by the text as given";

    // Without a named employee the caller's own rule and no stored punch.
    Json own = simulate(*self_, Json{{"work_date", "2024-06-04"}});
    EXPECT_EQ(own["sample_user"], nullptr);
    EXPECT_EQ(own["current"]["raw_event_count"], 0);
    Json own_named = simulate(*self_, Json{{"user_id", nullptr}, {"work_date", "2024-06-04"}});
    EXPECT_EQ(own_named["sample_user"], nullptr);
}

// The day shift ends at 1080, or 18:00, so without a given time the day is judged at 19:00.
TEST_F(RuleSimulation, TheMomentIsAnHourAfterTheDraftShiftUnlessGiven) {
    Json base{{"user_id", kDay}, {"work_date", kDate}, {"punches", {punch("08:55", "in")}}};
    Json finished = simulate(*admin_, base);
    Json midday = simulate(*admin_, merged(base, {{"now_time", "12:00"}}));
    Json blank = simulate(*admin_, merged(base, {{"now_time", "  "}}));
    EXPECT_EQ(blank["current"], finished["current"]) << "blanks count as no time";
    EXPECT_NE(finished["current"]["status"], midday["current"]["status"]);
    // An arrival alone: at 19:00 the day is over without a sign-out; at noon the shift still runs.
    EXPECT_EQ(finished["current"]["status"], "missing_punch");
    EXPECT_EQ(midday["current"]["status"], "normal");
    EXPECT_EQ(midday["current"]["is_mid_shift"], true);
    EXPECT_EQ(finished["current"]["is_mid_shift"], false);
    // A moment before the only punch, at 08:55, is accepted too and leaves the work date alone.
    EXPECT_EQ(simulate(*admin_, merged(base, {{"now_time", "08:30"}}))["work_date"], kDate);
    // Ending the draft shift at 23:00 moves the moment for both evaluations to midnight: the
    // stored shift's day, judged then, is finished too.
    Json late_end = simulate(*admin_, merged(base, {{"shift_override", {{"end_minute", 1380}}}}));
    EXPECT_EQ(late_end["current"], finished["current"]);
}

// Requests with two mistakes show which check comes first: the date, then the employee, then the
// time. The counts are taken before the first request and again at the end, so they cover refused
// and accepted requests alike.
TEST_F(RuleSimulation, RefusalsComeInTheirOrderAndNothingIsWritten) {
    const std::string before = writes();
    // The user id is invalid as well, but the date is reported.
    expect_refused(*admin_, Json{{"work_date", "2024-13-01"}, {"user_id", 0}}, 400, "模拟日期格式无效");
    expect_refused(*admin_, Json{{"user_id", 0}, {"now_time", "25:00"}}, 400, "无效的目标员工 ID");
    expect_refused(*admin_, Json{{"user_id", kForeign}}, 404, "目标员工不属于当前组织或已删除");
    // The same bad time as above, now with a valid employee, so its own message is finally
    // reached.
    expect_refused(*admin_, Json{{"user_id", kDay}, {"work_date", kDate}, {"now_time", "25:00"}}, 400,
                   "模拟当前时刻格式无效，请使用 HH:MM:SS");
    expect_refused(*self_, Json{{"user_id", kNight}, {"work_date", kDate}}, 403, "无权操作其他员工的考勤数据");
    EXPECT_EQ(simulate(*self_, Json{{"user_id", kDay}, {"work_date", kDate}})["sample_user"]["user_name"], "day.user");
    // Bodies of the wrong shape. Null is refused for lists, the overtime minutes and a device
    // name, though it is accepted for overrides; a punch needs a time; a user id of 2^32 does not
    // fit 32 bits; and minutes must be whole numbers, not text or fractions.
    for (const Json& body : {Json{{"punches", nullptr}}, Json{{"excuses", nullptr}}, Json{{"approved_overtime_minutes", nullptr}},
                             Json{{"punches", {{{"punch_type", "in"}}}}}, Json{{"punches", {{{"time", "08:00"}, {"punch_type", "in"}, {"device_name", nullptr}}}}},
                             Json{{"user_id", 1LL << 32}}, Json{{"shift_override", {{"start_minute", "540"}}}},
                             Json{{"approved_overtime_minutes", 1.5}}})
        expect_refused(*admin_, body, 422, "");
    // Punch times that cannot be read, such as minute 60, do not cause a refusal: the simulation
    // still answers with 200.
    expect_refused(*admin_, Json{{"punches", {punch("08:60", "in"), punch("bad", "out")}}, {"work_date", kDate}}, 200, "");
    // The auditor is turned away although a simulation stores nothing, so the refusal rests on the
    // role and the request, not on whether anything would be written.
    std::string auditor = login({.org_num = kOrg, .id = 410099}, 2, "", "", true);
    expect_refused(Console(server_->client(), auditor), Json::object(), 403,
                   "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作");
    EXPECT_EQ(writes(), before);
}

// The route served in-process at a moment of the test's choosing.
TEST(RuleSimulationAtAFixedMoment, TheDefaultWorkDateIsTheClocksLocalDate) {
    auto& db = tessaro::testing::shared_database();
    // An organisation of its own, so this test needs none of the rows that the suite above sets
    // up.
    constexpr int org = 4102;
    std::int32_t role = tessaro::testing::insert_role(db, {.org_num = org, .title = "模拟", .scope = 2});
    testing::insert_employees(db, {{.org_num = org, .id = 410201, .role_id = role}});
    // The last minute of a month, so that one minute later the day and the month both change.
    FixedClock clock(at("2025-03-31", "23:59"));
    Routes routes(tessaro::testing::shared_pool());
    // The route keeps using this clock object instead of copying its time, which lets the test
    // move it later. The clock is therefore declared before the server and outlives it.
    register_routes(routes, clock);
    tessaro::testing::InProcessServer server(http::Application(routes.take(), {}));
    Console c(server.client(), tessaro::testing::insert_session(db, 410201));

    // A work date of blanks counts as not given.
    auto r = c.send("POST", "/api/ta/rules/simulate", Json{{"work_date", " "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["work_date"], "2025-03-31");
    // Minute 0 of 1 April. The same server must now answer with the new date, so the default is
    // worked out for each request and not once at registration.
    clock.set(*date_minute_to_timestamp("2025-04-01", 0));
    EXPECT_EQ(c.send("POST", "/api/ta/rules/simulate", Json::object()).json()["work_date"], "2025-04-01");
}

}  // namespace
}  // namespace tessaro::ta
