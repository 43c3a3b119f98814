// The roster import through the real server: matching within the actor's scope (a shared identifier or
// name rejects its row), the answer's counts with duplicates, blanks and rejections, every rejection
// counted beyond the 500 listed, fill-empty-only, approved leave and notes, a dry run against the
// write, chunks beyond one statement under one snapshot, and the row and body limits.
#include <gtest/gtest.h>

#include "roster_fixture.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::n;
using testing::q;

// Posts roster rows to the import route through logged-in consoles, then checks the JSON answer
// against the schedules, snapshot and audit tables. One suite setup creates the staff and shifts,
// and the static members carry consoles and shift ids into each test. Schedules and requests are
// deleted after every test, while snapshots and audit rows stay, so counts on those two tables
// depend on what earlier tests wrote.
constexpr int kOrg = 9311;
constexpr int kDept = 93111, kOtherDept = 93112;
constexpr int kOtherOrg = 9312;

class RosterImport : public testing::RosterRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        department(kOrg, kDept, "研发");
        department(kOrg, kOtherDept, "销售");
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 931100}, 2));
        manager_ = std::make_unique<Console>(
            console(login({.org_num = kOrg, .id = 931110, .department_id = kDept}, 1, "", n(kDept))));
        clerk_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 931111}, 0, "33"));
        // Two employees share 张三 in different departments, which makes the name ambiguous for the
        // admin. Bob has no employee number, so a rejection lists him as 销售 alone, while alice
        // appears as 研发/E1.
        add_employees({{.org_num = kOrg, .id = 931101, .username = "alice", .real_name = "张三", .department_id = kDept,
                        .user_num = "E1"},
                       {.org_num = kOrg, .id = 931102, .username = "bob", .real_name = "张三", .department_id = kOtherDept},
                       {.org_num = kOrg, .id = 931103, .username = "carol", .real_name = "李四", .department_id = kDept,
                        .user_num = "E3"},
                       {.org_num = kOrg, .id = 931104, .username = "dave", .real_name = "王五", .department_id = kOtherDept,
                        .user_num = "E4"}});
        exec("UPDATE vorn_common.think_admin SET phone = '13800000000' WHERE id IN (931103, 931104)");
        // Row 4 of the first test sends this address in lower case, so the match has to ignore
        // case.
        exec("UPDATE vorn_common.think_admin SET email = 'Carol@Example.com' WHERE id = 931103");
        day_ = shift(kOrg, "DAY", "常白", 540, 1080, ", is_default", ", true");
        night_ = shift(kOrg, "N", "夜班", 1320, 360);
        // 600 to 1140 is 10:00 to 19:00, the window that row 2 of the first test types in place of
        // a shift name.
        flex_ = shift(kOrg, "FLEX", "弹性研发班", 600, 1140, ", flexible_minutes", ", 30");

        // Another organisation holds an employee with carol's number and name and the account name
        // "nobody", and the shift 中班: the import matches neither.
        department(kOtherOrg, 93121, "外部");
        shift(kOtherOrg, "MID", "中班", 780, 1320);
        add_employees({{.org_num = kOtherOrg, .id = 931201, .username = "nobody", .real_name = "李四",
                        .department_id = 93121, .user_num = "E3"}});
    }
    static void TearDownTestSuite() {
        admin_.reset();
        manager_.reset();
        clerk_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    void TearDown() override {
        exec("DELETE FROM attendance_native.schedules WHERE org_num = " + n(kOrg));
        exec("DELETE FROM attendance_native.requests WHERE org_num = " + n(kOrg));
    }
    static Json row(const std::string& key, const std::string& date, const std::string& shift,
                    const std::string& note = "") {
        return {{"employee_key", key}, {"work_date", date}, {"shift_key", shift}, {"note", note}};
    }
    static tessaro::testing::HttpResult import(const Console& c, Json rows, Json extra = Json::object()) {
        return c.send("POST", "/api/ta/schedules/import", merged({{"rows", std::move(rows)}}, extra));
    }
    // Flattens a user's cells into one string, date=shift/rest/custom start/note/source, in date
    // order. A null shift shows as '-' and a null start as nothing, so a rest day reads
    // 2099-12-31=-/true///import. The outer coalesce gives an empty string where string_agg over
    // no rows would give null.
    static std::string cells_of(int user) {
        return scalar("SELECT coalesce(string_agg(work_date || '=' || coalesce(shift_id::text, '-') || '/' || "
                      "is_rest_day::text || '/' || coalesce(custom_start_minute::text, '') || '/' || note || '/' || "
                      "source, ',' ORDER BY work_date), '') FROM attendance_native.schedules WHERE org_num = " +
                      n(kOrg) + " AND user_id = " + n(user));
    }
    // The import's audit row carries the number of written cells as its resource_id, so the
    // argument is a cell count, not a record's id.
    static std::string audits(int resource) {
        return scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                      " AND action = 'ta.schedule.import' AND resource_id = " + n(resource));
    }
    static inline std::unique_ptr<Console> admin_, manager_, clerk_;
    static inline std::int64_t day_ = 0, night_ = 0, flex_ = 0;
};

