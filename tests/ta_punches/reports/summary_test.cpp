// The period summary and its CSV export through the real server: what each caller's scope lists, the
// read-only roles that may read it, a range in the future, a range across a month lock, the tallies of
// one employee, the department rows and the overview, the refusals, and the CSV file byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::n;

constexpr int kOrg = 2310;

// The tests share one set of stored rows and add to it without removing anything. Those that store
// more days keep them outside the week of 4 to 10 March, whose tallies the other tests pin down.
class SummaryRoutes : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 2321, "甲部");
        department(kOrg, 2322, "乙部");
        // The last argument is the parent, so this department belongs to the subtree of 2321.
        department(kOrg, 2323, "甲部下属", 2321);
        admin_ = login({.org_num = kOrg, .id = 231001, .username = "boss"}, 2);
        // The final "2321" is the department this account manages, separate from the department it
        // belongs to.
        manager_ = login({.org_num = kOrg, .id = 231002, .username = "mgr", .department_id = 2321}, 1, "", "2321");
        plain_ = login({.org_num = kOrg, .id = 231003, .username = "plain", .department_id = 2322}, 0);
        readonly_ = login({.org_num = kOrg, .id = 231004, .username = "viewer"}, 2, "", "", true);
        employee({.org_num = kOrg, .id = 231010, .username = "zhang", .real_name = "张三", .department_id = 2321,
                  .user_num = "E10"});
        // The comma and the quotes in the name make the CSV export quote this field and double its
        // inner quotes.
        employee({.org_num = kOrg, .id = 231011, .username = "li", .real_name = "李,\"四\"", .department_id = 2322});
        // In this column 0 marks a disabled account and 1 an active one.
        employee({.org_num = kOrg, .id = 231012, .username = "gone", .disable = 0, .department_id = 2323});
        // Monday 2024-03-04 to Sunday 2024-03-10.
        record(231010, "2024-03-04", "normal", 480, "confirmed");
        // The two extra texts are spliced into the column list and the value list, so each starts
        // with a comma and both must name the same number of items.
        record(231010, "2024-03-05", "late", 470, "pending", ", late_minutes", ", 5");
        record(231010, "2024-03-06", "absent", 0);
        record(231010, "2024-03-07", "missing_punch", 240);
        record(231010, "2024-03-08", "leave", 0, "confirmed");
        record(231010, "2024-03-09", "normal", 240);  // a Saturday: worked on a rest day
        // Five days of 450 minutes give 37.5 hours, and five times 12 minutes away give the 60
        // checked in the overview and in the CSV.
        for (const char* d : {"2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07", "2024-03-08"})
            record(231011, d, "normal", 450, "confirmed", ", away_count, away_minutes", ", 1, 12");
        record(231012, "2024-03-05", "normal", 480);  // disabled; its last result is on Tuesday

        // Another organisation: an employee filed under department 2321's id with a day of the week, and
        // days stored there for accounts of this one (as an account that moved between organisations
        // leaves them). None of them counts here.
        employee({.org_num = kOtherOrg, .id = 231901, .username = "outsider", .department_id = 2321});
        record(231901, "2024-03-05", "late", 470, "pending", ", late_minutes, away_count, away_minutes", ", 9, 1, 30",
               kOtherOrg);
        record(231010, "2024-03-10", "late", 470, "confirmed", ", late_minutes, away_count, away_minutes", ", 9, 1, 30",
               kOtherOrg);
        // Were this Friday row counted, the last result of "gone" would move from Tuesday to
        // Friday and its expected days would rise from 2 to 5.
        record(231012, "2024-03-08", "absent", 0, "pending", "", "", kOtherOrg);
        start_server();
    }

    static constexpr int kOtherOrg = 2319;

    // Writes a finished daily result straight into the table, so the tallies are tested against
    // known rows and not against the computation of a day from punches.
    static void record(int user, const std::string& date, const std::string& status, int work,
                       const std::string& signback = "pending", const std::string& more_columns = "",
                       const std::string& more_values = "", int org = kOrg) {
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, work_minutes, "
             "signback_status" + more_columns + ") VALUES (" + n(org) + ", " + n(user) + ", '" + date + "', '" +
             status + "', " + n(work) + ", '" + signback + "'" + more_values + ")");
    }
    // A wrong status is recorded as a failure but does not stop the caller, which goes on with
    // whatever the body parses to.
    static Json summary(const std::string& token, const std::string& query) {
        auto r = get(token, "/api/ta/reports/summary" + query);
        EXPECT_EQ(r.status, 200) << query << ": " << r.body;
        return r.json();
    }
    // Joins the usernames in the order of the answer, each followed by a comma. Comparing the text
    // therefore checks the order as well as the members, and an empty list gives "".
    static std::string listed(const Json& s) {
        std::string out;
        for (const Json& item : s["items"]) out += item["username"].get<std::string>() + ",";
        return out;
    }

    static inline std::string admin_, manager_, plain_, readonly_;
};

