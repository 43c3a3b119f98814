// The open roster and monthly report through the real server: the grid of the whole organisation
// without "ok", the row-by-row import with its row results, its recompute, audit row and event, and
// the period summary with its refusals under ATTENDANCE_ERROR.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "open_attendance_fixture.hpp"

namespace tessaro::testing {
namespace {

// Adds one helper for shifts to the shared base. The tests fill the tables directly with SQL, call
// the routes with keys of chosen scopes, and then read both the answer and the tables. Most of
// them also set up a second organisation with the same names, so that a query lacking its
// organisation filter would give a wrong count or match the wrong row.
class OpenRosterAndReport : public OpenAttendanceTest {
protected:
    // Writes a shift straight into the table and returns its id for comparison with the import's
    // results. The code is stored in exactly the case given, which the test of matching without
    // regard to case relies on.
    static std::int64_t shift_row(std::int32_t org, const std::string& code) {
        return id_of("INSERT INTO attendance_native.shifts (org_num, code, name, start_minute, end_minute) VALUES (" +
                     std::to_string(org) + ", " + sql_text(code) + ", '班', 540, 1080) RETURNING id");
    }
};

// The import (POST) and the grid (GET) share this path. It is a view, so it is made a string
// before a query is appended.
constexpr std::string_view kSchedules = "/api/open/v1/attendance/schedules";

// Sends eight rows, four good and four bad, in one request and checks each result by its index.
// Then it checks the stored cells, the audit row, the limits on the number of rows, and names and
// ids of another organisation.
TEST_F(OpenRosterAndReport, AnImportWritesGoodRowsAndReportsBadOnes) {
    // Another organisation holds an account "wang", an account "li" and a shift "NOPE": the key's import
    // matches none of them.
    Org other = make_attendance_org();
    // Has the same username as the key's own wang. Row 3 sends this account's id together with
    // that name.
    std::int32_t other_wang = insert_account(db(), {.org_num = other.org.num, .username = "wang", .real_name = "王五"});
    // No "li" exists in the key's organisation, so finding one would mean the lookup had crossed
    // over.
    std::int32_t other_li = insert_account(db(), {.org_num = other.org.num, .username = "li", .real_name = "李四"});
    std::int64_t other_nope = shift_row(other.org.num, "NOPE");
    Org o = make_attendance_org();
    std::int32_t wang = insert_account(db(), {.org_num = o.org.num, .username = "wang", .real_name = "王五"});
    std::int32_t zhao = insert_account(db(), {.org_num = o.org.num, .username = "zhao", .real_name = "赵六"});
    // Stored in lower case and sent as "Day" in row 0, so a match shows that the case of a shift
    // code does not count.
    std::int64_t day = shift_row(o.org.num, "day");
    std::int64_t night = shift_row(o.org.num, "NIGHT");
    // A cell that row 1 will overwrite. Its shift and its note 'old' must go, while the custom
    // start of 600 must stay.
    exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, custom_start_minute, note) "
         "VALUES (" + std::to_string(o.org.num) + ", " + std::to_string(zhao) + ", '2030-03-02', " + std::to_string(night) +
         ", 600, 'old')");
    // Row 0 has blanks around date and note, which are trimmed. In row 1 " off " means a rest day.
    // Row 2 lacks the leading zeros in its date. Row 3 names a foreign user_id beside a good
    // username. In row 4 the shift_id wins over the unknown code. Row 5 has an unknown shift id
    // and row 6 an unknown code. Row 7 gives text as extension data.
    Json rows = {
        {{"username", "wang"}, {"date", " 2030-03-01 "}, {"shift_code", "Day"}, {"note", " 早 "}},          // 0
        {{"username", "zhao"}, {"work_date", "2030-03-02"}, {"shift_code", " off "}},                       // 1
        {{"username", "zhao"}, {"work_date", "2030-3-3"}},                                                 // 2
        {{"user_id", other_wang}, {"username", "wang"}, {"work_date", "2030-03-04"}},                      // 3
        {{"username", "wang"}, {"work_date", "2030-03-05"}, {"shift_id", night}, {"shift_code", "NOPE"}},  // 4
        {{"username", "wang"}, {"work_date", "2030-03-06"}, {"shift_id", 999999}},                         // 5
        {{"username", "wang"}, {"work_date", "2030-03-07"}, {"shift_code", "NOPE"}},                       // 6
        {{"username", "wang"}, {"work_date", "2030-03-08"}, {"extra_json", "x"}},                          // 7
    };
    auto r = open_json(o.key, "POST", kSchedules, {{"rows", rows}});
    // Bad rows do not fail the request: the status stays 200, and `ok` with the two counts tells
    // the outcome.
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    EXPECT_EQ(a["ok"], false);
    // Rows 0, 1, 4 and 5 are applied; rows 2, 3, 6 and 7 fail.
    EXPECT_EQ(a["applied"], 4);
    EXPECT_EQ(a["failed"], 4);
    // The whole object is compared, so an additional key in a result would fail here too.
    EXPECT_EQ(a["results"][0], (Json{{"index", 0}, {"is_rest_day", false}, {"ok", true}, {"shift_id", day},
                                     {"user_id", wang}, {"work_date", "2030-03-01"}}));
    EXPECT_EQ(a["results"][1]["is_rest_day"], true);
    EXPECT_EQ(a["results"][1]["shift_id"], nullptr);
    EXPECT_EQ(a["results"][2], (Json{{"code", "INVALID_DATE"}, {"error", "work_date 须为 YYYY-MM-DD"}, {"index", 2}, {"ok", false}}));
    // The given user_id decides alone. Falling back to the username would have found the key's own
    // wang and written a cell for an employee the caller did not mean.
    EXPECT_EQ(a["results"][3]["error"], "未在本组织找到指定 user_id 的员工");
    EXPECT_EQ(a["results"][4]["shift_id"], night);
    // An unknown shift id does not fail the row, unlike an unknown code: the row counts as
    // applied, with no shift and no rest day.
    EXPECT_EQ(a["results"][5]["shift_id"], nullptr);
    EXPECT_EQ(a["results"][5]["is_rest_day"], false);
    // This failure carries a user_id because the employee was matched before the shift code
    // failed. The bad date in row 2 is reported without one.
    EXPECT_EQ(a["results"][6], (Json{{"code", "SHIFT_NOT_FOUND"}, {"error", "未找到班次代码 NOPE"}, {"index", 6},
                                     {"ok", false}, {"user_id", wang}}));
    EXPECT_EQ(a["results"][7]["code"], "INVALID_EXTRA_JSON");
    // The existing cell is replaced but keeps its custom window.
    EXPECT_EQ(row_json("shift_id, is_rest_day, source, note, custom_start_minute",
                       "FROM attendance_native.schedules WHERE user_id = " + std::to_string(zhao) +
                           " AND work_date = '2030-03-02'"),
              (Json{{"shift_id", nullptr}, {"is_rest_day", true}, {"source", "api"}, {"note", ""}, {"custom_start_minute", 600}}));
    // The note has lost its blanks, and the write is credited to the organisation's administrator.
    EXPECT_EQ(q("SELECT note || '|' || updated_by FROM attendance_native.schedules WHERE user_id = " + std::to_string(wang) +
                " AND work_date = '2030-03-01'"),
              "早|" + std::to_string(o.org.admin_id));
    // The audit row holds the number of applied rows as its resource id, here 4 of the 8 sent.
    EXPECT_EQ(q("SELECT resource_id FROM ruvodev_native.audit WHERE org = " + std::to_string(o.org.num) +
                " AND action = 'ta.schedule.import'"),
              "4");

