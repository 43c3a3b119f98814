// The roster grid, its CSV export, the staff picker and the matching of pasted staff through the real
// server: the grid's filters as a case table, the whole answer of one window with its departments,
// groups, holidays, recent batch and cells, the scopes of a department manager and of a user who sees
// only himself, the query reader's refusals, the export's golden bytes, and the picker's modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "roster_fixture.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using testing::n;

// One organisation number for each set of rows: the tests compare whole lists and totals, so rows
// of the paste or bulk tests under this number would change the roster's counts.
constexpr int kOrg = 9101;
constexpr int kPasteOrg = 9102;
constexpr int kBulkOrg = 9103;
// With the console's own login this makes 5004 employees: more than the picker's 5000 and the
// export's 500, and eleven grid pages at 500 a page.
constexpr int kBulkEmployees = 5003;

// Departments: 研发部 with an active child and an inactive one (which has an active child of its
// own), 销售部, and the built-in top department.
constexpr int kRnd = 91011, kFrontend = 91012, kClosed = 91013, kUnderClosed = 91014, kSales = 91015, kTop = 91016;

// Zero-padded, so that the text equals the dates of an answer character by character. Sixteen
// bytes hold the ten characters of a four-digit year's date and the terminator.
std::string ymd(std::chrono::sys_days d) {
    std::chrono::year_month_day v{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(v.year()), static_cast<unsigned>(v.month()),
                  static_cast<unsigned>(v.day()));
    return buf;
}

// This week's Monday at UTC+8, counted here apart from the server's own reckoning.
std::chrono::sys_days local_monday() {
    using namespace std::chrono;
    // The eight hours are added before the cut to whole days, so the local date is taken and not
    // the UTC one: Sunday 17:00 UTC is already Monday 01:00 here.
    auto today = floor<days>(system_clock::now() + hours(8));
    // iso_encoding counts Monday as 1 and Sunday as 7, so a Monday steps back 0 days and a Sunday
    // 6.
    return today - days(weekday(today).iso_encoding() - 1);
}

