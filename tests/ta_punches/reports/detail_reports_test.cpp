// The detail reports, the daily trend and the employee timeline through the real server, over one
// small organisation: what each caller's scope shows (read-only roles included), empty and future
// ranges, and a range that reaches into a locked month, whose stored days are shown as they stand.
#include <gtest/gtest.h>

#include <set>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::n;

// The expected totals rest on six employees here: the four accounts that log in, wang and zhao.
// The range holds three workdays and a weekend, which makes 18 working and 12 rest person-days.
// Another employee or a wider range changes the numbers in several tests.
constexpr int kOrg = 2320;
// Thursday 2024-02-29 (in the locked February) to Monday 2024-03-04.
constexpr const char* kRange = "from=2024-02-29&to=2024-03-04";

// The organisation is built once for the whole suite and the tests only send GET requests to it,
// so they can run in any order. A test that stored rows of its own would shift the counts the
// others expect.
class DetailReports : public testing::AttendanceRoutes {
protected:
    // Accounts, the lock, records and requests are all in place before the server starts on the
    // last line.
    static void SetUpTestSuite() {
        department(kOrg, 2331, "一组");
        department(kOrg, 2332, "二组");
        admin_ = login({.org_num = kOrg, .id = 232001, .username = "admin"}, 2);
        // The manager belongs to department 2331 and also manages it, so this scope holds mgr and
        // wang but not zhao or plain.
        manager_ = login({.org_num = kOrg, .id = 232002, .username = "mgr", .department_id = 2331}, 1, "", "2331");
        plain_ = login({.org_num = kOrg, .id = 232003, .username = "plain", .department_id = 2332}, 0);
        readonly_ = login({.org_num = kOrg, .id = 232004, .username = "viewer"}, 2, "", "", true);
        employee({.org_num = kOrg, .id = 232010, .username = "wang", .real_name = "王五", .department_id = 2331});
        employee({.org_num = kOrg, .id = 232011, .username = "zhao", .department_id = 2332});
        exec("INSERT INTO attendance_native.period_locks (org_num, year_month, locked_by, locked_by_name, note) "
             "VALUES (" + n(kOrg) + ", '2024-02', 232001, 'admin', '')");
        // Wang has a stored day on every workday of the range, zhao only on the Friday. That
        // leaves 18 - 4 = 14 workdays uncomputed.
        record(232010, "2024-02-29", "late", 473, "late_minutes, first_in_at", "7, to_timestamp(" +
               n(testing::at("2024-02-29", "09:07")) + ")");
        record(232010, "2024-03-01", "absent", 0);
        record(232010, "2024-03-04", "normal", 485);
        // A normal day whose sign-back is disputed: it counts as an anomaly, yet stays normal in
        // the trend.
        record(232011, "2024-03-01", "normal", 480, "signback_status", "'disputed'");
        // The blanks around the leave type are deliberate input; the summary has to file the hours
        // under the trimmed name.
        exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, sub_type, start_at, end_at, "
             "work_date, duration_hours, status) VALUES (" + n(kOrg) + ", 232010, 'leave', ' 年假 ', now(), now(), "
             "'2024-03-01', 2.2, 'approved'), (" + n(kOrg) + ", 232011, 'trip', '', now(), now(), '2024-03-01', 8, "
             "'pending')");
        // Work date and end now both fall on 2024-03-01, while the start stays at the time of the
        // run. A range that begins on 2024-03-02 must therefore find neither request.
        exec("UPDATE attendance_native.requests SET end_at = '2024-03-01 10:00+08' WHERE org_num = " + n(kOrg));