    Json many = Json::array();
    // One row over the limit of 1000. The answer is a single error for the request, with no
    // results for single rows.
    for (int i = 0; i < 1001; ++i) many.push_back({{"work_date", "2030-01-01"}});
    EXPECT_EQ(open_json(o.key, "POST", kSchedules, {{"items", many}}).body,
              open_error("INVALID_PARAMS", "单批排班条数须为 1–1000 条"));
    EXPECT_EQ(open_json(o.key, "POST", kSchedules, {{"schedules", Json::array()}}).status, 400);

    // An account name and a shift id that only the other organisation has.
    Json foreign = open_json(o.key, "POST", kSchedules,
                             {{"rows",
                               {{{"username", "li"}, {"work_date", "2030-03-09"}},
                                {{"username", "wang"}, {"work_date", "2030-03-10"}, {"shift_id", other_nope}}}}})
                       .json();
    EXPECT_EQ(foreign["results"][0]["code"], "USER_NOT_FOUND");
    // The other organisation's shift id is treated like the unknown 999999 above: the row is
    // applied and its shift is null.
    EXPECT_EQ(foreign["results"][1]["user_id"], wang);
    EXPECT_EQ(foreign["results"][1]["shift_id"], nullptr);
    // Looks for cells in the other organisation and for cells of its accounts under any
    // organisation number, so a row filed under the key's own number would be caught as well.
    EXPECT_EQ(count("FROM attendance_native.schedules WHERE org_num = " + std::to_string(other.org.num) +
                    " OR user_id IN (" + std::to_string(other_wang) + ", " + std::to_string(other_li) + ")"),
              0);
}