// The rows are made once and shared by the whole suite, and the tests compare exact lists and
// totals. A test that adds rows to kOrg therefore has to take them out again, as the paging and
// snapshot tests do.
class RosterGrid : public testing::RosterRoutes {
protected:
    // The order matters: the cells need the ids that the shifts return, and the groups need a
    // default shift's id. Adding an employee, a cell or a group here changes expected values in
    // most tests below.
    static void SetUpTestSuite() {
        start_server();
        department(kOrg, kRnd, "研发部");
        department(kOrg, kFrontend, "前端组", kRnd);
        department(kOrg, kClosed, "停用组", kRnd, 0);
        department(kOrg, kUnderClosed, "活动组", kClosed);
        department(kOrg, kSales, "销售部");
        tessaro::testing::insert_department(db(), {.org_num = kOrg, .id = kTop, .name = "顶级-部门", .default_code = 1});

        // The logins of the three consoles are employees of the organisation as well. With the
        // seven active rows among the nine added below they make the ten that the totals expect.
        admin_ = std::make_unique<Console>(
            console_of({.org_num = kOrg, .id = 910100, .username = "admin9101", .real_name = "管理员"}, 2));
        // The last argument is the managed department, kRnd, while the login itself belongs to
        // kSales. The scope test relies on the two being different.
        manager_ = std::make_unique<Console>(
            console(login({.org_num = kOrg, .id = 910110, .username = "mgr", .real_name = "经理", .department_id = kSales},
                          1, "", n(kRnd))));
        // No department is given here, so this user has no department to see and is left with
        // their own row.
        self_ = std::make_unique<Console>(
            console_of({.org_num = kOrg, .id = 910111, .username = "self1", .real_name = "自己"}, 1));
        // Each row carries a case: a name with outer spaces, a comma and quotes for trimming and
        // CSV quoting, a null name that falls back to the account, and an employee number that
        // matches "zhang" where the account does not. The rows with disable = 0 and is_delete = 1
        // must not show up in any expected list.
        add_employees({
            {.org_num = kOrg, .id = 910101, .username = "zhangsan", .real_name = "张三", .department_id = kRnd,
             .user_num = "E001"},
            {.org_num = kOrg, .id = 910102, .username = "lisi", .real_name = " Li, \"Si\" ", .department_id = kFrontend},
            {.org_num = kOrg, .id = 910103, .username = "wangwu", .real_name = std::nullopt, .department_id = kClosed},
            {.org_num = kOrg, .id = 910104, .username = "zhaoliu", .real_name = "赵六", .department_id = kUnderClosed},
            {.org_num = kOrg, .id = 910105, .username = "sunqi", .real_name = "孙七", .department_id = kSales,
             .user_num = "ZHANG-7"},
            {.org_num = kOrg, .id = 910106, .username = "off", .real_name = "停用", .disable = 0, .department_id = kRnd},
            {.org_num = kOrg, .id = 910107, .username = "gone", .real_name = "删除", .is_delete = 1, .department_id = kRnd},
            {.org_num = kOrg, .id = 910108, .username = "a_b", .real_name = "=1+1"},
            {.org_num = kOrg, .id = 910109, .username = "qianjiu", .real_name = "钱九", .department_id = kSales},
        });
        // Only this employee gets a phone, so the query 139000 can find them by nothing else.
        exec("UPDATE vorn_common.think_admin SET phone = '13900001111' WHERE id = 910108");

        // Times are minutes after midnight: 540 is 09:00 and 1080 is 18:00. The last two arguments
        // add columns and their values to the insert and must stay in step.
        day_ = shift(kOrg, "D", "白班", 540, 1080, ", color_token", ", 'success'");
        // From 1320, 22:00, to 360, 06:00 of the next day. The end is smaller than the start, and
        // the crossing flag is what puts it on the following day.
        night_ = shift(kOrg, "N", "夜班", 1320, 360, ", crosses_midnight, color_token", ", true, 'violet'");
        // The name holds a quote and a comma, so the export has to quote the field and double the
        // inner quote.
        quoted_ = shift(kOrg, "Q", "早\"班,", 480, 1080);
        roster_cell(kOrg, 910101, "2024-03-04", day_, false);
        // A rest day without a shift: the answer has empty shift fields, and the export prints 休.
        roster_cell(kOrg, 910101, "2024-03-05", std::nullopt, true);
        // Only the end is set, to 1200 or 20:00. The start has to come from the shift, which gives
        // 09:00-20:00.
        roster_cell(kOrg, 910101, "2024-03-06", day_, false, "NULL, 1200, NULL, NULL");
        // A rest day that still names the night shift. It makes 910102 count as scheduled, but the
        // shift_id filter for the night shift must pass them over.
        roster_cell(kOrg, 910102, "2024-03-04", night_, true);
        roster_cell(kOrg, 910104, "2024-03-06", night_, false);
        // Only the crossing flag is set. It moves the end to the next day and yet does not count
        // as a custom time, so the export prints the bare shift name.
        roster_cell(kOrg, 910104, "2024-03-07", day_, false, "NULL, NULL, NULL, true");
        // This day lies outside the tested week, so 910105 counts as unscheduled there although a
        // cell exists.
        roster_cell(kOrg, 910105, "2024-03-20", day_, false);
        // Neither a shift nor a rest day, only a window of its own: 600 to 900 is 10:00-15:00, and
        // the export prints it without a name in front.
        roster_cell(kOrg, 910108, "2024-03-08", std::nullopt, false, "600, 900, NULL, NULL");
        // The custom start of 480 equals the shift's own start, but it is set, so the export still
        // prints the times after the name.
        roster_cell(kOrg, 910109, "2024-03-09", quoted_, false, "480, NULL, NULL, NULL", "batch", "备注");

        // A group with neither departments nor users stands for everyone: its member count is 10
        // and its filter lets the whole list pass.
        all_group_ = group(kOrg, "全员", day_);
        pair_group_ = group(kOrg, "两人", std::nullopt, "{910105,910109}");
        // A disabled group is missing from the grid's list of groups, but filtering by its id
        // still works and gives 910101.
        disabled_group_ = group(kOrg, "停用组别", std::nullopt, "{910101}", "{}", ", enabled", ", false");
        // Members are the union of the listed users and the department with its active children:
        // 910101 and 910102 through kRnd, 910105 and 910108 by name. The inactive child stops the
        // descent, so 910103 and 910104 stay out.
        department_group_ = group(kOrg, "研发", night_, "{910108,910105}", "{" + n(kRnd) + "}");

        // The second holiday falls outside the tested week and checks that the answer keeps to its
        // window.
        exec("INSERT INTO attendance_native.holidays (org_num, work_date, name) VALUES (" + n(kOrg) +
             ", '2024-03-08', '妇女节'), (" + n(kOrg) + ", '2024-04-01', '窗外')");
    }
    static void TearDownTestSuite() {
        // The consoles are static and would otherwise live until the program ends, so they are
        // released here, ahead of the base class's teardown.
        admin_.reset();
        manager_.reset();
        self_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A refused
    // request gives an empty object, as its body may be plain text that does not parse as JSON.
    static Json grid(const Console& c, const std::string& query) {
        auto r = c.get("/api/ta/schedules?" + query);
        EXPECT_EQ(r.status, 200) << query << " " << r.body;
        return r.status == 200 ? r.json() : Json::object();
    }
    // Gives JSON null when the user has no cell on that date, so a comparison with an expected
    // cell then fails instead of matching some other cell.
    static Json cell_of(const Json& g, int user, const std::string& date) {
        for (const auto& c : g["schedules"])
            if (c["user_id"] == user && c["work_date"] == date) return c;
        return nullptr;
    }
    // Static because gtest builds a new fixture object for each test, while SetUpTestSuite fills
    // these once for all of them.
    static inline std::unique_ptr<Console> admin_, manager_, self_;
    // The database assigns these ids, so expected values have to name the variables and not fixed
    // numbers.
    static inline std::int64_t day_ = 0, night_ = 0, quoted_ = 0;
    static inline std::int64_t all_group_ = 0, pair_group_ = 0, disabled_group_ = 0, department_group_ = 0;
};

// A fixed week from Monday to Sunday, seven days, so that the seeded cells fall into it whatever
// day the tests run.
constexpr const char* kWeek = "from=2024-03-04&to=2024-03-10";
// The order is compared too. It follows the department id and then the employee id, with those who
// have no department at the end: 910100, 910108, 910111.
const std::vector<int> kEverybody = {910101, 910102, 910103, 910104, 910105, 910109, 910110, 910100, 910108, 910111};

TEST_F(RosterGrid, EveryFilterNarrowsThePageAsItsCaseSays) {
    struct Case {
        std::string query;
        std::vector<int> employees;
    };
    // Zero and negative ids mean no filter, whereas an unknown group id matches nobody. List
    // entries that are not numbers are dropped. department_id and department_ids add up, while
    // different kinds of filter narrow each other. kClosed chosen by its own id brings its child
    // along, although choosing kRnd does not reach either of them.
    const Case cases[] = {
        {"", kEverybody},
        {"query=%20Zhang%20", {910101, 910105}},  // the account name, the employee number
        {"query=%20%E3%80%80", kEverybody},        // white space only
        {"query=zh_ng", {910101, 910105}},          // "_" stands for any one character
        {"query=%25", kEverybody},                  // "%" for any run
        {"query=%E5%89%8D%E7%AB%AF", {910102}},     // 前端: the department's name
        {"query=139000", {910108}},                 // the phone
        {"department_id=" + n(kRnd), {910101, 910102}},
        {"department_ids=" + n(kClosed), {910103, 910104}},
        {"department_id=" + n(kSales) + "&department_ids=" + n(kFrontend) + ",x", {910102, 910105, 910109, 910110}},
        {"department_id=0", kEverybody},
        {"department_ids=0,-3", kEverybody},
        {"user_ids=910103,x%20-1,910105", {910103, 910105}},
        {"group_id=" + n(pair_group_) + "&user_ids=910105,910101", {910105}},
        {"group_id=" + n(all_group_), kEverybody},
        {"group_id=99999999", {}},
        {"group_id=0", kEverybody},
        {"group_id=" + n(disabled_group_), {910101}},
        {"group_id=" + n(department_group_), {910101, 910102, 910105, 910108}},
        {"schedule_state=%20Scheduled%20", {910101, 910102, 910104, 910109, 910108}},
        {"schedule_state=unscheduled", {910103, 910105, 910110, 910100, 910111}},
        {"schedule_state=all", kEverybody},
        {"schedule_state=whatever", kEverybody},
        {"shift_id=" + n(night_), {910104}},  // a rest day of the shift does not count
        {"shift_id=" + n(day_), {910101, 910104}},
        {"shift_id=0", kEverybody},
        {"query=zhang&department_id=" + n(kSales), {910105}},
        {"page_size=5", kEverybody},
        {"page=0&page_size=1000", kEverybody},
        {"page=-3", kEverybody},
        {"page=2&page_size=5", {}},
    };
    // The query is appended to the fixed week, so each case changes the filters or the paging and
    // leaves the window alone.
    for (const Case& c : cases) {
        Json g = grid(*admin_, std::string(kWeek) + "&" + c.query);
        EXPECT_EQ(ids(g["employees"]), c.employees) << c.query;
        // Only the page's employees have their cells listed.
        for (const auto& cell : g["schedules"])
            EXPECT_NE(std::find(c.employees.begin(), c.employees.end(), cell["user_id"].get<int>()), c.employees.end())
                << c.query;
    }

    // The page is 64 bits wide here because one case sends the largest value of that type and
    // expects it back unchanged.
    struct Paging {
        std::string query;
        long long page;
        int page_size, total_employees, total_pages;
    };
    // The page size is held between 10 and 500 and the page is at least 1. Beyond the last page
    // the answer is still a 200, with no employees, a total of 0 and one page. The largest page
    // number times 500 does not fit in 64 bits, so this case also covers the row offset.
    const Paging pages[] = {
        {"", 1, 100, 10, 1},
        {"page_size=5", 1, 10, 10, 1},
        {"page=0&page_size=1000", 1, 500, 10, 1},
        {"page=-3", 1, 100, 10, 1},
        {"page=2&page_size=5", 2, 10, 0, 1},  // beyond the last page
        {"page=9223372036854775807&page_size=500", 9223372036854775807LL, 500, 0, 1},
        {"group_id=99999999", 1, 100, 0, 1},
    };
    for (const Paging& p : pages) {
        Json g = grid(*admin_, std::string(kWeek) + "&" + p.query);
        EXPECT_EQ(g["page"], p.page) << p.query;
        EXPECT_EQ(g["page_size"], p.page_size) << p.query;
        EXPECT_EQ(g["total_employees"], p.total_employees) << p.query;
        EXPECT_EQ(g["total_pages"], p.total_pages) << p.query;
    }

    // Three more employees make a second page of ten.
    exec("INSERT INTO vorn_common.think_admin (id, org_num, username, real_name, department_id) "
         "SELECT 910150 + g, " + n(kOrg) + ", 'extra' || g, '', " + n(kSales) + " FROM generate_series(1, 3) g");
    // The three new rows belong to kSales and so sort before those without a department. The first
    // page ends with them, and the second holds 910100, 910108 and 910111. The answer is taken
    // before the rows are deleted, and the checks run on the copy.
    Json second = grid(*admin_, std::string(kWeek) + "&page_size=10&page=2");
    exec("DELETE FROM vorn_common.think_admin WHERE id BETWEEN 910151 AND 910153");
    EXPECT_EQ(second["total_employees"], 13);
    EXPECT_EQ(second["total_pages"], 2);
    EXPECT_EQ(ids(second["employees"]), (std::vector<int>{910100, 910108, 910111}));
}

TEST_F(RosterGrid, TheWeeksAnswerHoldsItsDepartmentsGroupsHolidaysAndCells) {
    // Three snapshots: one older than a day, one undone, and the newest pending one, which is shown.
    exec("INSERT INTO attendance_native.schedule_batch_snapshots (org_num, summary, from_date, to_date, affected_cells, "
         "created_at) VALUES (" + n(kOrg) + ", '旧', '2024-03-01', '2024-03-02', 1, now() - interval '25 hours')");
    std::int64_t shown = id_of("INSERT INTO attendance_native.schedule_batch_snapshots (org_num, summary, from_date, "
                               "to_date, affected_cells) VALUES (" + n(kOrg) + ", '3人 · 5格 (fill)', '2024-03-04', "
                               "'2024-03-06', 5) RETURNING id");
    // Inserted last, so a choice of the newest row that ignored undone_at would pick this one and
    // not the snapshot whose id was kept.
    exec("INSERT INTO attendance_native.schedule_batch_snapshots (org_num, summary, from_date, to_date, undone_at) "
         "VALUES (" + n(kOrg) + ", '已撤销', '2024-03-04', '2024-03-04', now())");

    Json g = grid(*admin_, kWeek);
    EXPECT_EQ(g["from"], "2024-03-04");
    EXPECT_EQ(g["to"], "2024-03-10");
    EXPECT_EQ(g["dates"], (Json{"2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07", "2024-03-08", "2024-03-09",
                                "2024-03-10"}));
    // Compared with the shift list's own answer, so the two routes must describe a shift in the
    // same way.
    EXPECT_EQ(g["shifts"], admin_->get("/api/ta/shifts").json()["items"]);
    // The inactive department and the built-in one are left out; the active department below the
    // inactive one stays with its parent link, counted on its own.
    EXPECT_EQ(g["departments"], (Json{
        {{"id", kRnd}, {"name", "研发部"}, {"pid", 0}, {"direct_count", 1}, {"total_count", 2}, {"unscheduled_count", 0}},
        {{"id", kFrontend}, {"name", "前端组"}, {"pid", kRnd}, {"direct_count", 1}, {"total_count", 1},
         {"unscheduled_count", 0}},
        {{"id", kUnderClosed}, {"name", "活动组"}, {"pid", kClosed}, {"direct_count", 1}, {"total_count", 1},
         {"unscheduled_count", 0}},
        {{"id", kSales}, {"name", "销售部"}, {"pid", 0}, {"direct_count", 3}, {"total_count", 3},
         {"unscheduled_count", 2}}}));
    // More than the listed departments add up to: 2 under kRnd, 1 and 3 make 6, and 910103 in the
    // inactive department and the three without a department bring it to 10.
    EXPECT_EQ(g["org_total_employees"], 10);
    // These are 910103, 910105, 910110, 910100 and 910111. A rest day counts as scheduled, so
    // 910102 is not among them.
    EXPECT_EQ(g["org_unscheduled_employees"], 5);
    // Enabled groups only; the estimate of 研发 is its department's 2 and its 2 listed users.
    EXPECT_EQ(g["groups"], (Json{
        {{"id", all_group_}, {"name", "全员"}, {"group_type", "fixed"}, {"default_shift_id", day_},
         {"default_shift_name", "白班"}, {"department_ids", Json::array()}, {"user_ids", Json::array()},
         {"member_count", 10}},
        {{"id", pair_group_}, {"name", "两人"}, {"group_type", "fixed"}, {"default_shift_id", nullptr},
         {"default_shift_name", ""}, {"department_ids", Json::array()}, {"user_ids", {910105, 910109}},
         {"member_count", 2}},
        {{"id", department_group_}, {"name", "研发"}, {"group_type", "fixed"}, {"default_shift_id", night_},
         {"default_shift_name", "夜班"}, {"department_ids", {kRnd}}, {"user_ids", {910108, 910105}},
         {"member_count", 4}}}));
    // The insert gave neither kind nor region, so these two are the defaults. The holiday of 1
    // April is outside the window and absent.
    EXPECT_EQ(g["holidays"], (Json{{{"work_date", "2024-03-08"}, {"name", "妇女节"}, {"kind", "holiday"}, {"region", "CN"}}}));
    Json batch = g["recent_batch"];
    EXPECT_EQ(batch["id"], shown);
    EXPECT_EQ(batch["summary"], "3人 · 5格 (fill)");
    EXPECT_EQ(batch["from_date"], "2024-03-04");
    EXPECT_EQ(batch["to_date"], "2024-03-06");
    EXPECT_EQ(batch["affected_cells"], 5);
    // The row was stamped with the current time, so no fixed text can be expected. The database
    // formats the same instant in the same zone, and the two strings are compared.
    EXPECT_EQ(batch["created_local"], scalar("SELECT to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI') "
                                             "FROM attendance_native.schedule_batch_snapshots WHERE id = " + n(shown)));
    // The stored name has a space at both ends, and the answer must carry it trimmed. A missing
    // employee number reads as an empty string, not null.
    EXPECT_EQ(g["employees"][1], (Json{{"id", 910102}, {"username", "lisi"}, {"name", "Li, \"Si\""},
                                       {"employee_no", ""}, {"department_id", kFrontend}, {"department_name", "前端组"}}));
    EXPECT_EQ(g["employees"][2]["name"], "wangwu") << "no real name: the account";
    EXPECT_EQ(g["employees"][2]["department_name"], "停用组");
    // Index 7 is 910100, who has no department, and that reads as 0 and not as null.
    EXPECT_EQ(g["employees"][7]["department_id"], 0);

    // Nine cells are seeded, and the one of 20 March falls away.
    EXPECT_EQ(g["schedules"].size(), 8u) << "the cell outside the window is not listed";
    // A custom end alone keeps the shift's start.
    EXPECT_EQ(cell_of(g, 910101, "2024-03-06"),
              (Json{{"user_id", 910101}, {"work_date", "2024-03-06"}, {"shift_id", day_}, {"shift_code", "D"},
                    {"shift_name", "白班"}, {"color_token", "success"}, {"is_rest_day", false}, {"source", "manual"},
                    {"note", ""}, {"custom_start_minute", nullptr}, {"custom_end_minute", 1200},
                    {"custom_flexible_minutes", nullptr}, {"custom_crosses_midnight", nullptr},
                    {"has_custom_time", true}, {"effective_start_minute", 540}, {"effective_end_minute", 1200},
                    {"effective_flexible_minutes", 0}, {"effective_crosses_midnight", false},
                    {"effective_start_label", "09:00"}, {"effective_end_label", "20:00"}}));
    // Without a shift the cell still has display values: the colour info and the window 09:00 to
    // 18:00.
    Json rest = cell_of(g, 910101, "2024-03-05");
    EXPECT_EQ(rest["shift_code"], "");
    EXPECT_EQ(rest["shift_name"], "");
    EXPECT_EQ(rest["color_token"], "info");
    EXPECT_EQ(rest["effective_start_label"], "09:00");
    EXPECT_EQ(rest["effective_end_label"], "18:00");
    // The shift runs from 540 to 1080. The flag alone leaves both minutes as they are and only
    // puts +1 in front of the end label.
    Json crossing_only = cell_of(g, 910104, "2024-03-07");
    EXPECT_EQ(crossing_only["has_custom_time"], false);
    EXPECT_EQ(crossing_only["effective_end_label"], "+1 18:00");
    // Here the crossing comes from the shift itself: 1320 reads as 22:00 and 360 as 06:00 on the
    // next day.
    Json night = cell_of(g, 910104, "2024-03-06");
    EXPECT_EQ(night["effective_start_label"], "22:00");
    EXPECT_EQ(night["effective_end_label"], "+1 06:00");
    EXPECT_EQ(night["color_token"], "violet");

    // Undoing the shown snapshot makes the grid show none: the older one is past its day.
    exec("UPDATE attendance_native.schedule_batch_snapshots SET undone_at = now() WHERE id = " + n(shown));
    EXPECT_TRUE(grid(*admin_, kWeek)["recent_batch"].is_null());
    // Clears the snapshots of this organisation, the old and the undone one included, so that
    // other tests of the suite start without any.
    exec("DELETE FROM attendance_native.schedule_batch_snapshots WHERE org_num = " + n(kOrg));
}

TEST_F(RosterGrid, TheWindowFallsBackAndIsCutWithoutAnError) {
    struct Case {
        std::string query;
        std::string from, to;
        std::size_t days;
    };
    const std::string monday = ymd(local_monday());
    // Thirteen days after Monday is the Sunday of the following week. Both ends count, which makes
    // the default window fourteen days.
    const std::string sunday_after = ymd(local_monday() + std::chrono::days(13));
    // An end before the start gives seven days from the start. Too long a window keeps its start
    // and is cut to 63 days: 1 January plus 62 is 3 March in a leap year. A start that is no real
    // date, such as 30 February, brings back the default window, while spaces and a one-digit
    // month still read.
    const Case cases[] = {
        {"", monday, sunday_after, 14},
        {"from=2024-03-10&to=2024-03-01", "2024-03-10", "2024-03-16", 7},
        {"from=2024-01-01&to=2024-12-31", "2024-01-01", "2024-03-03", 63},
        {"from=2024-02-30", monday, sunday_after, 14},
        {"from=%202024-3-4%20", "2024-03-04", "2024-03-17", 14},
        {"from=2024-03-04&to=", "2024-03-04", "2024-03-17", 14},
    };
    for (const Case& c : cases) {
        Json g = grid(*admin_, c.query);
        EXPECT_EQ(g["from"], c.from) << c.query;
        EXPECT_EQ(g["to"], c.to) << c.query;
        EXPECT_EQ(g["dates"].size(), c.days) << c.query;
    }
}

TEST_F(RosterGrid, AScopedUserSeesTheirDepartmentsAndAUserWithoutOneSeesThemselves) {
    // The manager's own department lies outside the departments they manage.
    Json m = grid(*manager_, kWeek);
    // 910110 is missing from their own list: what they manage decides, not where they belong. The
    // closed department under kRnd stays out as well.
    EXPECT_EQ(ids(m["employees"]), (std::vector<int>{910101, 910102}));
    EXPECT_EQ(ids(m["departments"]), (std::vector<int>{kRnd, kFrontend}));
    // The organisation totals are those of the user's scope, so the manager gets 2 where the admin
    // gets 10.
    EXPECT_EQ(m["org_total_employees"], 2);
    EXPECT_EQ(m["org_unscheduled_employees"], 0);
    // The count is an estimate and not a list of visible members: the pair group names two users
    // outside this scope and still reads 2, while the department group, 4 for the admin, reads 2
    // here.
    for (const auto& group : m["groups"]) EXPECT_EQ(group["member_count"], 2) << group.dump();
    // A department filter can only narrow the scope. Asking for one outside it gives an empty page
    // and not a refusal.
    EXPECT_EQ(ids(grid(*manager_, std::string(kWeek) + "&department_id=" + n(kSales))["employees"]), std::vector<int>{});
    EXPECT_EQ(ids(grid(*manager_, std::string(kWeek) + "&department_id=" + n(kFrontend))["employees"]),
              std::vector<int>{910102});

    Json s = grid(*self_, kWeek);
    EXPECT_EQ(ids(s["employees"]), std::vector<int>{910111});
    EXPECT_EQ(s["departments"], Json::array());
    EXPECT_EQ(s["org_total_employees"], 1);
    EXPECT_EQ(s["org_unscheduled_employees"], 1);
    // For a user who sees only themselves the department filter has no effect: they are not in
    // kRnd and still get their own row.
    EXPECT_EQ(ids(grid(*self_, std::string(kWeek) + "&department_id=" + n(kRnd))["employees"]), std::vector<int>{910111});
    Json picked = self_->get("/api/ta/schedules/staff-picker?" + std::string(kWeek)).json();
    EXPECT_EQ(ids(picked["items"]), std::vector<int>{910111});
    EXPECT_EQ(picked["departments"], Json::array());
}

TEST_F(RosterGrid, AQueryThatDoesNotReadIsRefusedAndAMissingLoginComesFirst) {
    struct Case {
        std::string query;
        std::string detail;
    };
    // The limits show the widths: 2147483648 is one above the largest 32-bit integer, so
    // department_id is 32 bits wide, and the group id is one below the smallest 64-bit one. An
    // empty value is an error too, not a missing key.
    const Case cases[] = {
        {"page_size=abc", "invalid digit found in string"},
        {"page_size=", "cannot parse integer from empty string"},
        {"department_id=2147483648", "number too large to fit in target type"},
        {"group_id=-9223372036854775809", "number too small to fit in target type"},
        {"page=1&page=2", "duplicate field `page`"},
    };
    for (const std::string route : {"/api/ta/schedules?", "/api/ta/schedules/export?", "/api/ta/schedules/staff-picker?"})
        for (const Case& c : cases) {
            // The picker has no department_id: that key is ignored there.
            if (route.find("picker") != std::string::npos && c.query.starts_with("department_id")) continue;
            auto r = admin_->get(route + c.query);
            EXPECT_EQ(r.status, 400) << route << c.query;
            EXPECT_EQ(r.body, "Failed to deserialize query string: " + c.detail) << route << c.query;
        }
    // Only the words true and false read as a boolean, so 1 is refused.
    auto picker = admin_->get("/api/ta/schedules/staff-picker?ids_only=1");
    EXPECT_EQ(picker.status, 400);
    EXPECT_EQ(picker.body, "Failed to deserialize query string: provided string was not `true` or `false`");
    // Keys the picker does not know are ignored.
    EXPECT_EQ(admin_->get("/api/ta/schedules/staff-picker?user_ids=zz&department_id=x").status, 200);

    // The first target also has a page size that does not read. Its answer must be 401 and not
    // 400, which shows that the login is checked before the query is read.
    for (const std::string target : {"/api/ta/schedules?page_size=abc", "/api/ta/schedules/export",
                                     "/api/ta/schedules/staff-picker"}) {
        auto r = server_->client().get(target);
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.body, tessaro::testing::error_body("请重新登录")) << target;
    }
}

