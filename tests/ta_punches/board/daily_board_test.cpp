// The daily board through the real server: the date, the caller's scope and the requested
// department, who is listed, the board's flags and figures, a locked month, and boards asked for side
// by side on the default pool.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;

// The organisation's shared punches lie on this date. Tests that store other days use other dates,
// which keeps the exact sets and figures checked here unchanged.
constexpr const char* kDay = "2024-03-04";
// Several SQL texts below spell this number out as 910, so the two must change together.
constexpr int kOrg = 910;

// The tests share one server and one organisation, set up once. A test that adds an employee, a
// group or a connector has to remove it again, because others compare the full list of employees
// and the board's flags.
class DailyBoardRoute : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 91, "财务部");
        // A child of 91, so a board asked for 91 also lists employees of 92.
        department(kOrg, 92, "出纳组", 91);
        department(kOrg, 93, "研发部");
        // The administrator, the manager and the plain employee differ in the role number 2, 1 or
        // 0. The manager's extra argument limits the view to department 93, while the plain
        // employee sees one row, their own.
        admin_ = login({.org_num = kOrg, .id = 91001, .department_id = 93}, 2);
        employee({.org_num = kOrg, .id = 91002, .username = "zhang.san", .real_name = "张三", .department_id = 91});
        employee({.org_num = kOrg, .id = 91003, .department_id = 92});
        employee({.org_num = kOrg, .id = 91004, .department_id = 93});
        // A disable value of 0 marks the account as inactive. This one is listed on kDay because
        // it has a punch there; on a day with nothing stored it would have no reason to appear.
        employee({.org_num = kOrg, .id = 91005, .disable = 0, .department_id = 91});
        // Deleted and without punches; the expected sets leave it out.
        employee({.org_num = kOrg, .id = 91006, .is_delete = 1, .department_id = 91});
        manager_ = login({.org_num = kOrg, .id = 91007, .department_id = 93}, 1, "", "93");
        plain_ = login({.org_num = kOrg, .id = 91008, .department_id = 91}, 0);
        stored_punch(kOrg, 91002, kDay, at(kDay, "08:55"), "in");
        stored_punch(kOrg, 91002, kDay, at(kDay, "18:05"), "out");
        // Half an hour after the 09:00 start of the built-in shift, which applies because the
        // organisation has no shifts or groups.
        stored_punch(kOrg, 91003, kDay, at(kDay, "09:30"), "in");
        stored_punch(kOrg, 91005, kDay, at(kDay, "09:00"), "in");
        // The offline entrance count is 2 because a device for both directions counts as an
        // entrance and one for leaving doesn't.
        device(kOrg, "IN1", ", direction", ", 'in'");
        device(kOrg, "BOTH", ", direction", ", 'both'");
        device(kOrg, "OUT", ", direction", ", 'out'");
        start_server();
    }

    // Any status but 200 is recorded as a failure together with the server's error output, and an
    // empty value is returned, so the calling test carries on.
    static Json board(const std::string& token, const std::string& query) {
        auto r = get(token, "/api/ta/daily-board" + query);
        EXPECT_EQ(r.status, 200) << r.body << server_->stderr_text();
        return r.status == 200 ? r.json() : Json();
    }
    // A set drops order and duplicates, so these comparisons check who is listed and nothing about
    // the order.
    static std::set<int> ids_of(const Json& b) {
        std::set<int> ids;
        for (const auto& row : b["items"]) ids.insert(row["user_id"].get<int>());
        return ids;
    }
    // The pointer leads into the given board and must not outlive it. It is null when the employee
    // isn't listed, and callers that dereference it directly count on the row being there.
    static const Json* row_of(const Json& b, int id) {
        for (const auto& row : b["items"])
            if (row["user_id"] == id) return &row;
        return nullptr;
    }
    static inline std::string admin_, manager_, plain_;
};