// A roster writer that got there first (a batch reading the cells it fills) holds the organisation's
// roster lock: the open import writes its cell only once the lock is free.
TEST_F(OpenRosterAndReport, AnImportWaitsForTheRosterLock) {
    // Must equal the lock class the server uses, or the import would not wait and the test would
    // fail. With the two-number form of the lock, pg_locks shows this class as classid and the
    // organisation as objid.
    constexpr int kRosterLockClass = 202721;
    Org o = make_attendance_org();
    std::int32_t wang = insert_account(db(), {.org_num = o.org.num, .username = "wang", .real_name = "王五"});
    const std::string cells =
        "SELECT count(*) FROM attendance_native.schedules WHERE user_id = " + std::to_string(wang);
    auto holder = pool().begin();
    ASSERT_TRUE(holder);
    // A transaction lock has no unlock call; it lasts until the holder's transaction ends.
    ASSERT_TRUE(holder->exec("SELECT pg_advisory_xact_lock($1::int, $2::int)", kRosterLockClass, o.org.num));
    // The request needs a thread of its own. It is answered only after the commit below, so
    // calling it here directly would block for good.
    auto running = std::async(std::launch::async, [&] {
        return open_json(o.key, "POST", kSchedules,
                         {{"rows", {{{"username", "wang"}, {"work_date", "2030-04-01"}, {"is_rest_day", true}}}}});
    });
    bool waited = false;
    // Polls up to 200 times with pauses of 25 ms, about five seconds, and stops as soon as the
    // waiting lock is seen.
    for (int i = 0; i < 200 && !waited; ++i) {
        // NOT granted leaves out the holder's own entry. The database is compared because pg_locks
        // lists the locks of the whole server, where another database could use the same numbers.
        waited = q("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND classid = " +
                   std::to_string(kRosterLockClass) + "::oid AND objid = " + std::to_string(o.org.num) +
                   "::oid AND database = (SELECT oid FROM pg_database WHERE datname = current_database())") != "0";
        if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Not an ASSERT: leaving here would destroy `running` before `holder`, and its destructor
    // would wait for a request that itself waits for the lock.
    EXPECT_TRUE(waited) << "the import waits for the roster lock";
    EXPECT_EQ(q(cells), "0");
    // Ending the transaction frees the lock and lets the import go on.
    ASSERT_TRUE(holder->commit());
    auto r = running.get();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["applied"], 1);
    EXPECT_EQ(q(cells), "1");
}

// Checks that an acting user does not narrow the grid: the request names a manager, yet the totals
// count everyone.
TEST_F(OpenRosterAndReport, TheGridCoversTheWholeOrganisationWithoutOk) {
    Org o = make_attendance_org({"attendance:read"});
    std::int32_t wang = insert_account(db(), {.org_num = o.org.num, .username = "wang", .real_name = "王五"});
    exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, is_rest_day) VALUES (" +
         std::to_string(o.org.num) + ", " + std::to_string(wang) + ", '2030-03-04', true)");
    // A manager of no department still sees the whole organisation.
    std::int32_t manager = employee(o.org, "manager", 1);
    Org other = make_attendance_org({"attendance:read"});
    employee(other.org, "manager", 1);
    // The unknown parameter must be ignored, not refused.
    auto r = open_get(o.key, std::string(kSchedules) + "?from=2030-03-04&to=2030-03-05&unknown=1",
                      {{"X-Acting-User", "username:manager"}});
    ASSERT_EQ(r.status, 200) << r.body;
    (void)manager;
    Json grid = r.json();
    EXPECT_FALSE(grid.contains("ok"));
    EXPECT_EQ(grid["from"], "2030-03-04");
    EXPECT_EQ(grid["org_total_employees"], 3) << "the administrator, wang and the manager";
    EXPECT_EQ(grid["org_unscheduled_employees"], 2) << "wang has the only cell";
    // Stops before the first element is read if the list is empty.
    ASSERT_EQ(grid["schedules"].size(), 1u);
    EXPECT_EQ(grid["schedules"][0]["user_id"], wang);
    // Unlike an unknown parameter, a malformed or repeated known one is refused.
    EXPECT_EQ(open_get(o.key, std::string(kSchedules) + "?page=abc").status, 400);
    EXPECT_EQ(open_get(o.key, std::string(kSchedules) + "?page=1&page=2").status, 400);
    // The write scope does not include the read scope.
    ApiKey writer = insert_key(o.org, {.scopes = {"attendance:write"}});
    EXPECT_EQ(open_get(writer, kSchedules).body,
              open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：attendance:read"));
}

