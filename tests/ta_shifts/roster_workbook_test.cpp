// The roster workbooks through the real server: the roster export and its template (headers, holiday
// and weekend marks, cell labels and styles, the drop-down validation, the guide sheet, the file
// names), their query refusals and filters, and the workbook of rejected import rows with its right.
// Every workbook is read back through the project's package reader and checked independently.
#include <gtest/gtest.h>

#include "roster_fixture.hpp"
#include "roster_workbook_reading.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using testing::n;
using testing::q;

// Seeds one organisation once for the whole suite, then exports its roster as workbooks and
// compares single cells, styles and row numbers with what the seed must give. Exports go through
// `fetch`, which checks the response headers and the archive before handing back the parsed
// sheets. The rejected-rows test posts its own data instead and calls the two readers directly,
// because its workbook has one sheet and not two. Expected labels depend on the seeded minutes and
// dates, so a change in `SetUpTestSuite` moves expectations in the tests that export.
constexpr int kOrg = 9321;
constexpr int kDept = 93211;
constexpr std::string_view kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

class RosterWorkbooks : public testing::RosterRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        department(kOrg, kDept, "研发部");
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 932100, .department_id = kDept}, 2));
        add_employees({{.org_num = kOrg, .id = 932101, .username = "amy", .real_name = "艾米", .department_id = kDept,
                        .user_num = "E1"},
                       {.org_num = kOrg, .id = 932102, .username = "ben", .real_name = "本", .department_id = kDept}});
        // Minutes count from midnight: 540 to 1080 is 09:00-18:00, and 1320 to 390 is 22:00 to
        // 06:30 of the next day. The guide sheet assertions repeat these as text.
        day_ = shift(kOrg, "D", "白班", 540, 1080);
        night_ = shift(kOrg, "N", "夜班", 1320, 390, ", crosses_midnight, flexible_minutes", ", true, 15");
        // Disabled on purpose: the guide's list in A2:A5 holds two shifts, the rest mark and the
        // clear entry, so this one appearing there would break the formula check.
        shift(kOrg, "X", "停用", 540, 1080, ", enabled", ", false");
        // The first date is a Saturday that is also a holiday, the second a Sunday turned into a
        // working day, so both kinds of mark meet a weekend.
        exec("INSERT INTO attendance_native.holidays (org_num, work_date, kind, name) VALUES (" + n(kOrg) +
             ", '2026-10-03', 'holiday', '国庆节'), (" + n(kOrg) + ", '2026-10-11', 'workday_override', '国庆节调休')");
        // Five days for one employee, each giving another label: plain shift, rest day, own hours
        // without a shift, own hours equal to the night shift's, and a night whose last value,
        // false, overrides the shift's midnight crossing. The other employee gets no cells.
        roster_cell(kOrg, 932101, "2026-09-28", day_, false);
        roster_cell(kOrg, 932101, "2026-09-29", day_, true);
        roster_cell(kOrg, 932101, "2026-09-30", std::nullopt, false, "600, 1140, NULL, NULL");
        roster_cell(kOrg, 932101, "2026-10-01", night_, false, "1320, 390, NULL, NULL");
        roster_cell(kOrg, 932101, "2026-10-02", night_, false, "1320, NULL, NULL, false");
    }
    static void TearDownTestSuite() {
        // The console is a static of the suite, so it is released here, ahead of the base
        // teardown, and not at program exit.
        admin_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // Fits only exports with a roster sheet and a guide sheet, since the independent check is told
    // to expect two. The expectations here do not stop the test: a body that is no package is
    // reported and comes back as a workbook without sheets.
    static testing::ReadWorkbook fetch(const std::string& target, const std::string& file_name) {
        auto r = admin_->get(target);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("content-type"), kXlsxType);
        EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"" + file_name + "\"");
        EXPECT_EQ(testing::independent_check(r.body, 2), "");
        return testing::read_workbook(r.body);
    }
    static inline std::unique_ptr<Console> admin_;
    static inline std::int64_t day_ = 0, night_ = 0;
};