        // Another organisation: an employee filed under department 2331's id with an absence and a request
        // in the range, and a late day stored there for wang's account on the Saturday (as an account that
        // moved between organisations leaves it). None of them shows here.
        employee({.org_num = kOtherOrg, .id = 232901, .username = "outsider", .department_id = 2331});
        record(232901, "2024-03-01", "absent", 0, "", "", kOtherOrg);
        // If this row leaked in, wang's Saturday would show as late instead of rest.
        record(232010, "2024-03-02", "late", 400, "late_minutes", "9", kOtherOrg);
        exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, sub_type, start_at, end_at, "
             "work_date, duration_hours, status) VALUES (" + n(kOtherOrg) + ", 232901, 'leave', '年假', "
             "'2024-03-01 09:00+08', '2024-03-01 18:00+08', '2024-03-01', 8, 'approved')");
        start_server();
    }

    static constexpr int kOtherOrg = 2329;

    // The extra columns and values are parallel SQL lists, given together or not at all. Text
    // values need their own SQL quotes, as in "'disputed'".
    static void record(int user, const std::string& date, const std::string& status, int work,
                       const std::string& columns = "", const std::string& values = "", int org = kOrg) {
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, work_minutes" +
             (columns.empty() ? "" : ", " + columns) + ") VALUES (" + n(org) + ", " + n(user) + ", '" + date +
             "', '" + status + "', " + n(work) + (values.empty() ? "" : ", " + values) + ")");
    }
    // Only for requests that should succeed; the tests of refusals call get() themselves to see
    // the status and the error.
    static Json report(const std::string& token, const std::string& path, const std::string& query) {
        auto r = get(token, "/api/ta/reports/" + path + "?" + query);
        EXPECT_EQ(r.status, 200) << path << "?" << query << ": " << r.body;
        return r.json();
    }
    // A set hides order and duplicates, so a caller that cares about repeated rows checks the size
    // as well.
    static std::set<int> users(const Json& rows) {
        std::set<int> out;
        for (const Json& row : rows) out.insert(row["user_id"].get<int>());
        return out;
    }

    static inline std::string admin_, manager_, plain_, readonly_;
};

TEST_F(DetailReports, TheAnomaliesOfEachCallersScope) {
    // The counts are compared as dumped JSON text, so key order matters and a kind without any
    // anomaly must be absent rather than zero.
    struct Case {
        const char* what;
        std::string token;
        std::string query;
        int total;
        const char* counts;
    };
    // Held as a string so that the cases can append parameters with +.
    const std::string range = kRange;
    // The administrator's 17 are 14 uncomputed days plus one late, one absent and one disputed.
    // For the manager, mgr has three uncomputed days and wang one late and one absent. A foreign
    // department gives the manager an empty result, not an error, while an employee's department
    // parameter is ignored. The kind filter narrows the total but not the counts, and it is
    // case-sensitive.
    const Case cases[] = {
        {"an administrator", admin_, range, 17, R"({"absent":1,"disputed":1,"late":1,"uncomputed":14})"},
        {"a read-only administrator", readonly_, range, 17, R"({"absent":1,"disputed":1,"late":1,"uncomputed":14})"},
        {"a manager", manager_, range, 5, R"({"absent":1,"late":1,"uncomputed":3})"},
        {"a manager naming another department", manager_, range + "&department_id=2332", 0, "{}"},
        {"an administrator naming a department", admin_, range + "&department_id=2332", 6,
         R"({"disputed":1,"uncomputed":5})"},
        {"an employee", plain_, range + "&department_id=2331", 3, R"({"uncomputed":3})"},
        {"only one kind", admin_, range + "&kind=late", 1, R"({"absent":1,"disputed":1,"late":1,"uncomputed":14})"},
        {"a kind in capitals", admin_, range + "&kind=Late", 0, R"({"absent":1,"disputed":1,"late":1,"uncomputed":14})"},
        {"a range in the future", admin_, "from=2099-01-01&to=2099-01-05", 0, "{}"},
    };
    for (const Case& c : cases) {
        Json r = report(c.token, "anomalies", c.query);
        EXPECT_EQ(r["total"], c.total) << c.what;
        EXPECT_EQ(r["counts"].dump(), c.counts) << c.what;
    }
    Json late = report(admin_, "anomalies", range + "&kind=late")["items"][0];
    EXPECT_EQ(late["summary"], "迟到 7 分钟");
    EXPECT_EQ(late["first_in"], "09:07");
    EXPECT_EQ(late["user_name"], "王五");
    Json all = report(admin_, "anomalies", range);
    // Newest day first, so the last of the 17 items falls on the first day of the range.
    EXPECT_EQ(all["items"][0]["work_date"], "2024-03-04");
    EXPECT_EQ(all["items"][16]["work_date"], "2024-02-29");
}