TEST_F(OpenRosterAndReport, TheMonthlyReportIsThePeriodSummaryOfTheWholeOrganisation) {
    Org o = make_attendance_org({"reports:read"});
    std::int32_t wang = insert_account(db(), {.org_num = o.org.num, .username = "wang", .real_name = "王五"});
    // Another organisation's late day, and a day stored there for wang's account: neither counts here.
    Org other = make_attendance_org();
    std::int32_t outsider = insert_account(db(), {.org_num = other.org.num, .username = "wang", .real_name = "王五"});
    // Inserts a finished daily record, so the report is tested without computing one from punches.
    // Date and status go into the SQL unescaped and must stay plain literals.
    const auto day = [&](std::int32_t org, std::int32_t user, const std::string& date, const std::string& status,
                         int work, int late) {
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, work_minutes, "
             "late_minutes) VALUES (" + std::to_string(org) + ", " + std::to_string(user) + ", '" + date + "', '" +
             status + "', " + std::to_string(work) + ", " + std::to_string(late) + ")");
    };
    day(o.org.num, wang, "2025-03-04", "late", 470, 5);
    day(other.org.num, outsider, "2025-03-04", "late", 470, 5);
    // Filed under the other organisation with wang's id. A report filtered by user alone would
    // show 2 late days and 20 minutes instead of 1 and 5.
    day(other.org.num, wang, "2025-03-05", "late", 460, 15);
    const std::string path = "/api/open/v1/attendance/monthly-report";
    // The longest accepted span. It is the difference between the dates: 2025 has 365 days, so
    // 2026-01-02 is 366 days after the start, and 2026-01-03 in the table below is one too many.
    auto r = open_get(o.key, path + "?from=2025-01-01&to=2026-01-02");
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    Json summary = r.json();
    EXPECT_FALSE(summary.contains("ok"));
    EXPECT_FALSE(summary.empty());
    ASSERT_EQ(summary["items"].size(), 2u) << "the administrator and wang";
    // The order of the two items is not assumed; wang's is picked by id.
    const Json& item = summary["items"][0]["user_id"] == wang ? summary["items"][0] : summary["items"][1];
    EXPECT_EQ(item["user_id"], wang);
    EXPECT_EQ(item["late_days"], 1);
    EXPECT_EQ(item["late_minutes"], 5);
    EXPECT_EQ(item["recorded_days"], 1);
    EXPECT_EQ(summary["overview"]["employees"], 2);
    struct Case {
        std::string query, message;
    };
    // The second row gives no end date, so its answer concerns the start date alone. The last row
    // has two valid dates in the wrong order.
    const Case cases[] = {
        {"?from=2025-01-01&to=2026-01-03", "单次报表查询跨度不能超过 366 天"},
        {"?from=2025-13-01", "起始日期格式无效，请使用 YYYY-MM-DD"},
        {"?from=2025-01-01&to=x", "截止日期格式无效，请使用 YYYY-MM-DD"},
        {"?from=2025-02-01&to=2025-01-01", "起始日期不能晚于截止日期"},
    };
    for (const Case& c : cases) {
        auto a = open_get(o.key, path + c.query);
        EXPECT_EQ(a.status, 400) << c.query;
        EXPECT_EQ(a.body, open_error("ATTENDANCE_ERROR", c.message)) << c.query;
    }
    // A start date of two blanks is not refused as a bad date.
    EXPECT_EQ(open_get(o.key, path + "?from=%20%20").status, 200);
    // This value fails in the query reader, so the answer is its plain text and not the
    // ATTENDANCE_ERROR object.
    auto bad = open_get(o.key, path + "?department_id=x");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with("Failed to deserialize query string")) << bad.body;
    // The report needs a scope of its own; reading attendance is not enough.
    ApiKey reader = insert_key(o.org, {.scopes = {"attendance:read"}});
    EXPECT_EQ(open_get(reader, path).status, 403);
}

}  // namespace
}  // namespace tessaro::testing