TEST_F(RosterWorkbooks, TheRosterOpensWithItsHeadersMarksLabelsAndList) {
    auto book = fetch("/api/ta/schedules/export-xlsx?from=2026-09-28&to=2026-10-11&user_ids=932101,932102",
                      "attendance-roster-2026-09-28-to-2026-10-11.xlsx");
    ASSERT_EQ(book.sheet_names, (std::vector<std::string>{"排班表", "班次代码与填写说明"}));
    // Fatal, because both sheets are indexed below.
    ASSERT_EQ(book.sheets.size(), 2u);
    const auto& s = book.sheets[0];
    const auto* pane = s.element("pane");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->at("xSplit"), "4");
    EXPECT_EQ(pane->at("ySplit"), "2");
    EXPECT_EQ(pane->at("topLeftCell"), "E3");
    EXPECT_EQ(pane->at("state"), "frozen");
    // The index counts from zero among the `col` elements, so 4 is the fifth, after those of the
    // fixed columns A to D. One element spans all dates: 14 days from column 5 end at column 18,
    // which is E to R.
    const auto* dates = s.element("col", 4);
    ASSERT_NE(dates, nullptr);
    EXPECT_EQ(dates->at("min") + "-" + dates->at("max"), "5-18");

    EXPECT_EQ(s.text("A1") + s.text("D1") + s.text("E1") + s.text("R1"), "工号部门2026-09-282026-10-11");
    EXPECT_EQ(s.style("E1"), 1);
    EXPECT_EQ(s.text("A2"), "优先匹配");
    EXPECT_EQ(s.style("A2"), 2);
    EXPECT_EQ(s.text("E2"), "周一");
    EXPECT_EQ(s.style("E2"), 2);
    // Date columns start at E for 09-28, so J is five days later, 10-03, and R is thirteen days
    // later, 10-11. A named day shows its name with a rest or work mark; K, a plain Sunday, shows
    // only the weekend mark.
    EXPECT_EQ(s.text("J2"), "周六 · 国庆节(休)");
    EXPECT_EQ(s.style("J2"), 3);
    EXPECT_EQ(s.text("K2"), "周日(周末)");
    EXPECT_EQ(s.text("R2"), "周日 · 国庆节调休(班)");
    EXPECT_EQ(s.style("R2"), 3);

    EXPECT_EQ(s.text("A3") + "|" + s.text("B3") + "|" + s.text("C3") + "|" + s.text("D3"), "E1|艾米|amy|研发部");
    EXPECT_EQ(s.style("B3"), 8);
    struct Cell {
        const char* ref;
        std::string text;
        int style;
    };
    // G3 has no shift, yet 600 and 1140 still give a label with 10:00-19:00. H3 takes the "+1"
    // from the shift because its own crossing value is NULL. I3 takes its missing end, 390, from
    // the shift but drops the "+1" through its own false. Own hours give style 5 even where they
    // equal the shift's.
    for (const Cell& c : {Cell{"E3", "白班", 4}, Cell{"F3", "休", 6}, Cell{"G3", "弹性研发班(10:00-19:00)", 5},
                          Cell{"H3", "夜班(22:00-+1 06:30)", 5}, Cell{"I3", "夜班(22:00-06:30)", 5}}) {
        EXPECT_EQ(s.text(c.ref), c.text) << c.ref;
        EXPECT_EQ(s.style(c.ref), c.style) << c.ref;
    }
    // Empty cells keep the style of their date; the second employee has none filled.
    EXPECT_EQ(s.style("J3"), 3);
    // L is 10-05, an ordinary Monday, so its empty cell has the same style as a plain shift,
    // unlike Saturday's J3.
    EXPECT_EQ(s.style("L3"), 4);
    // `at` throws if the cell is absent, so this also demands that the empty cell is written, only
    // without inline text.
    EXPECT_FALSE(s.cells.at("L4").inline_string);
    EXPECT_EQ(s.style("E4"), 4);
    EXPECT_EQ(s.row_refs, (std::vector<std::string>{"1", "2", "3", "4"}));

    const auto* list = s.element("dataValidation");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->at("type"), "list");
    EXPECT_EQ(list->at("errorStyle"), "warning");
    // The list reaches 50 rows from row 3, however few employees are exported, so rows added by
    // hand get it too.
    EXPECT_EQ(list->at("sqref"), "E3:R52");
    EXPECT_EQ(list->at("promptTitle"), "选择班次或输入自定义时段");
    EXPECT_EQ(s.formula, "'班次代码与填写说明'!$A$2:$A$5");

    const auto& g = book.sheets[1];
    EXPECT_EQ(g.text("A1"), "下拉选项(班次名)");
    EXPECT_EQ(g.text("A2") + "|" + g.text("B2") + "|" + g.text("C2") + "|" + g.text("D2"), "白班|D|09:00-18:00|固定");
    EXPECT_EQ(g.text("E2"), "填「白班」或「D」，自定义时段可写「白班(10:00-19:00)」");
    // The "+1" here comes from the shift's own crossing flag, and the ±15 from its flexible
    // minutes; the day shift has none and reads as fixed.
    EXPECT_EQ(g.text("C3") + "|" + g.text("D3"), "22:00-+1 06:30|±15分");
    EXPECT_EQ(g.text("A4") + g.text("A5"), "休清空");
    EXPECT_EQ(g.style("A4"), 6);
    // Row 6 is not written: it separates the list entries from the notes that start at row 7.
    EXPECT_EQ(g.row_refs, (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(g.text("A7"), "留空单元格");
    EXPECT_EQ(g.style("A7"), 2);
    EXPECT_EQ(g.style("B7"), 0);
    EXPECT_EQ(g.element("dataValidation"), nullptr);
}

TEST_F(RosterWorkbooks, TheTemplateAndTheFilters) {
    auto book = fetch("/api/ta/schedules/export-xlsx?from=2026-09-28&to=2026-10-11&user_ids=932101&blank_template=true",
                      "attendance-roster-template-2026-09-28-to-2026-10-11.xlsx");
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].text("B3"), "艾米");
    // The roster has a shift on this date, as the first test shows, so an empty E3 proves that the
    // template drops the assignments while keeping the employee and the date styles.
    EXPECT_FALSE(book.sheets[0].cells.at("E3").inline_string);
    EXPECT_EQ(book.sheets[0].style("J3"), 3);

    // Nobody: the header rows alone, with the list over rows 3 to 52 all the same.
    book = fetch("/api/ta/schedules/export-xlsx?from=2026-09-28&to=2026-09-28&user_ids=1",
                 "attendance-roster-2026-09-28-to-2026-09-28.xlsx");
    EXPECT_EQ(book.sheets[0].row_refs, (std::vector<std::string>{"1", "2"}));
    // A range of one day has the single date column E, so the validated area shrinks in width but
    // not in height.
    EXPECT_EQ(book.sheets[0].element("dataValidation")->at("sqref"), "E3:E52");
    // A group without members exports nobody; listed ids outside the group are left out.
    const auto empty_group = group(kOrg, "空组", std::nullopt, "{932102}");
    book = fetch("/api/ta/schedules/export-xlsx?from=2026-09-28&to=2026-09-28&user_ids=932101,932102&group_id=" +
                     n(empty_group),
                 "attendance-roster-2026-09-28-to-2026-09-28.xlsx");
    EXPECT_EQ(book.sheets[0].row_refs, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(book.sheets[0].text("B3"), "本");
    // The search pattern and the department.
    book = fetch("/api/ta/schedules/export-xlsx?from=2026-09-28&to=2026-09-28&query=%20AMY%20&department_id=" + n(kDept),
                 "attendance-roster-2026-09-28-to-2026-09-28.xlsx");
    EXPECT_EQ(book.sheets[0].row_refs, (std::vector<std::string>{"1", "2", "3"}));

    // The flag is accepted as `true` above but not as `1`.
    auto r = admin_->get("/api/ta/schedules/export-xlsx?blank_template=1");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
    // The same bad query without a session gives 401 and not 400, so the sign-in is checked before
    // the query is parsed.
    r = server_->client().get("/api/ta/schedules/export-xlsx?blank_template=1");
    EXPECT_EQ(r.status, 401);
}