TEST_F(DetailReports, TheDailyMatrixShowsStoredDaysAndMarksTheOthers) {
    Json r = report(admin_, "daily-matrix", kRange);
    EXPECT_EQ(r["dates"].size(), 5u);
    EXPECT_EQ(r["rows"].size(), 6u);
    const Json& wang = r["rows"][1];
    // Stops the test if the row order changes, since the cell checks below would otherwise look at
    // somebody else.
    ASSERT_EQ(wang["username"], "wang");
    EXPECT_EQ(wang["cells"]["2024-02-29"]["status"], "late");
    EXPECT_EQ(wang["cells"]["2024-02-29"]["first_in"], "09:07");
    // Hours are rounded to one decimal: 473 minutes are 7.88 hours, shown as 7.9, and 485 are
    // 8.08, shown as 8.1.
    EXPECT_EQ(wang["cells"]["2024-02-29"]["work_hours"], 7.9);
    EXPECT_EQ(wang["cells"]["2024-03-04"]["work_hours"], 8.1);
    // Comparing the whole cell shows that a rest day without a record carries no times or hours.
    EXPECT_EQ(wang["cells"]["2024-03-02"].dump(), R"({"is_rest_day":true,"status":"rest"})");
    // The manager sees the managed department (mgr and wang), an employee only itself.
    Json managed = report(manager_, "daily-matrix", kRange)["rows"];
    EXPECT_EQ(managed.size(), 2u);
    EXPECT_EQ(users(managed), (std::set<int>{232002, 232010}));
    Json own = report(plain_, "daily-matrix", kRange)["rows"];
    EXPECT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["user_id"], 232003);
    Json future = report(admin_, "daily-matrix", "from=2099-01-01&to=2099-01-01");
    EXPECT_EQ(future["rows"][0]["cells"]["2099-01-01"]["status"], "future");
    // Both ends count: 31 days of January, 29 of February and 4 of March make 64.
    auto too_long = get(admin_, "/api/ta/reports/daily-matrix?from=2024-01-01&to=2024-03-04");
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(too_long.json()["error"], "该明细报表跨度不能超过 62 天，请缩小日期范围");
    EXPECT_EQ(get(admin_, "/api/ta/reports/daily-matrix?department_id=x").status, 400);
}

TEST_F(DetailReports, TheDailyTrendCountsEachDay) {
    Json r = report(admin_, "daily-trend", kRange);
    EXPECT_EQ(r["employees"], 6);
    const Json& friday = r["days"][1];
    ASSERT_EQ(friday["date"], "2024-03-01");
    // Of the six expected on Friday, zhao is normal, wang is absent and four have no record. The
    // rate divides by the two settled days only, hence 1 / 2 = 50.
    EXPECT_EQ(friday["expected"], 6);
    EXPECT_EQ(friday["normal"], 1);
    EXPECT_EQ(friday["missing_absent"], 1);
    EXPECT_EQ(friday["uncomputed"], 4);
    EXPECT_EQ(friday["settled"], 2);
    EXPECT_EQ(friday["on_time_rate"], 50.0);
    EXPECT_EQ(r["days"][2]["rest"], 6);
    // Nobody is settled on a rest day, so there is nothing to divide by and the rate is null
    // instead of 0.
    EXPECT_EQ(r["days"][2]["on_time_rate"], nullptr);
    Json managed = report(manager_, "daily-trend", kRange);
    EXPECT_EQ(managed["employees"], 2);
    EXPECT_EQ(managed["days"][1]["missing_absent"], 1) << "wang's Friday absence is in the managed department";
}