// Monday to Sunday, which holds five expected workdays for an employee without a group or roster.
constexpr const char* kWeek = "?from=2024-03-04&to=2024-03-10";

TEST_F(SummaryRoutes, EachCallerSeesTheEmployeesOfItsScope) {
    struct Case {
        const char* what;
        std::string token;
        std::string query;
        const char* listed;
        // Number of departments offered for choice. It follows from the caller's scope and not
        // from the department named in the query.
        std::size_t options;
    };
    // Departments come in the byte order of their names, with 乙部 before 甲部, and people without a
    // department come last. That is why "plain" and "li" lead and "boss" and "viewer" close the
    // list.
    const Case cases[] = {
        {"an administrator: everybody, departments by name", admin_, kWeek, "plain,li,mgr,zhang,gone,boss,viewer,", 3},
        {"a read-only administrator reads the same", readonly_, kWeek, "plain,li,mgr,zhang,gone,boss,viewer,", 3},
        {"an administrator naming a department gets its subtree", admin_, std::string(kWeek) + "&department_id=2321",
         "mgr,zhang,gone,", 3},
        {"a department that does not exist", admin_, std::string(kWeek) + "&department_id=9999", "", 3},
        {"department 0 is no limit", admin_, std::string(kWeek) + "&department_id=0",
         "plain,li,mgr,zhang,gone,boss,viewer,", 3},
        {"a manager: the managed department with its sub-department", manager_, kWeek, "mgr,zhang,gone,", 2},
        {"a manager naming a department outside", manager_, std::string(kWeek) + "&department_id=2322", "", 2},
        {"an employee: only itself, whatever it names", plain_, std::string(kWeek) + "&department_id=2321", "plain,",
         0},
    };
    for (const Case& c : cases) {
        Json s = summary(c.token, c.query);
        EXPECT_EQ(listed(s), c.listed) << c.what;
        EXPECT_EQ(s["department_options"].size(), c.options) << c.what;
    }
}