TEST_F(RosterWorkbooks, TheRejectedRowsComeBackAsAWorkbook) {
    // The first entry leaves out the optional keys and carries characters that XML must escape;
    // the last two are equal, and both must come back as rows of their own.
    const Json errors{{{"row_no", 0}, {"reason", "原因 & \"理由\" <x>"}},
                      {{"row_no", 12}, {"employee_key", "E1"}, {"work_date", "2026-10-01"}, {"shift_key", "中班"},
                       {"reason", "未知班次「中班」"}},
                      {{"row_no", 12}, {"employee_key", "E1"}, {"work_date", "2026-10-01"}, {"shift_key", "中班"},
                       {"reason", "未知班次「中班」"}}};
    auto r = admin_->send("POST", "/api/ta/schedules/import/error-xlsx", {{"errors", errors}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), kXlsxType);
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"roster-import-errors.xlsx\"");
    EXPECT_EQ(testing::independent_check(r.body, 1), "");
    auto book = testing::read_workbook(r.body);
    EXPECT_EQ(book.sheet_names, std::vector<std::string>{"导入异常明细"});
    const auto& s = book.sheets.at(0);
    EXPECT_EQ(s.row_refs, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(s.text("A2"), "0");
    EXPECT_EQ(s.text("E2"), "原因 & \"理由\" <x>");
    // The entry had no employee key, but `style` would return -2 for a missing cell, so 0 shows
    // that the blank cell is written.
    EXPECT_EQ(s.style("B2"), 0);
    EXPECT_EQ(s.text("D4"), "中班");

    r = admin_->send("POST", "/api/ta/schedules/import/error-xlsx", {{"errors", Json::array()}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(testing::read_workbook(r.body).sheets.at(0).row_refs, std::vector<std::string>{"1"});

    // A row number sent as text or null, and a missing reason, are type errors of the body: 422,
    // with no workbook.
    for (const Json& body : {Json{{"errors", {{{"row_no", "1"}, {"reason", "r"}}}}},
                             Json{{"errors", {{{"row_no", nullptr}, {"reason", "r"}}}}},
                             Json{{"errors", {{{"row_no", 1}}}}}}) {
        EXPECT_EQ(admin_->send("POST", "/api/ta/schedules/import/error-xlsx", body).status, 422) << body.dump();
    }
    // Rule 30 alone is enough at level 0, while 31 and 32 together are not; an empty list keeps
    // the body valid, so the right alone decides.
    Console clerk = console_of({.org_num = kOrg, .id = 932110}, 0, "30");
    EXPECT_EQ(clerk.send("POST", "/api/ta/schedules/import/error-xlsx", {{"errors", Json::array()}}).status, 200);
    Console viewer = console_of({.org_num = kOrg, .id = 932111}, 0, "31,32");
    expect_refusal(viewer.send("POST", "/api/ta/schedules/import/error-xlsx", {{"errors", Json::array()}}), 403,
                   "当前账号没有此权限");
}

}  // namespace
}  // namespace tessaro::ta