TEST_F(DetailReports, ThePlannedScheduleWithoutShiftsIsUnset) {
    Json r = report(admin_, "schedules", kRange);
    EXPECT_EQ(r["overview"]["employees"], 6);
    EXPECT_EQ(r["overview"]["scheduled_person_days"], 18);
    EXPECT_EQ(r["overview"]["rest_person_days"], 12);
    // Working days without an assigned shift still count as scheduled, but none of them is
    // explicit. They carry the code UNSET, while weekend days are shown as rest.
    EXPECT_EQ(r["overview"]["explicit_rate"], 0.0);
    EXPECT_EQ(r["coverage"].size(), 5u);
    EXPECT_EQ(r["items"][0]["daily"]["2024-02-29"]["code"], "UNSET");
    EXPECT_EQ(r["items"][0]["daily"]["2024-03-02"]["name"], "休");
    Json own = report(plain_, "schedules", kRange)["items"];
    EXPECT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["user_id"], 232003);
}

TEST_F(DetailReports, TheRequestsSummaryAddsApprovedHours) {
    Json r = report(admin_, "requests-summary", kRange);
    EXPECT_EQ(r["overview"]["total_requests"], 2);
    // Zhao's 8 trip hours are pending and must not reach the approved figures; they appear only as
    // a pending count.
    EXPECT_EQ(r["overview"]["approved_leave_hours"], 2.2);
    const Json& wang = r["summary"][0];
    EXPECT_EQ(wang["user_name"], "王五");
    EXPECT_EQ(wang["leave_hours"], 2.2);
    // The subtype total is a single-precision sum widened to double, about 2.20000005, so
    // comparing it with plain 2.2 would fail. The leave hours above do come out as 2.2.
    EXPECT_EQ(wang["leave_subtypes"]["年假"].get<double>(), static_cast<double>(2.2f));
    EXPECT_EQ(r["summary"][1]["pending_count"], 1);
    Json managed = report(manager_, "requests-summary", kRange)["details"];
    EXPECT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0]["user_name"], "王五");
    EXPECT_EQ(report(admin_, "requests-summary", "from=2024-03-02&to=2024-03-04")["details"].size(), 0u);
    // A span of 367 days is accepted, so the 62-day limit of the matrix does not apply to this
    // report.
    EXPECT_EQ(get(admin_, "/api/ta/reports/requests-summary?from=2024-01-01&to=2025-01-01").status, 200);
}

TEST_F(DetailReports, TheEmployeeTimeline) {
    Json r = report(admin_, "employee-timeline", std::string("user_id=232010&") + kRange);
    EXPECT_EQ(r["days"].size(), 5u);
    EXPECT_EQ(r["employee"]["late_days"], 1);
    EXPECT_EQ(r["employee"]["missing_days"], 1);
    EXPECT_EQ(r["employee"]["normal_days"], 1);
    // Only 2024-02-29 has an arrival time, so the average is that one value; days without one are
    // left out, not taken as zero.
    EXPECT_EQ(r["employee"]["avg_in_label"], "09:07");
    // 09:07 is 9 * 60 + 7 = 547 minutes after midnight, and the shift end of 1080 is 18:00.
    EXPECT_EQ(r["days"][0]["first_in_minute"], 547);
    EXPECT_EQ(r["days"][2]["status"], "rest");
    EXPECT_EQ(r["days"][2]["shift_name"], "排休");
    EXPECT_EQ(r["days"][0]["shift_end_minute"], 1080);

    // Naming another employee is refused outright, unlike the list reports, which narrow an
    // employee's view to their own rows.
    auto other = get(plain_, "/api/ta/reports/employee-timeline?user_id=232010");
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(other.json()["error"], "无权操作其他员工的考勤数据");
    // A reversed range has fewer than one day, so it gets the span message and not a date format
    // error.
    auto span = get(admin_, "/api/ta/reports/employee-timeline?from=2024-03-05&to=2024-03-04");
    EXPECT_EQ(span.json()["error"], "时间轴查询跨度需在 1~62 天内");
    // Dates must use hyphens; the slashes are reported as a fault of the start date.
    EXPECT_EQ(get(admin_, "/api/ta/reports/employee-timeline?from=2024/01/05").json()["error"], "起始日期格式无效");
}

}  // namespace
}  // namespace tessaro::ta