TEST_F(RosterImport, RowsAreMatchedCountedAndWritten) {
    // Row 4 asks for this same shift with another note. The cell must keep 旧注 and the source
    // manual, because a note alone is no change.
    roster_cell(kOrg, 931103, "2099-03-02", night_, false, "NULL, NULL, NULL, NULL", "manual", "旧注");
    // Eleven rows split into five usable ones, five rejections and one blank. Row 2 hits the same
    // person and day as row 1 and replaces it, which leaves four cells: two added, two unchanged.
    // 73050 is a spreadsheet day number counted from 1899-12-30, and @@CAROL finds carol once the
    // signs are dropped and case is ignored.
    Json rows = Json::array({
        row("E1", "2099-03-01", "夜班"),                                   // 1 add
        row("alice", "2099-03-01", "10:00-19:00", " 改后 "),                // 2 replaces row 1
        {{"username", "@@CAROL"}, {"work_date", "73050"}, {"shift_key", "休"}},  // 3 add (2099-12-31)
        row("carol@example.com", "2099-03-02", "夜班", "新注"),            // 4 equal but for the note
        row("张三", "2099-03-03", "夜班"),                                 // 5 two employees of that name
        row("13800000000", "2099-03-03", "夜班"),                          // 6 a phone of two employees
        row("E3", "2099-03-03", "  "),                                     // 7 blank
        row("E3", "2099-02-30", "夜班"),                                   // 8 no date
        row("E3", "2099-03-04", "中班"),                                   // 9 no such shift
        row("nobody", "2099-03-04", "夜班"),                               // 10 not found
        {{"employee_name", "李四"}, {"work_date", "2099-03-05"}, {"shift_key", "clear"}, {"row_no", 77}},  // 11 nothing
    });
    auto r = import(*admin_, rows);
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    EXPECT_EQ(a["total_rows"], 11);
    EXPECT_EQ(a["add_count"], 2);
    EXPECT_EQ(a["overwrite_count"], 0);
    EXPECT_EQ(a["unchanged_count"], 2) << "the note alone, and a clear without a stored cell";
    EXPECT_EQ(a["applied_cells"], 2);
    EXPECT_EQ(a["valid_cells"], 4);
    EXPECT_EQ(a["blank_kept"], 1);
    EXPECT_EQ(a["error_count"], 5);
    // Five errors and the blank row; the replaced row 1 isn't counted as skipped.
    EXPECT_EQ(a["skipped_rows"], 6);
    EXPECT_EQ(a["matched_users"], 2);
    EXPECT_EQ(a["dry_run"], false);
    ASSERT_TRUE(a["batch_id"].is_number());
    ASSERT_EQ(a["error_rows"].size(), 5u);
    EXPECT_EQ(a["error_rows"][0], (Json{{"employee_key", "张三"}, {"reason", "存在 2 名同名员工「张三」（研发/E1、销售），请补充工号或账号以避免写错人"},
                                        {"row_no", 5}, {"shift_key", "夜班"}, {"work_date", "2099-03-03"}}));
    EXPECT_EQ(a["error_rows"][1]["reason"],
              "标识「13800000000」同时对应 2 名员工（研发/E3、销售/E4），请改用唯一的工号或账号以避免写错人");
    EXPECT_EQ(a["error_rows"][2]["reason"], "日期格式无法识别「2099-02-30」");
    EXPECT_EQ(a["error_rows"][3]["reason"], "未知班次「中班」");
    EXPECT_EQ(a["error_rows"][4]["reason"], "未找到员工「nobody」（或不在您所辖部门范围内）");
    EXPECT_EQ(a["warnings"][0], "第 5 行：存在 2 名同名员工「张三」（研发/E1、销售），请补充工号或账号以避免写错人");
    ASSERT_EQ(a["preview_items"].size(), 2u);
    // row_no is 2 because the later row won. The typed window resolved to the flexible shift,
    // whose name the label shows with the hours.
    EXPECT_EQ(a["preview_items"][0], (Json{{"change_kind", "add"}, {"department_name", "研发"}, {"employee_name", "张三"},
                                           {"employee_no", "E1"}, {"new_label", "弹性研发班(10:00-19:00)"},
                                           {"old_label", "未排班"}, {"row_no", 2}, {"user_id", 931101},
                                           {"work_date", "2099-03-01"}}));
    // The typed start is stored as custom start 600 although the shift itself begins then, and the
    // note has lost its surrounding blanks.
    EXPECT_EQ(cells_of(931101), "2099-03-01=" + n(flex_) + "/false/600/改后/import");
    EXPECT_EQ(cells_of(931103), "2099-03-02=" + n(night_) + "/false//旧注/manual,2099-12-31=-/true//" + "/import");
    EXPECT_EQ(scalar("SELECT summary FROM attendance_native.schedule_batch_snapshots WHERE id = " + a["batch_id"].dump()),
              "Excel导入 · 2人 · 2格");
    EXPECT_EQ(audits(2), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.schedules WHERE org_num = " + n(kOtherOrg) +
                     " OR user_id = 931201"),
              "0");

    // The department manager sees only the department: 李四 (E3) matches, 王五 does not exist for them.
    Json m = import(*manager_, {row("E4", "2099-03-06", "夜班"), row("E3", "2099-03-06", "夜班")}, {{"dry_run", true}}).json();
    // Dave exists, but outside the manager's department. The wording is the same as for a key that
    // matches nobody, so the answer doesn't tell the two cases apart.
    EXPECT_EQ(m["error_rows"][0]["reason"], "未找到员工「E4」（或不在您所辖部门范围内）");
    EXPECT_EQ(m["add_count"], 1);
}