TEST_F(DailyBoardRoute, TheAdministratorSeesEveryActiveEmployeeAndTheInactiveOnesWithADay) {
    Json b = board(admin_, std::string("?date=") + kDay);
    EXPECT_EQ(b["date"], kDay);
    EXPECT_EQ(b["is_today"], false);
    EXPECT_EQ(b["is_period_locked"], false);
    EXPECT_EQ(b["signback_enabled"], true) << "no enabled group";
    EXPECT_EQ(b["external_sync_enabled"], false);
    // Two entrances are offline, yet the warning stays off for this past day.
    EXPECT_EQ(b["entrance_offline_count"], 2);
    EXPECT_EQ(b["entrance_offline_warning"], false);
    EXPECT_EQ(b["policy"]["lunch_window"], "12:00-13:30");
    EXPECT_EQ(b["policy"]["work_hours_mode"], "span");
    // Eight employees were created and seven are expected; the missing one is the deleted 91006.
    EXPECT_EQ(ids_of(b), (std::set<int>{91001, 91002, 91003, 91004, 91005, 91007, 91008}));
    EXPECT_EQ((*row_of(b, 91005))["is_inactive"], true);

    const Json& zhang = *row_of(b, 91002);
    EXPECT_EQ(zhang["user_name"], "张三");
    EXPECT_EQ(zhang["department_name"], "财务部");
    EXPECT_EQ(zhang["status"], "normal");
    EXPECT_EQ(zhang["first_in"], "08:55:00");
    EXPECT_EQ(zhang["rule_source"], "fallback");
    EXPECT_EQ(zhang["daily_id"], nullptr);
    // Pins the number of keys in a row, so adding or dropping a field means changing this number
    // too.
    EXPECT_EQ(zhang.size(), 47u);
    EXPECT_EQ((*row_of(b, 91003))["late_minutes"], 30);
    // The seven split into three who punched, 91002, 91003 and the inactive 91005, and four who
    // didn't.
    EXPECT_EQ(b["kpi"]["expected"], 7);
    EXPECT_EQ(b["kpi"]["arrived"], 3);
    EXPECT_EQ(b["kpi"]["not_arrived"], 4);

    // The search and the filter keep rows; the figures still count all.
    Json found = board(admin_, std::string("?date=") + kDay + "&query=%20ZHANG&filter=arrived");
    EXPECT_EQ(ids_of(found), (std::set<int>{91002}));
    EXPECT_EQ(found["kpi"], b["kpi"]);
    // Without a department row the name is "未分配部门".
    employee({.org_num = kOrg, .id = 91009, .department_id = 999});
    EXPECT_EQ((*row_of(board(admin_, std::string("?date=") + kDay), 91009))["department_name"], "未分配部门");
    // The other tests expect exactly seven employees on this date, so the extra one has to go.
    exec("DELETE FROM vorn_common.think_admin WHERE id = 91009");
}

// The requested department can narrow what the caller may see but never widen it.
TEST_F(DailyBoardRoute, TheScopeAndTheRequestedDepartmentNarrowTheBoard) {
    EXPECT_EQ(ids_of(board(admin_, std::string("?date=") + kDay + "&department_id=91")),
              (std::set<int>{91002, 91003, 91005, 91008}));
    // A negative department is treated as none and gives the whole organisation.
    EXPECT_EQ(ids_of(board(admin_, std::string("?date=") + kDay + "&department_id=-3")).size(), 7u);
    EXPECT_EQ(ids_of(board(manager_, std::string("?date=") + kDay)), (std::set<int>{91001, 91004, 91007}));
    // A department outside the manager's scope gives an empty board with zero figures, not an
    // error.
    Json outside = board(manager_, std::string("?date=") + kDay + "&department_id=91");
    EXPECT_TRUE(outside["items"].empty());
    EXPECT_EQ(outside["kpi"]["expected"], 0);
    // The plain employee belongs to 91 and asks for 93, but still gets their own row: the request
    // doesn't apply to a view limited to oneself.
    EXPECT_EQ(ids_of(board(plain_, std::string("?date=") + kDay + "&department_id=93")), (std::set<int>{91008}));
}