TEST_F(RosterGrid, TheExportIsTheGridAsCsvBytes) {
    // The page of the query does not matter: the export is always the first 500 employees.
    auto r = admin_->get("/api/ta/schedules/export?" + std::string(kWeek) + "&page=3&page_size=10");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"attendance-roster-2024-03-04-to-2024-03-10.csv\"");
    // Starts with the UTF-8 byte order mark. A cell reads as 休 for a rest day even when it names a
    // shift, as the shift's name alone, or with the times in brackets when a custom start or end
    // is set. The employees come in the grid's order, and each line ends with a bare line feed,
    // the last one too.
    const std::string golden =
        "\xEF\xBB\xBF"
        "工号,姓名,账号,部门,2024-03-04,2024-03-05,2024-03-06,2024-03-07,2024-03-08,2024-03-09,2024-03-10\n"
        "E001,张三,zhangsan,研发部,白班,休,白班(09:00-20:00),,,,\n"
        ",\"Li, \"\"Si\"\"\",lisi,前端组,休,,,,,,\n"
        ",wangwu,wangwu,停用组,,,,,,,\n"
        ",赵六,zhaoliu,活动组,,,夜班,白班,,,\n"
        "ZHANG-7,孙七,sunqi,销售部,,,,,,,\n"
        ",钱九,qianjiu,销售部,,,,,,\"早\"\"班,(08:00-18:00)\",\n"
        ",经理,mgr,销售部,,,,,,,\n"
        ",管理员,admin9101,,,,,,,,\n"
        ",=1+1,a_b,,,,,,(10:00-15:00),,\n"
        ",自己,self1,,,,,,,,\n";
    EXPECT_EQ(r.body, golden);

    // A window cut to 63 days names its cut end; the manager's file holds their departments only.
    auto cut = admin_->get("/api/ta/schedules/export?from=2024-01-01&to=2024-12-31&user_ids=910101");
    // The file name carries the window after the cut, so it agrees with the columns and not with
    // the dates asked for.
    EXPECT_EQ(cut.header("content-disposition"), "attachment; filename=\"attendance-roster-2024-01-01-to-2024-03-03.csv\"");
    std::string head = cut.body.substr(0, cut.body.find('\n'));
    // Four fixed columns and 63 dates are 67 fields, which takes 66 commas.
    EXPECT_EQ(std::count(head.begin(), head.end(), ','), 3 + 63);
    EXPECT_TRUE(head.ends_with(",2024-03-03"));
    auto scoped = manager_->get("/api/ta/schedules/export?" + std::string(kWeek));
    // One line feed for the header and one for each of the manager's two employees. Counting works
    // because no name or shift in this file contains a line break.
    EXPECT_EQ(std::count(scoped.body.begin(), scoped.body.end(), '\n'), 3);
    // No employee passes: the header line alone.
    auto none = admin_->get("/api/ta/schedules/export?" + std::string(kWeek) + "&group_id=99999999");
    EXPECT_EQ(none.body, "\xEF\xBB\xBF工号,姓名,账号,部门,2024-03-04,2024-03-05,2024-03-06,2024-03-07,2024-03-08,"
                         "2024-03-09,2024-03-10\n");
}