TEST_F(SummaryRoutes, OneEmployeesTallyOverAWeek) {
    Json s = summary(admin_, std::string(kWeek) + "&department_id=2321");
    // "mgr" stands first in this subtree, so "zhang" is at index 1; the assertion below stops the
    // test if the order changes.
    const Json& zhang = s["items"][1];
    ASSERT_EQ(zhang["username"], "zhang");
    // Pins the number of keys in a row, so adding or dropping a field must be matched here.
    EXPECT_EQ(zhang.size(), 32u);
    // The stored minutes are 480 + 470 + 240 + 240 = 1430, or 23.83 hours, shown as 23.8. Two of
    // the six days are confirmed, and the 33.3 percent appears as 33.0. The Saturday counts as
    // rest-day overtime and not as a normal day, so normal_days stays 1. The late day stored under
    // the other organisation would make late_minutes 14.
    const std::pair<const char*, Json> expected[] = {
        {"expected_days", 5}, {"settled_workdays", 5}, {"uncomputed_days", 0}, {"recorded_days", 6},
        {"normal_days", 1},   {"abnormal_days", 1},    {"late_days", 1},       {"late_minutes", 5},
        {"absent_days", 1},   {"missing_days", 1},     {"leave_days", 1},      {"worked_days", 3},
        {"rest_overtime_days", 1}, {"signed_back_days", 2}, {"signback_rate", 33.0}, {"work_hours", 23.8},
        {"is_full_attendance", false}, {"is_inactive", false}, {"employee_no", "E10"}, {"department_id", 2321},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(zhang[key], value) << key;
    // The disabled employee counts workdays up to its last stored result only.
    const Json& gone = s["items"][2];
    EXPECT_EQ(gone["is_inactive"], true);
    // Its only result is on Tuesday, so Monday and Tuesday are expected, and Monday is the one
    // uncomputed day.
    EXPECT_EQ(gone["expected_days"], 2);
    EXPECT_EQ(gone["uncomputed_days"], 1);
    // The week is over, yet "mgr" has no stored result for any of its five workdays.
    EXPECT_EQ(s["is_trial"], true);
}

TEST_F(SummaryRoutes, DepartmentRowsAndTheOverview) {
    Json s = summary(admin_, kWeek);
    std::string order;
    // The row for people without a department holds two employees, more than 甲部下属, but stands last
    // because none of its days is settled. 乙部 and 甲部 tie at two people, and their names decide.
    for (const Json& d : s["departments"]) order += d["department"].get<std::string>() + "/";
    // Departments with settled days first, more people first, then the name's bytes.
    EXPECT_EQ(order, "乙部/甲部/甲部下属/未分配部门/");
    // This is the row of 乙部, holding "plain" without any result and "li" with five.
    const Json& second = s["departments"][0];
    EXPECT_EQ(second["employees"], 2);
    EXPECT_EQ(second["full_attendance_count"], 1);
    // One of the two employees has full attendance.
    EXPECT_EQ(second["full_attendance_rate"], 50.0);
    // Five settled days out of ten expected, as "plain" contributes five that have no result.
    EXPECT_EQ(second["coverage_rate"], 50.0);
    // The rate is taken over the settled days alone; over all ten expected days it would be 50.
    EXPECT_EQ(second["attendance_rate"], 100.0);
    // The 37.5 hours of "li" are spread over both employees, and 18.75 is shown as 18.8.
    EXPECT_EQ(second["avg_work_hours"], 18.8);
    EXPECT_EQ(second["total_days"], 5);
    EXPECT_EQ(second.size(), 37u);
    const Json& none = s["departments"][3];
    EXPECT_EQ(none["has_sample"], false);
    // Without any settled day the rate is null, which keeps "nothing known" apart from a real
    // zero. Coverage is a true 0.0 because days were expected.
    EXPECT_EQ(none["attendance_rate"], nullptr);
    EXPECT_EQ(none["coverage_rate"], 0.0);
    // All seven listed accounts count, the disabled one included; the outsider filed under the
    // same department id does not.
    EXPECT_EQ(s["overview"]["employees"], 7);
    EXPECT_EQ(s["overview"]["total_away_minutes"], 60);
    // One absent and one missing-punch day, both of "zhang". The absence stored for "gone" in the
    // other organisation is left out.
    EXPECT_EQ(s["overview"]["absent_or_missing_days"], 2);
    EXPECT_EQ(s["overview"].size(), 16u);
}

TEST_F(SummaryRoutes, ARangeInTheFutureExpectsNothing) {
    Json s = summary(admin_, "?from=2099-01-01&to=2099-01-31");
    EXPECT_EQ(s["is_trial"], false);
    // Every active employee is listed; the disabled one has no stored result there and is not.
    ASSERT_EQ(listed(s), "plain,li,mgr,zhang,boss,viewer,");
    for (const Json& item : s["items"]) {
        EXPECT_EQ(item["expected_days"], 0);
        // Zero settled days out of zero expected must not pass as full attendance.
        EXPECT_EQ(item["is_full_attendance"], false);
    }
    // With nothing expected, coverage reads 100 percent, so is_complete has to be read beside it
    // to know that the range is unfinished.
    EXPECT_EQ(s["departments"][0]["coverage_rate"], 100.0);
    EXPECT_EQ(s["departments"][0]["is_complete"], false);
}

TEST_F(SummaryRoutes, ARangeAcrossALockedMonthCountsItsStoredDays) {
    // Only the first day of the range below falls in the locked month; the rest lies in March.
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month, locked_by, locked_by_name, note) VALUES (" +
         n(kOrg) + ", '2024-02', 231001, 'boss', '')");
    record(231011, "2024-02-29", "late", 400, "confirmed", ", late_minutes", ", 30");
    Json s = summary(admin_, "?from=2024-02-29&to=2024-03-10&department_id=2322");
    const Json& li = s["items"][1];
    ASSERT_EQ(li["username"], "li");
    // Thursday 29 February, Friday 1 March and the five weekdays from 4 March make 7; two weekends
    // fall out.
    EXPECT_EQ(li["expected_days"], 7);
    // Only 1 March has no stored result. The locked day counts as computed through the row stored
    // above.
    EXPECT_EQ(li["uncomputed_days"], 1);
    EXPECT_EQ(li["late_minutes"], 30);
    EXPECT_EQ(li["normal_days"], 5);
}