// A missing or blank date means today. The first bad date has the right form but isn't in the
// calendar, and it is refused with the same message as plain text.
TEST_F(DailyBoardRoute, TheDateIsCheckedAndDefaultsToToday) {
    EXPECT_EQ(board(admin_, "")["is_today"], true);
    EXPECT_EQ(board(admin_, "?date=%20%20")["is_today"], true);
    for (const char* bad : {"?date=2024-02-30", "?date=today"}) {
        auto r = get(admin_, std::string("/api/ta/daily-board") + bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.json()["error"], "日期格式无效，请使用 YYYY-MM-DD") << bad;
    }
    // A department that isn't a number fails while the query string is being read, so the message
    // is a different one from the date's.
    auto bad_department = get(admin_, "/api/ta/daily-board?department_id=abc");
    EXPECT_EQ(bad_department.status, 400);
    EXPECT_TRUE(bad_department.body.starts_with("Failed to deserialize query string: ")) << bad_department.body;
    auto anonymous = server_->client().get("/api/ta/daily-board");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json()["error"], "请重新登录");
}

// The lock and the record lie in April, so the March dates of the other tests stay open even
// though neither is removed afterwards.
TEST_F(DailyBoardRoute, ALockedMonthShowsTheStoredDay) {
    constexpr const char* locked_day = "2024-04-01";
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month) VALUES (910, '2024-04')");
    // The evidence says 430 seconds while 7 minutes would give 420, so the check on late_seconds
    // shows that stored evidence wins over the minutes.
    exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, late_minutes, "
         "first_in_at, presence_state, shift_name, evidence_json) VALUES (910, 91002, '2024-04-01', 'late', 7, "
         "to_timestamp(" + n(at(locked_day, "09:07")) + "), 'off_duty', '早班', '{\"late_seconds\": 430}')");
    Json b = board(admin_, std::string("?date=") + locked_day);
    EXPECT_EQ(b["is_period_locked"], true);
    const Json& stored = *row_of(b, 91002);
    EXPECT_EQ(stored["status"], "late");
    EXPECT_EQ(stored["settlement_state"], "locked");
    EXPECT_EQ(stored["first_in"], "09:07:00");
    EXPECT_EQ(stored["late_seconds"], 430);
    EXPECT_EQ(stored["shift_name"], "早班");
    // This employee has no stored record for the day: the row is still locked, but has no id.
    EXPECT_EQ((*row_of(b, 91003))["settlement_state"], "locked");
    EXPECT_EQ((*row_of(b, 91003))["daily_id"], nullptr);
}

// Unlike the stored day, the board counts an approved overtime request whole on its date, whatever
// days it spans; the sum of a day's requests stops at the 32-bit maximum.
TEST_F(DailyBoardRoute, ApprovedOvertimeCountsWholeAndItsSumSaturates) {
    // A date of its own, since the punches and requests stored here are not removed.
    constexpr const char* day = "2024-03-06";
    for (int user : {91003, 91004}) {
        stored_punch(kOrg, user, day, at(day, "09:00"), "in");
        stored_punch(kOrg, user, day, at(day, "18:00"), "out");
    }
    // The span and the hours are given separately, and the board goes by the hours. An end of
    // "30:00" is 06:00 on the following day.
    auto overtime = [&](int user, const std::string& start, const std::string& end, const std::string& hours,
                        const std::string& status) {
        exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, start_at, end_at, work_date, "
             "duration_hours, status) VALUES (910, " + n(user) + ", 'overtime', to_timestamp(" + n(at(day, start)) +
             "), to_timestamp(" + n(at(day, end)) + "), '" + day + "', '" + hours + "', '" + status + "')");
    };
    // Twelve hours from start to end but 1.5 hours requested, so 90 minutes count. The pending
    // request after it would raise that to 210 if it were included.
    overtime(91004, "18:00", "30:00", "1.5", "approved");
    overtime(91004, "18:00", "20:00", "2", "pending");
    // Far more than a 32-bit minute count can hold, followed by an infinite one. Together they
    // must stop at the maximum and neither wrap around nor fail the board.
    overtime(91003, "18:00", "21:00", "1e30", "approved");
    overtime(91003, "18:00", "21:00", "Infinity", "approved");
    Json b = board(admin_, std::string("?date=") + day);
    EXPECT_EQ((*row_of(b, 91004))["overtime_minutes"], 90);
    EXPECT_EQ((*row_of(b, 91003))["overtime_minutes"], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ((*row_of(b, 91002))["overtime_minutes"], 0);
}