TEST_F(RosterGrid, ThePickerPagesMarksCellsAndKeepsItsHeadCounts) {
    const std::string week(kWeek);
    Json all = admin_->get("/api/ta/schedules/staff-picker?" + week).json();
    EXPECT_EQ(all["total"], 10);
    EXPECT_EQ(all["page"], 1);
    // The picker has its own default page size of 60, where the grid uses 100.
    EXPECT_EQ(all["page_size"], 60);
    EXPECT_EQ(ids(all["items"]), kEverybody);
    EXPECT_EQ(all["items"][0], (Json{{"id", 910101}, {"username", "zhangsan"}, {"name", "张三"}, {"employee_no", "E001"},
                                     {"department_id", kRnd}, {"department_name", "研发部"}, {"has_schedule", true}}));
    EXPECT_EQ(all["items"][1]["has_schedule"], true) << "a rest day counts";
    EXPECT_EQ(all["items"][2]["has_schedule"], false);
    // The same list as the grid's but without unscheduled_count. It is kept in a variable because
    // every case below must return it unchanged.
    const Json departments{
        {{"id", kRnd}, {"name", "研发部"}, {"pid", 0}, {"direct_count", 1}, {"total_count", 2}},
        {{"id", kFrontend}, {"name", "前端组"}, {"pid", kRnd}, {"direct_count", 1}, {"total_count", 1}},
        {{"id", kUnderClosed}, {"name", "活动组"}, {"pid", kClosed}, {"direct_count", 1}, {"total_count", 1}},
        {{"id", kSales}, {"name", "销售部"}, {"pid", 0}, {"direct_count", 3}, {"total_count", 3}}};
    EXPECT_EQ(all["departments"], departments);

    struct Case {
        std::string query;
        std::vector<int> items;
        int total;
    };
    // An unknown state means no filter, and here a capital letter is enough to make it unknown,
    // unlike in the grid. As in the grid, a page beyond the last reads as empty with a total of 0;
    // page_size=5 is first raised to 10, so its second page is already beyond.
    const Case cases[] = {
        {"schedule_state=%20scheduled%20", {910101, 910102, 910104, 910109, 910108}, 5},
        {"schedule_state=Scheduled", kEverybody, 10},  // letter case counts here
        {"schedule_state=unscheduled", {910103, 910105, 910110, 910100, 910111}, 5},
        {"query=%25", kEverybody, 10},
        {"query=%20", kEverybody, 10},
        {"department_ids=" + n(kClosed), {910103, 910104}, 2},
        {"group_id=" + n(pair_group_), {910105, 910109}, 2},
        {"group_id=0&shift_id=0", kEverybody, 10},
        {"group_id=99999999", {}, 0},
        {"shift_id=" + n(night_), {910104}, 1},
        {"page_size=5&page=2", {}, 0},
        {"page=2", {}, 0},
    };
    for (const Case& c : cases) {
        Json p = admin_->get("/api/ta/schedules/staff-picker?" + week + "&" + c.query).json();
        EXPECT_EQ(ids(p["items"]), c.items) << c.query;
        EXPECT_EQ(p["total"], c.total) << c.query;
        EXPECT_EQ(p["departments"], departments) << "the head counts ignore the filters: " << c.query;
    }
    // The picker holds its page size between 10 and 200, and a negative page is accepted.
    Json sized = admin_->get("/api/ta/schedules/staff-picker?page_size=5").json();
    EXPECT_EQ(sized["page_size"], 10);
    EXPECT_EQ(admin_->get("/api/ta/schedules/staff-picker?page_size=500&page=-1").json()["page_size"], 200);

    // In this mode the answer has just items and total, and an item loses has_schedule, which
    // leaves six fields. The filters still apply.
    Json only = admin_->get("/api/ta/schedules/staff-picker?" + week + "&ids_only=true&schedule_state=scheduled").json();
    EXPECT_EQ(only.size(), 2u);
    EXPECT_EQ(only["total"], 5);
    EXPECT_EQ(ids(only["items"]), (std::vector<int>{910101, 910102, 910104, 910109, 910108}));
    EXPECT_FALSE(only["items"][0].contains("has_schedule"));
    EXPECT_EQ(only["items"][0].size(), 6u);

    Json m = manager_->get("/api/ta/schedules/staff-picker?" + week).json();
    EXPECT_EQ(ids(m["items"]), (std::vector<int>{910101, 910102}));
    // The head counts follow the user's scope even though they ignore the filters: kRnd and its
    // active child remain.
    EXPECT_EQ(m["departments"], (Json{departments[0], departments[1]}));
}