TEST_F(SummaryRoutes, RangeRefusals) {
    struct Case {
        const char* query;
        int status;
        const char* error;
    };
    // The first query has two bad dates and must name the start date. The last spans 367 days, one
    // more than the limit.
    const Case cases[] = {
        {"?from=2024/01/01&to=x", 400, "起始日期格式无效，请使用 YYYY-MM-DD"},
        {"?from=2024-01-01&to=2024-02-30", 400, "截止日期格式无效，请使用 YYYY-MM-DD"},
        {"?from=2024-03-02&to=2024-03-01", 400, "起始日期不能晚于截止日期"},
        {"?from=2024-01-01&to=2025-01-02", 400, "单次报表查询跨度不能超过 366 天"},
    };
    for (const Case& c : cases) {
        auto r = get(admin_, std::string("/api/ta/reports/summary") + c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(r.json().value("error", ""), c.error) << c.query;
        // The export has to refuse the same ranges with the same JSON error, not with a CSV file.
        auto e = get(admin_, std::string("/api/ta/reports/export") + c.query);
        EXPECT_EQ(e.status, c.status) << c.query;
        EXPECT_EQ(e.json().value("error", ""), c.error) << c.query;
    }
    // Exactly 366 days apart, since 2024 is a leap year: the longest range accepted.
    EXPECT_EQ(summary(admin_, "?from=2024-01-01&to=2025-01-01")["to"], "2025-01-01");
    // A repeated key is refused while the query string is read, so the body is plain text and not
    // the usual JSON error.
    auto twice = get(admin_, "/api/ta/reports/summary?from=2024-01-01&from=2024-01-02");
    EXPECT_EQ(twice.status, 400);
    EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string")) << twice.body;
    // An empty department is an error here, unlike department_id=0, which means no limit.
    EXPECT_EQ(get(admin_, "/api/ta/reports/summary?department_id=").status, 400);
    EXPECT_EQ(get("", "/api/ta/reports/summary").status, 401);
}

TEST_F(SummaryRoutes, TheCsvFileMatchesItsBytes) {
    auto r = get(admin_, std::string("/api/ta/reports/export") + kWeek + "&department_id=2322");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("content-disposition"),
              "attachment; filename=\"attendance-hours-2024-03-04-to-2024-03-10-trial.csv\"");
    // The body opens with the UTF-8 byte order mark. An account without a real name is shown by
    // its username, a missing employee number leaves the first field empty, and a dash stands for
    // no full attendance.
    EXPECT_EQ(r.body,
              "\xEF\xBB\xBF"
              "工号,姓名,账号状态,部门,是否满勤,应勤天数,已核算应勤,未核算天数,实勤天数,正常工作日,休息日加班天,"
              "异常人天,迟到次数,迟到分钟,早退次数,缺卡次数,旷工天数,请假天数,出差天数,外出天数,班内离岗次,"
              "累计离岗(分),离岗超阈值次,累计工时(h),加班工时(h),已回签天数,回签率(%)\n"
              ",plain,在职,乙部,—,5,0,5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0.0,0.0,0,0.0\n"
              ",\"李,\"\"四\"\"\",在职,乙部,满勤,5,5,0,5,5,0,0,0,0,0,0,0,0,0,0,5,60,0,37.5,0.0,5,100.0\n");

    auto first_department = get(admin_, std::string("/api/ta/reports/export") + kWeek + "&department_id=2321");
    // The leading newline and comma tie the match to the start of a row. The values follow from
    // the single Tuesday result: two days expected, one settled, one uncomputed, 8.0 hours.
    EXPECT_NE(first_department.body.find("\n,gone,已离职/停用,甲部下属,—,2,1,1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,8.0,0.0,0,0.0\n"),
              std::string::npos)
        << first_department.body;
    auto empty = get(admin_, std::string("/api/ta/reports/export") + kWeek + "&department_id=9999");
    // With no employee in the selection nothing is left open, so the name says "official" where
    // the files with uncomputed days say "trial".
    EXPECT_EQ(empty.header("content-disposition"),
              "attachment; filename=\"attendance-hours-2024-03-04-to-2024-03-10-official.csv\"");
    // Only the byte order mark and the header line remain, measured here up to the first newline
    // of the earlier file.
    EXPECT_EQ(empty.body.size(), r.body.find('\n') + 1);
}