// Only a connector's direction changes between the first two checks: inbound alone doesn't switch
// the external sync flag on, bidirectional does.
TEST_F(DailyBoardRoute, GroupsAndConnectorsSetTheBoardsFlags) {
    exec("INSERT INTO attendance_native.ta_connectors (org_num, connector_key, enabled, direction) "
         "VALUES (910, 'dingtalk', true, 'inbound')");
    EXPECT_EQ(board(admin_, "")["external_sync_enabled"], false);
    exec("UPDATE attendance_native.ta_connectors SET direction = 'bidirectional' WHERE org_num = 910");
    EXPECT_EQ(board(admin_, "")["external_sync_enabled"], true);
    // With no group the sign-back flag is on; one group that doesn't require it turns it off. The
    // deletions below restore the state that the first test checks.
    auto g = group(kOrg, "无回签组", std::nullopt, "{}", "{}", ", require_signback", ", false");
    EXPECT_EQ(board(admin_, "")["signback_enabled"], false);
    exec("DELETE FROM attendance_native.attendance_groups WHERE id = " + n(g));
    exec("DELETE FROM attendance_native.ta_connectors WHERE org_num = 910");
}

// Many employees and boards asked for at the same moment by twenty users, on the default pool of 40.
class ConcurrentBoards : public testing::AttendanceRoutes {
protected:
    // Uses organisation 920 so that it can't disturb the exact counts of 910. The punches are
    // collected into one text and sent in a single call instead of 400.
    static void SetUpTestSuite() {
        std::string sql;
        std::vector<tessaro::testing::AccountRow> staff;
        for (int i = 0; i < 400; ++i) {
            int id = 92000 + i;
            staff.push_back({.org_num = 920, .id = id, .username = "b" + n(i)});
            // Each employee's punches are shifted by i seconds. The latest arrival is 08:50:00
            // plus 399 seconds, or 08:56:39, so everyone is still in before 09:00.
            sql += "INSERT INTO attendance_native.punches (org_num, user_id, work_date, punched_at, punch_type) VALUES "
                   "(920, " + n(id) + ", '" + kDay + "', to_timestamp(" + n(at(kDay, "08:50") + i) + "), 'in'), (920, " +
                   n(id) + ", '" + kDay + "', to_timestamp(" + n(at(kDay, "18:10") + i) + "), 'out');";
        }
        add_employees(staff);
        exec(sql);
        // The callers are employees too, with ids from 92900 that don't meet the staff's 92000 to
        // 92399. That makes 420 rows on a board.
        for (int i = 0; i < 20; ++i) tokens_.push_back(login({.org_num = 920, .id = 92900 + i}, 2));
        // An empty value for the setting leaves the server on its default pool size, which is what
        // this test is about.
        start_server({{"RUVODEV_DB_MAX_CONNECTIONS", std::nullopt}});
    }
    static inline std::vector<std::string> tokens_;
};

// Twenty threads ask three times each, so the server gets 60 requests with up to 20 of them open
// at once.
TEST_F(ConcurrentBoards, TwentyBoardsAtOnceAllSucceed) {
    // Sized before the threads start, so no thread makes the vector grow. The initial 0 makes a
    // request that never finished fail the final check.
    std::vector<int> statuses(tokens_.size() * 3, 0);
    {
        // The threads join when this vector is destroyed at the end of the block, so the statuses
        // are complete before they are read below.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < tokens_.size(); ++i)
            callers.emplace_back([&, i] {
                // Caller i writes slots i * 3 to i * 3 + 2 and no others, for example 15 to 17 for
                // caller 5, so no lock is needed. The number of rows is checked in the first round
                // alone.
                for (int round = 0; round < 3; ++round) {
                    auto r = get(tokens_[i], std::string("/api/ta/daily-board?date=") + kDay);
                    statuses[i * 3 + round] = r.status;
                    if (r.status == 200 && round == 0) EXPECT_EQ(r.json()["items"].size(), 420u);
                }
            });
    }
    for (int s : statuses) EXPECT_EQ(s, 200);
}

}  // namespace
}  // namespace tessaro::ta