TEST_F(RosterGrid, ALargeOrganisationIsCutAtFiveThousandAndItsExportAtFiveHundred) {
    // The login is an employee too and has the lowest id, so it takes the first place in the lists
    // below and shifts the generated ones by one.
    Console bulk = console_of({.org_num = kBulkOrg, .id = 9300000, .username = "bulkadmin"}, 2);
    // One statement generates the rows. Their empty names make the account appear as the name in
    // the export.
    exec("INSERT INTO vorn_common.think_admin (id, org_num, username, real_name) SELECT 9300000 + g, " + n(kBulkOrg) +
         ", 'bulk' || g, '' FROM generate_series(1, " + n(kBulkEmployees) + ") g");
    Json only = bulk.get("/api/ta/schedules/staff-picker?ids_only=true").json();
    // The total is cut together with the list: it says 5000, not 5004.
    EXPECT_EQ(only["total"], 5000);
    ASSERT_EQ(only["items"].size(), 5000u);
    EXPECT_EQ(only["items"][0]["id"], 9300000);
    // Item 0 is the login 9300000, so the item at index 4999 is 9304999.
    EXPECT_EQ(only["items"][4999]["id"], 9304999);

    auto file = bulk.get("/api/ta/schedules/export?page=3");
    // The header and 500 employees. The page=3 of the query has no effect.
    EXPECT_EQ(std::count(file.body.begin(), file.body.end(), '\n'), 1 + 500);
    // The login takes the first of the 500 lines, so the last is bulk499. It begins with an empty
    // employee number, then the account twice, once in place of the name.
    EXPECT_NE(file.body.find("\n,bulk499,bulk499,"), std::string::npos);
    EXPECT_EQ(file.body.find(",bulk500,"), std::string::npos) << "the 501st employee is not exported";
    Json g = bulk.get("/api/ta/schedules?page_size=100000").json();
    EXPECT_EQ(g["page_size"], 500);
    EXPECT_EQ(g["total_employees"], kBulkEmployees + 1);
    // 5004 employees at 500 a page fill ten pages and leave four for an eleventh.
    EXPECT_EQ(g["total_pages"], 11);
}