TEST_F(RosterImport, PoliciesLeaveDaysNotesAndClears) {
    // A stored rest day has no shift but still counts as an existing cell, which fill_empty_only
    // must leave alone.
    roster_cell(kOrg, 931101, "2099-04-01", std::nullopt, true, "NULL, NULL, NULL, NULL", "manual", "留");
    roster_cell(kOrg, 931101, "2099-04-02", night_, false, "NULL, NULL, NULL, NULL", "manual", "留");
    // The work_date is 2099-04-02, but the span runs to 18:00 on 04-03. The leave skip expected
    // below is for 04-03, so leave days have to come from start_at and end_at; work_date alone
    // would miss that day.
    exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, status, work_date, start_at, end_at) "
         "VALUES (" + n(kOrg) + ", 931101, 'leave', 'approved', '2099-04-02', '2099-04-02 00:00+08', '2099-04-03 18:00+08')");
    const Json rows{row("E1", "2099-04-01", "夜班"), row("E1", "2099-04-02", "删除"), row("E1", "2099-04-03", "常白")};
    // Row 1 is held back by the stored rest day, row 2 clears and row 3 adds. The leave has no
    // effect yet because skip_approved_leaves isn't sent.
    Json a = import(*admin_, rows, {{"conflict_policy", "fill_empty_only"}, {"dry_run", true}}).json();
    EXPECT_EQ(a["skipped_existing"], 1);
    EXPECT_EQ(a["preview_items"][0]["old_label"], "休");
    EXPECT_EQ(a["preview_items"][0]["change_kind"], "skip_existing");
    EXPECT_EQ(a["clear_count"], 1) << "a clear is decided before the policy";
    EXPECT_EQ(a["add_count"], 1);
    EXPECT_TRUE(a["batch_id"].is_null());
    EXPECT_EQ(audits(0), "0") << "a dry run writes no audit row";

    a = import(*admin_, rows, {{"conflict_policy", "FILL_EMPTY_ONLY"}, {"skip_approved_leaves", true}}).json();
    EXPECT_EQ(a["overwrite_count"], 1) << "the policy in capitals does not count";
    EXPECT_EQ(a["clear_count"], 1) << "approved leave does not keep a clear from removing the cell";
    EXPECT_EQ(a["skipped_leave"], 1);
    // The row's empty note keeps the stored 留, while the source changes from manual to import.
    // 04-02 was cleared and 04-03 held back by the leave, so one cell remains.
    EXPECT_EQ(cells_of(931101), "2099-04-01=" + n(night_) + "/false//留/import");

    // Nothing left to change: no snapshot, the audit row with 0.
    a = import(*admin_, {row("E1", "2099-04-01", "夜班")}).json();
    EXPECT_TRUE(a["batch_id"].is_null());
    EXPECT_EQ(a["unchanged_count"], 1);
    // Counts only the import just above; the one before it changed cells, so its audit row has
    // another resource_id.
    EXPECT_EQ(audits(0), "1");
    a = import(*admin_, Json::array()).json();
    EXPECT_EQ(a["total_rows"], 0);
    EXPECT_EQ(audits(0), "2");
}