TEST_F(SummaryRoutes, TheJsonIsWrittenWithItsKeysInOrder) {
    auto r = get(admin_, std::string("/api/ta/reports/summary") + kWeek + "&department_id=9999");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Parsing and writing again must give the same bytes, so the answer is compact and its keys
    // stand in the order in which Json writes them.
    EXPECT_EQ(r.body, Json::parse(r.body).dump());
    // The department choices are still sent in full although the named department matches nobody.
    EXPECT_TRUE(r.body.starts_with(R"({"department_options":[{"id":2321,"name":"甲部"},{"id":2322,)")) << r.body;
}

TEST_F(SummaryRoutes, EveryEmployeeOfALargeOrganisationGetsItsOwnTally) {
    // More employees than one page of the day read holds, each with results of its own.
    constexpr int kLarge = 2311, kPeople = 450;
    const std::string boss = login({.org_num = kLarge, .id = 231100}, 2);
    // The accounts are inserted by one statement, and each id is 231100 plus n, which lets the
    // checks below recover n from the id.
    exec("INSERT INTO vorn_common.think_admin (id, org_num, oid, username, real_name, nickname, status, disable, "
         "is_delete, resetting_code) SELECT 231100 + n, " + n(kLarge) + ", '0', 'p' || n, '', '', 1, 1, 0, 0 "
         "FROM generate_series(1, " + n(kPeople) + ") n");
    // The minutes equal n, so a result credited to the wrong person shows up. Everybody gets 4
    // March, and only those whose n is not a multiple of 3 also get 5 March.
    exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, work_minutes) "
         "SELECT " + n(kLarge) + ", 231100 + n, d, 'normal', n FROM generate_series(1, " + n(kPeople) + ") n "
         "CROSS JOIN unnest(ARRAY['2024-03-04', '2024-03-05']) d WHERE n % 3 <> 0 OR d = '2024-03-04'");
    Json s = summary(boss, kWeek);
    // The extra one is the administrator who asks.
    ASSERT_EQ(s["items"].size(), static_cast<std::size_t>(kPeople + 1));
    int checked = 0;
    for (const Json& item : s["items"]) {
        const int k = item["user_id"].get<int>() - 231100;
        if (k == 0) continue;
        const int days = k % 3 == 0 ? 1 : 2;
        EXPECT_EQ(item["recorded_days"], days) << k;
        EXPECT_EQ(item["normal_days"], days) << k;
        EXPECT_EQ(item["uncomputed_days"], 5 - days) << k;
        // For k = 100 there are two days of 100 minutes: 200 minutes are 3.33 hours, shown as 3.3.
        EXPECT_EQ(item["work_hours"], std::round(days * k / 60.0 * 10.0) / 10.0) << k;
        ++checked;
    }
    // Proves that the loop met all 450 people and did not pass by skipping rows.
    EXPECT_EQ(checked, kPeople);
}

TEST_F(SummaryRoutes, DaysAfterTodayCountOnlyTheirStoredLeave) {
    // The database works out the date in the Asia/Shanghai zone, so the time zone of the machine
    // running the test does not shift the offsets.
    auto local_day = [](int offset) {
        return scalar("SELECT to_char((now() AT TIME ZONE 'Asia/Shanghai')::date + " + n(offset) + ", 'YYYY-MM-DD')");
    };
    record(231011, local_day(5), "leave", 0, "confirmed");
    record(231011, local_day(6), "normal", 480);
    // The range starts tomorrow, so no workday in it is due yet.
    Json s = summary(admin_, "?from=" + local_day(1) + "&to=" + local_day(10) + "&department_id=2322");
    const Json& li = s["items"][1];
    ASSERT_EQ(li["username"], "li");
    EXPECT_EQ(li["expected_days"], 0);
    // Both stored rows are seen, but only the leave and its sign-back enter the tallies. The 480
    // minutes of the normal day leave the normal days and the hours at zero.
    EXPECT_EQ(li["recorded_days"], 2);
    EXPECT_EQ(li["leave_days"], 1);
    EXPECT_EQ(li["signed_back_days"], 1);
    EXPECT_EQ(li["normal_days"], 0);
    EXPECT_EQ(li["work_hours"], 0.0);
    EXPECT_EQ(s["is_trial"], false);
}

}  // namespace
}  // namespace tessaro::ta