TEST_F(RosterGrid, TwentyGridsAtOnceAllAnswerOnAPoolOfTen) {
    // Each grid reads five things side by side; none holds a connection while it waits for another,
    // so twice as many grids as the test server's ten connections still all get through.
    const std::string expected = admin_->get("/api/ta/schedules?" + std::string(kWeek)).body;
    // Sized before any thread starts, so each thread writes its own element and the vector is not
    // moved meanwhile. No lock is needed for the results.
    std::vector<tessaro::testing::HttpResult> answers(20);
    std::vector<std::thread> callers;
    // The index is captured by value: by reference, a thread could read it after the loop had
    // moved on and write to another thread's slot.
    for (std::size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&, i] { answers[i] = admin_->get("/api/ta/schedules?" + std::string(kWeek)); });
    // The answers may be read only after this. A thread that is destroyed without being joined
    // ends the program.
    for (auto& t : callers) t.join();
    for (const auto& a : answers) {
        EXPECT_EQ(a.status, 200) << a.body.substr(0, 200);
        // Compared byte by byte with the answer of a single call, so neither the order of lists
        // nor any content may depend on which read finishes first.
        EXPECT_EQ(a.body, expected);
    }
}

// Uses its own organisation, as tokens are matched against all staff the user can see, and the
// roster's employees would add candidates.
class PastedStaff : public testing::RosterRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        department(kPasteOrg, 91021, "一部");
        department(kPasteOrg, 91022, "二部");
        admin_ = std::make_unique<Console>(console_of({.org_num = kPasteOrg, .id = 910201, .username = "boss"}, 2));
        self_ = std::make_unique<Console>(
            console_of({.org_num = kPasteOrg, .id = 910213, .username = "me", .department_id = 91022}, 0));
        // The rows overlap on purpose. The account of 910202 is the real name of 910207, two
        // employees share a name with nothing to tell them apart, and two others share one that is
        // also the employee number of 910212. One name has spaces around it and must still match.
        add_employees({
            {.org_num = kPasteOrg, .id = 910202, .username = "alice", .real_name = "Alice Wang", .department_id = 91021},
            {.org_num = kPasteOrg, .id = 910203, .username = "bob2", .real_name = "bob", .department_id = 91021},
            {.org_num = kPasteOrg, .id = 910204, .username = "zw1", .real_name = "张伟", .department_id = 91021},
            {.org_num = kPasteOrg, .id = 910205, .username = "zw2", .real_name = " 张伟 ", .department_id = 91022},
            {.org_num = kPasteOrg, .id = 910206, .username = "carol", .real_name = ""},
            {.org_num = kPasteOrg, .id = 910207, .username = "dave", .real_name = "alice"},
            {.org_num = kPasteOrg, .id = 910208, .username = "erin", .disable = 0},
            {.org_num = kPasteOrg, .id = 910209, .username = "frank", .is_delete = 1},
            {.org_num = kPasteOrg, .id = 910211, .username = "ll1", .real_name = "李雷"},
            {.org_num = kPasteOrg, .id = 910212, .username = "ll2", .real_name = "李雷", .user_num = "李雷"},
        });
        // The same employee gets a phone and an address with capitals, so that three different
        // tokens can lead to one person.
        exec("UPDATE vorn_common.think_admin SET phone = '13700000000', email = 'Carol@Example.com' WHERE id = 910206");
    }
    static void TearDownTestSuite() {
        admin_.reset();
        self_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // Sends the text as JSON and expects a 200: tokens that match nobody are part of the answer
    // and not an error.
    static Json paste(const Console& c, const std::string& text) {
        auto r = c.send("POST", "/api/ta/schedules/staff-picker/match-paste", Json{{"text", text}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    static inline std::unique_ptr<Console> admin_, self_;
};

TEST_F(PastedStaff, TokensMatchByIdentifierThenByNameEachEmployeeOnce) {
    // The signs are separators of several kinds, and a leading @ is dropped. The first token finds
    // 910202 by account, so the real name of 910207 is not tried. ALICE, the phone and the address
    // lead to employees already matched and add nothing. Matches keep the order in which they
    // first appear in the text.
    Json r = paste(*admin_, "@alice、bob；ALICE\n张伟,李雷 carol 13700000000\tCAROL@example.com erin frank nobody\u3000@@");
    EXPECT_EQ(ids(r["matched"]), (std::vector<int>{910202, 910203, 910212, 910206}));
    EXPECT_EQ(r["matched"][0], (Json{{"id", 910202}, {"username", "alice"}, {"name", "Alice Wang"}, {"employee_no", ""},
                                     {"department_id", 91021}, {"department_name", "一部"}}));
    EXPECT_EQ(r["matched"][3]["name"], "carol") << "an empty real name reads as the account";
    ASSERT_EQ(r["ambiguous"].size(), 1u);
    EXPECT_EQ(r["ambiguous"][0]["token"], "张伟");
    std::vector<int> candidates = ids(r["ambiguous"][0]["candidates"]);
    // Sorted before comparing, so the test does not depend on the order of the candidates.
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<int>{910204, 910205}));
    // The disabled and the deleted employee are reported just like an account that does not exist.
    EXPECT_EQ(r["unmatched"], (Json{"erin", "frank", "nobody"}));
    EXPECT_EQ(r.size(), 3u);
}

TEST_F(PastedStaff, ATextWithoutTokensIsThreeEmptyListsAndTheCutIsTwoThousand) {
    const Json empty{{"ambiguous", Json::array()}, {"matched", Json::array()}, {"unmatched", Json::array()}};
    // Separators and lone @ signs yield no token at all, and the three lists are present even when
    // empty.
    EXPECT_EQ(paste(*admin_, " ,;，；、\n\t@@ @ \u3000"), empty);
    std::string many;
    // Every third token is followed by a line feed and the others by a comma, so the cut is
    // counted across lines: t1,t2,t3, then a new line.
    for (int i = 1; i <= 2500; ++i) many += "t" + n(i) + (i % 3 ? "," : "\n");
    Json r = paste(*admin_, many);
    // The first 2000 tokens are kept in order, up to t2000. The other 500 appear in none of the
    // lists, and the answer is still a 200.
    ASSERT_EQ(r["unmatched"].size(), 2000u);
    EXPECT_EQ(r["unmatched"][1999], "t2000");
}

TEST_F(PastedStaff, OnlyTheVisibleStaffCanMatch) {
    Json r = paste(*self_, "alice me boss");
    // The user belongs to department 91022 but sees only their own row, so the accounts of others
    // come back as unmatched, with no sign that they exist.
    EXPECT_EQ(ids(r["matched"]), std::vector<int>{910213});
    EXPECT_EQ(r["unmatched"], (Json{"alice", "boss"}));
}

TEST_F(PastedStaff, TheBodyReaderAndTheLayersRefuseFirst) {
    auto missing = admin_->send("POST", "/api/ta/schedules/staff-picker/match-paste", Json{{"txt", "a"}});
    // The body is valid JSON without the needed field, which gives 422. JSON that breaks off gives
    // 400, further below.
    EXPECT_EQ(missing.status, 422);
    EXPECT_TRUE(missing.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `text`"))
        << missing.body;
    // The text itself is valid JSON: the content type alone causes the refusal.
    auto plain = admin_->send_text("POST", "/api/ta/schedules/staff-picker/match-paste", "{\"text\":\"a\"}", "text/plain");
    EXPECT_EQ(plain.status, 415);
    auto broken = admin_->send_text("POST", "/api/ta/schedules/staff-picker/match-paste", "{\"text\":", "application/json");
    EXPECT_EQ(broken.status, 400);
    EXPECT_TRUE(broken.body.starts_with("Failed to parse the request body as JSON")) << broken.body;
    // A write without a login or the action header is refused by the layers before any reading.
    auto anonymous = server_->client().send_json("POST", "/api/ta/schedules/staff-picker/match-paste",
                                                 Json{{"text", "alice"}}, {});
    // A write gets 403 here, whereas the reads without a login in the roster tests get 401. The
    // body is well formed, so the refusal cannot come from reading it.
    EXPECT_EQ(anonymous.status, 403);
    EXPECT_EQ(anonymous.body, tessaro::testing::error_body("当前账号没有此权限"));
}

}  // namespace
}  // namespace tessaro::ta