TEST_F(RosterImport, EveryRejectionIsCountedAndTheFirstFiveHundredListed) {
    Json rows = Json::array();
    for (int i = 0; i < 600; ++i) rows.push_back(row("nobody" + n(i), "2099-05-01", "夜班"));
    // i % 28 + 1 runs through days 1 to 28 and then 1 to 17 again, so 45 rows name 28 different
    // cells.
    for (int i = 0; i < 45; ++i) {
        const int d = i % 28 + 1;
        rows.push_back(row("E1", "2099-05-" + std::string(d < 10 ? "0" : "") + n(d), "夜班"));
    }
    Json a = import(*admin_, rows, {{"dry_run", true}}).json();
    EXPECT_EQ(a["error_count"], 600);
    EXPECT_EQ(a["error_rows"].size(), 500u);
    EXPECT_EQ(a["warnings"].size(), 40u);
    EXPECT_EQ(a["skipped_rows"], 600);
    // row_no counts from 1, so index 499 holds row 500 and the list keeps the order of the input.
    EXPECT_EQ(a["error_rows"][499]["row_no"], 500);
    EXPECT_EQ(a["add_count"], 28) << "repeated days count once";
    EXPECT_EQ(a["preview_items"].size(), 28u);
}

TEST_F(RosterImport, ManyCellsGoInChunksUnderOneSnapshot) {
    Json rows = Json::array();
    // 1001 days for four people give 4004 cells, from 2099-01-01 to 2101-09-28. Adding days to
    // sys_days leaves month ends to the calendar, and also 2100, which has no 29 February.
    for (int d = 0; d < 1001; ++d) {
        std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::year(2099) / 1 / 1) + std::chrono::days(d)};
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        for (const char* who : {"E1", "E3", "E4", "bob"}) rows.push_back(row(who, date, "夜班"));
    }
    const std::string before = scalar("SELECT count(*) FROM attendance_native.schedule_batch_snapshots WHERE org_num = " + n(kOrg));
    Json a = import(*admin_, rows).json();
    EXPECT_EQ(a["add_count"], 4004);
    EXPECT_EQ(a["preview_items"].size(), 40u);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.schedules WHERE org_num = " + n(kOrg)), "4004");
    EXPECT_EQ(scalar("SELECT affected_cells FROM attendance_native.schedule_batch_snapshots WHERE id = " +
                     a["batch_id"].dump()),
              "4004");
    // One import adds one snapshot however many chunks it takes, and an organisation keeps 20 at
    // most. With 3 before, the result is 4; with 20 before, it stays 20.
    EXPECT_EQ(std::stoi(scalar("SELECT count(*) FROM attendance_native.schedule_batch_snapshots WHERE org_num = " +
                               n(kOrg))),
              std::min(20, std::stoi(before) + 1));
}

TEST_F(RosterImport, LimitsAndRefusals) {
    Json rows = Json::array();
    for (int i = 0; i < 30001; ++i) rows.push_back({{"work_date", "1"}});
    expect_refusal(import(*admin_, rows), 400, "单次导入排班上限为 30,000 条");
    // Dropping one row leaves exactly 30,000, which is accepted. Each row lacks an employee and a
    // shift, so all of them are counted as errors inside a 200 answer.
    rows.erase(rows.begin());
    auto ok = import(*admin_, rows, {{"dry_run", true}});
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json()["error_count"], 30000);

    EXPECT_EQ(import(*clerk_, Json::array(), {{"dry_run", true}}).status, 200) << "rule 33 may edit rosters";
    // Rules 31 and 32 don't give the right to import, and the refusal comes even for an empty
    // list.
    Console viewer = console_of({.org_num = kOrg, .id = 931112}, 0, "31,32");
    expect_refusal(import(viewer, Json::array()), 403, "当前账号没有此权限");

    // The body limit of the route is 8 MiB.
    std::string big = "{\"rows\":[],\"pad\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}";
    // The padding alone is 8 MiB, so the keys and braces around it push the body over the limit.
    auto r = admin_->send_text("POST", "/api/ta/schedules/import", big, "application/json");
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
}

}  // namespace
}  // namespace tessaro::ta
