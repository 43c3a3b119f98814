/*
 * Builds the roster download as two worksheets, written as XML strings and packed by the xlsx
 * writer. The export turns the query into a date window, an employee list and the enabled shifts,
 * then reads holidays and stored cells into two maps, from which the sheet builders draw without
 * touching the database. The sheets depend on each other: the drop-down of the first refers by row
 * number to column A of the second, so one shift list must feed both. A blank template takes the
 * same path but skips the stored cells.
 */
#include "ta_shifts/roster/roster_workbook.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>

#include "core/http/readers.hpp"
#include "core/xlsx/ooxml_names.hpp"
#include "core/xlsx/workbook_writer.hpp"
#include "core/xlsx/xlsx_text.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/mod/shift_list.hpp"
#include "ta_shifts/roster/bulk_employees.hpp"
#include "ta_shifts/roster/cell_labels.hpp"
#include "ta_shifts/roster/group_members.hpp"
#include "ta_shifts/roster/roster_cell_writes.hpp"
#include "ta_shifts/roster/roster_staff_filter.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kWorkbookFailed{500, "生成排班 Excel 失败"};

constexpr std::string_view kRosterSheet = "排班表";
// Also written into the drop-down's formula, so the tab and the reference to it change together.
constexpr std::string_view kGuideSheet = "班次代码与填写说明";

// Dates are compared as text, which gives calendar order only while they are stored and bound in
// one fixed-width form with the year first.
constexpr std::string_view kSelectHolidays = R"sql(
SELECT work_date, name, kind FROM attendance_native.holidays
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

// A cell's shift is joined by its id alone: a disabled shift still lends its name and window.
constexpr std::string_view kSelectRoster = R"sql(
SELECT c.user_id, c.work_date, c.is_rest_day, coalesce(s.name, ''),
       c.custom_start_minute IS NOT NULL OR c.custom_end_minute IS NOT NULL,
       coalesce(c.custom_start_minute, s.start_minute, 540), coalesce(c.custom_end_minute, s.end_minute, 1080),
       coalesce(c.custom_crosses_midnight, s.crosses_midnight, false)
FROM attendance_native.schedules c
LEFT JOIN attendance_native.shifts s ON s.id = c.shift_id
WHERE c.org_num = $1::int4 AND c.work_date >= $2::text AND c.work_date <= $3::text AND c.user_id = ANY ($4::int4[])
)sql";

// Decides the style of a date cell. None is also what a stored cell gets when it is no rest day,
// has no custom time and its shift yields no name; it is then drawn like a date without a stored
// cell.
enum class CellKind { None, Shift, Custom, Rest };

struct RosterLabel {
    std::string text;
    CellKind kind = CellKind::None;
};

// `special` covers weekends and every date with a holiday row, including a "workday_override"; it
// selects style 3 for the header and for the empty cells below it.
struct DayHeader {
    std::string text;
    bool special = false;
};

// Monday first, to match the ISO weekday number less one.
constexpr std::array<std::string_view, 7> kWeekdayWords{"一", "二", "三", "四", "五", "六", "日"};

// Gives one header per date in the order of the dates, because the sheet builder reads both lists
// by the same index. A holiday row wins over the weekend: a Saturday with the mark "X(班)" reads
// "周六 · X(班)", one without a mark "周六(周末)".
std::vector<DayHeader> day_headers(const RosterDates& dates,
                                   const std::unordered_map<std::string, std::string>& marks) {
    std::vector<DayHeader> out;
    for (std::size_t i = 0; i < dates.dates.size(); ++i) {
        // The ISO encoding runs from 1 for Monday to 7 for Sunday, so the index below stays within
        // 0 to 6. The weekday is counted from `dates.from`, which must be the day of the first
        // entry in `dates.dates`.
        const unsigned iso = std::chrono::weekday{dates.from + std::chrono::days(i)}.iso_encoding();
        std::string weekday = "周" + std::string(kWeekdayWords[iso - 1]);
        if (auto m = marks.find(dates.dates[i]); m != marks.end())
            out.push_back({weekday + " · " + m->second, true});
        else if (iso >= 6)
            out.push_back({weekday + "(周末)", true});
        else
            out.push_back({weekday, false});
    }
    return out;
}

// Only opens the row: the caller writes the cells with the same row number and then closes it.
void open_row(std::string& x, std::uint64_t row, int height) {
    x += "<row r=\"" + std::to_string(row) + "\" ht=\"" + std::to_string(height) + "\" customHeight=\"1\">";
}

// The value is escaped but the name is written as given, so names must be plain literals.
void append_attribute(std::string& x, std::string_view name, std::string_view value) {
    x += ' ';
    x += name;
    x += "=\"";
    xlsx::append_xml_escaped(x, value);
    x += '"';
}

// Leaves the worksheet element open; each sheet builder appends the closing tag at its end.
std::string worksheet_start() {
    std::string x(xlsx::kXmlDeclaration.substr(0, xlsx::kXmlDeclaration.size() - 1));
    x += "<worksheet xmlns=\"";
    x += xlsx::kSpreadsheetNamespace;
    x += "\">";
    return x;
}

// Borrows everything it points to, so the caller's objects must live until the sheet is built.
// `headers` needs an entry for each date, and `shift_count` must be the number of shifts given to
// the guide sheet.
struct RosterSheetInput {
    const RosterDates* dates;
    const std::vector<DayHeader>* headers;
    const std::vector<BulkEmployee>* employees;
    const std::unordered_map<std::pair<std::int32_t, std::string>, RosterLabel, CellKeyHash>* labels;
    std::size_t shift_count = 0;
};

// Columns are counted from 0 and rows from 1 in the cell calls. The order of the blocks (views,
// format, columns, data, validations) is fixed by the worksheet schema, and a spreadsheet program
// may reject a file that departs from it.
std::string roster_sheet(const RosterSheetInput& in) {
    const std::size_t n_dates = in.dates->dates.size();
    std::string x;
    x.reserve(8 * 1024);
    x += worksheet_start();
    // Freezes the four employee columns and the two header rows, so E3 is the first cell that
    // scrolls.
    x += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"4\" ySplit=\"2\" "
         "topLeftCell=\"E3\" activePane=\"bottomRight\" state=\"frozen\"/></sheetView></sheetViews>";
    x += "<sheetFormatPr defaultRowHeight=\"22\"/>";
    x += "<cols><col min=\"1\" max=\"1\" width=\"14\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"14\" "
         "customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"16\" customWidth=\"1\"/><col min=\"4\" max=\"4\" "
         "width=\"18\" customWidth=\"1\"/>";
    // Column numbers count from 1 here: seven dates take columns 5 to 11, which is E to K.
    x += "<col min=\"5\" max=\"" + std::to_string(4 + n_dates) + "\" width=\"18\" customWidth=\"1\"/></cols>";
    x += "<sheetData>";
    open_row(x, 1, 26);
    const std::array<std::string_view, 4> titles{"工号", "姓名", "账号", "部门"};
    for (std::size_t c = 0; c < titles.size(); ++c) xlsx::write_xlsx_text_cell(x, c, 1, 1, titles[c]);
    for (std::size_t i = 0; i < n_dates; ++i) xlsx::write_xlsx_text_cell(x, 4 + i, 1, 1, in.dates->dates[i]);
    x += "</row>";
    open_row(x, 2, 22);
    const std::array<std::string_view, 4> hints{"优先匹配", "员工姓名", "登录账号", "所属部门"};
    for (std::size_t c = 0; c < hints.size(); ++c) xlsx::write_xlsx_text_cell(x, c, 2, 2, hints[c]);
    for (std::size_t i = 0; i < n_dates; ++i) {
        const DayHeader& h = (*in.headers)[i];
        xlsx::write_xlsx_text_cell(x, 4 + i, 2, h.special ? 3 : 2, h.text);
    }
    x += "</row>";
    std::uint64_t row = 3;
    for (const BulkEmployee& e : *in.employees) {
        open_row(x, row, 22);
        xlsx::write_xlsx_text_cell(x, 0, row, 0, e.employee_no);
        xlsx::write_xlsx_text_cell(x, 1, row, 8, e.name);
        xlsx::write_xlsx_text_cell(x, 2, row, 0, e.username);
        xlsx::write_xlsx_text_cell(x, 3, row, 0, e.department_name);
        for (std::size_t i = 0; i < n_dates; ++i) {
            auto found = in.labels->find({e.id, in.dates->dates[i]});
            if (found == in.labels->end() || found->second.kind == CellKind::None) {
                // An empty cell is still written so that it carries a style: 3 under a special
                // date, 4 elsewhere. Filled cells take their style from the kind alone, even on a
                // weekend.
                xlsx::write_xlsx_text_cell(x, 4 + i, row, (*in.headers)[i].special ? 3 : 4, "");
                continue;
            }
            const int style = found->second.kind == CellKind::Custom ? 5 : found->second.kind == CellKind::Rest ? 6 : 4;
            xlsx::write_xlsx_text_cell(x, 4 + i, row, style, found->second.text);
        }
        x += "</row>";
        ++row;
    }
    x += "</sheetData>";

    // The list offers every shift name, "休" and "清空" of the guide sheet; the warning style lets a
    // custom time that is not in the list stay.
    const std::size_t last_row = std::max<std::size_t>(in.employees->size(), 50) + 2;
    // The range reaches at least row 52, which leaves spare rows for a short list: 2 employees
    // give rows 3 to 52, 80 employees rows 3 to 82. The start tag stays open while the attributes
    // are added and is closed just before the formula.
    x += "<dataValidations count=\"1\"><dataValidation";
    append_attribute(x, "type", "list");
    append_attribute(x, "errorStyle", "warning");
    append_attribute(x, "allowBlank", "1");
    append_attribute(x, "showInputMessage", "1");
    append_attribute(x, "showErrorMessage", "1");
    append_attribute(x, "promptTitle", "选择班次或输入自定义时段");
    append_attribute(x, "prompt",
                     "可下拉选择预设班次/休/清空，或直接输入如：弹性研发班(10:00-19:00) 或 "
                     "10:00-19:00；单元格留空表示保持原排班不变。");
    append_attribute(x, "errorTitle", "自定义时段确认");
    append_attribute(x, "error", "如输入自定义时段请使用「班次名(HH:MM-HH:MM)」或「HH:MM-HH:MM」格式，点“是”继续保留。");
    // The last date column has the index `n_dates + 3` counted from 0; seven dates give 10, which
    // is K.
    append_attribute(x, "sqref", "E3:" + xlsx::xlsx_column_letters(n_dates + 3) + std::to_string(last_row));
    x += "><formula1>";
    // Shifts fill the guide sheet from row 2 and two key rows follow, hence the 3: five shifts
    // take rows 2 to 6 and the keys rows 7 and 8, so the list is A2 to A8.
    xlsx::append_xml_escaped(x, "'" + std::string(kGuideSheet) + "'!$A$2:$A$" + std::to_string(in.shift_count + 3));
    x += "</formula1></dataValidation></dataValidations>";
    x += "</worksheet>";
    return x;
}

// Column A is the source of the drop-down. The shifts must start at row 2 without gaps, and a row
// added above or between them has to be matched in the range that the roster sheet writes.
std::string guide_sheet(const std::vector<ShiftRow>& shifts) {
    std::string x;
    x.reserve(4 * 1024);
    x += worksheet_start();
    x += "<sheetFormatPr defaultRowHeight=\"22\"/>";
    x += "<cols><col min=\"1\" max=\"1\" width=\"22\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"14\" "
         "customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"18\" customWidth=\"1\"/><col min=\"4\" max=\"4\" "
         "width=\"14\" customWidth=\"1\"/><col min=\"5\" max=\"5\" width=\"48\" customWidth=\"1\"/></cols>";
    x += "<sheetData>";
    open_row(x, 1, 26);
    const std::array<std::string_view, 5> titles{"下拉选项(班次名)", "班次代码", "默认时段", "弹性宽限", "填写示例与规则说明"};
    for (std::size_t c = 0; c < titles.size(); ++c) xlsx::write_xlsx_text_cell(x, c, 1, 1, titles[c]);
    x += "</row>";
    std::uint64_t row = 2;
    for (const ShiftRow& s : shifts) {
        open_row(x, row, 22);
        xlsx::write_xlsx_text_cell(x, 0, row, 8, s.name);
        xlsx::write_xlsx_text_cell(x, 1, row, 4, s.code);
        xlsx::write_xlsx_text_cell(x, 2, row, 4, format_minute_range(s.start_minute, s.end_minute, s.crosses_midnight));
        // Zero or a negative value reads "固定"; 15 reads "±15分".
        xlsx::write_xlsx_text_cell(x, 3, row, 4,
                                   s.flexible_minutes < 1 ? std::string("固定")
                                                          : "±" + std::to_string(s.flexible_minutes) + "分");
        xlsx::write_xlsx_text_cell(x, 4, row, 0,
                                   "填「" + s.name + "」或「" + s.code + "」，自定义时段可写「" + s.name + "(10:00-19:00)」");
        x += "</row>";
        ++row;
    }
    struct KeyRow {
        std::string_view key, code, text;
    };
    // These rows must follow the shifts directly and stay two in number, since the drop-down range
    // counts them.
    for (const KeyRow& k : {KeyRow{"休", "REST / OFF", "设为休息日（支持写：休 / 休息 / 排休 / OFF / REST）"},
                            KeyRow{"清空", "CLEAR", "删除该员工当日个人排班，恢复为考勤组默认规则"}}) {
        open_row(x, row, 22);
        xlsx::write_xlsx_text_cell(x, 0, row, 6, k.key);
        xlsx::write_xlsx_text_cell(x, 1, row, 4, k.code);
        xlsx::write_xlsx_text_cell(x, 2, row, 4, "-");
        xlsx::write_xlsx_text_cell(x, 3, row, 4, "-");
        xlsx::write_xlsx_text_cell(x, 4, row, 0, k.text);
        x += "</row>";
        ++row;
    }
    // After five shifts and the two keys `row` is 9, so the notes start at row 10, outside the
    // drop-down range.
    ++row;  // one row left free before the notes
    struct Note {
        std::string_view title, text;
    };
    for (const Note& n : {Note{"留空单元格", "表示「保持系统当前排班不变」，不会误覆盖或变成休假"},
                          Note{"快捷自定义时段", "直接填「10:00-19:00」或「09:30~18:30」将自动归入弹性研发班并按该时段考勤"},
                          Note{"跨日夜班自定义", "如「夜班(22:00-06:30)」或「夜班(22:00-+1 06:30)」，结束早于开始自动按次日计算"},
                          Note{"同名员工提示", "导入优先按「工号」或「账号」匹配；若有同名员工请务必保留工号列以防匹配冲突"},
                          Note{"日期表头兼容", "兼容 2026-12-15、2026/12/15、12/15、12月15日 及 Excel 自动转换的数字日期"}}) {
        open_row(x, row, 22);
        xlsx::write_xlsx_text_cell(x, 0, row, 2, n.title);
        for (std::uint64_t c = 1; c <= 3; ++c) xlsx::write_xlsx_text_cell(x, c, row, 0, "");
        xlsx::write_xlsx_text_cell(x, 4, row, 0, n.text);
        x += "</row>";
        ++row;
    }
    x += "</sheetData></worksheet>";
    return x;
}

// The id filter: the listed ids that are members of the group, the listed ids alone, the group's
// members alone, or none.
std::optional<std::vector<std::int32_t>> export_id_filter(const std::vector<std::int32_t>& listed,
                                                          const std::optional<std::vector<std::int32_t>>& members) {
    // An absent member list means no group was asked for, while an empty one means a group without
    // members and is passed on as an empty list.
    if (members) {
        if (listed.empty()) return members;
        std::vector<std::int32_t> both;
        for (std::int32_t id : listed)
            if (std::find(members->begin(), members->end(), id) != members->end()) both.push_back(id);
        // Keeps the order of the listed ids: 3 and 7 listed against members 7 and 9 leave 7. With
        // no match the result is an empty list, not the absent value that stands for no filter.
        return both;
    }
    if (listed.empty()) return std::nullopt;
    return listed;
}

}  // namespace

// Resolves the scope first, since the department filter is built within it. Errors of the steps go
// back unchanged; only a failure to pack the workbook gets this file's own error.
Result<RosterWorkbook> export_roster_xlsx(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                         const RosterXlsxQuery& q, const Clock& clock) {
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    const bool blank = q.blank_template.value_or(false);
    const RosterDates dates = resolve_roster_dates(q.from, q.to, clock);
    // These references point into `dates`, which must hold at least one date and stay unchanged
    // until the file name is built.
    const std::string& first = dates.dates.front();
    const std::string& last = dates.dates.back();

    // The single department joins the list unless it is already there: 5 with the list "3,5"
    // leaves 3 and 5. Zero or a negative `department_id` is ignored.
    std::vector<std::int32_t> departments = parse_roster_id_list(q.department_ids);
    if (q.department_id && *q.department_id > 0 &&
        std::find(departments.begin(), departments.end(), *q.department_id) == departments.end())
        departments.push_back(*q.department_id);
    TRY(ScopeFilter filter, expand_department_filter(pool, scope, departments, who.org_num));
    std::optional<std::vector<std::int32_t>> members;
    // Without a positive group id `members` stays absent, and the employees are not narrowed by
    // group.
    if (q.group_id && *q.group_id > 0) {
        TRY(members, resolve_group_members(pool, who.org_num, {*q.group_id}));
    }
    const BulkEmployeeFilter employee_filter{filter, export_id_filter(parse_roster_id_list(q.user_ids), members),
                                             roster_text_pattern(q.query), std::nullopt};
    TRY(std::vector<BulkEmployee> employees, select_bulk_employees(pool, who.org_num, employee_filter));
    TRY(std::vector<ShiftRow> all_shifts, list_shifts(pool, who.org_num));
    // Disabled shifts are offered neither in the drop-down nor in the guide, though a stored cell
    // that uses one still shows its name.
    std::vector<ShiftRow> shifts;
    for (ShiftRow& s : all_shifts)
        if (s.enabled) shifts.push_back(std::move(s));
    TRY(auto holidays, (pool.query<std::string, std::string, std::string>(kSelectHolidays, who.org_num, first, last)));

    std::unordered_map<std::string, std::string> marks;
    // Every kind other than "workday_override" is marked as a day off; if a date has several rows,
    // the last one read counts.
    for (auto& [date, name, kind] : holidays)
        marks.insert_or_assign(std::move(date), name + (kind == "workday_override" ? "(班)" : "(休)"));

    // Stays empty for a blank template or when no employee matches; every date cell is then drawn
    // empty and the roster query is not run.
    std::unordered_map<std::pair<std::int32_t, std::string>, RosterLabel, CellKeyHash> labels;
    if (!blank && !employees.empty()) {
        std::vector<std::int32_t> ids;
        ids.reserve(employees.size());
        for (const BulkEmployee& e : employees) ids.push_back(e.id);
        TRY(auto rows, (pool.query<std::int32_t, std::string, bool, std::string, bool, std::int32_t, std::int32_t, bool>(
                           kSelectRoster, who.org_num, first, last, ids)));
        for (auto& [user, date, rest, shift_name, custom, start, end, crosses] : rows) {
            // Rest wins over a custom time, and that over the plain shift name. One custom bound
            // is enough to count as custom, the other coming from the shift: a custom start of 600
            // on a shift ending at 1140 is shown as 600 to 1140, in minutes of the day.
            RosterLabel label;
            if (rest)
                label = {"休", CellKind::Rest};
            else if (custom)
                label = {(shift_name.empty() ? std::string("弹性研发班") : shift_name) + "(" +
                             format_minute_range(start, end, crosses) + ")",
                         CellKind::Custom};
            else if (!shift_name.empty())
                label = {shift_name, CellKind::Shift};
            labels.insert_or_assign({user, std::move(date)}, std::move(label));
        }
    }

    const std::vector<DayHeader> headers = day_headers(dates, marks);
    std::vector<xlsx::XlsxSheet> sheets;
    // The builder gets pointers to these locals and returns a finished string, so nothing refers
    // to them afterwards.
    sheets.push_back({std::string(kRosterSheet), roster_sheet({&dates, &headers, &employees, &labels, shifts.size()})});
    // The labels are already copied into the XML, so their memory is released before the workbook
    // is packed.
    labels.clear();
    sheets.push_back({std::string(kGuideSheet), guide_sheet(shifts)});
    auto bytes = xlsx::write_xlsx_workbook(std::move(sheets));
    // Packing is the one step whose own error is replaced, here by a general 500 answer.
    if (!bytes) return std::unexpected(kWorkbookFailed);
    return RosterWorkbook{std::string(blank ? "attendance-roster-template" : "attendance-roster") + "-" + first +
                              "-to-" + last + ".xlsx",
                          std::move(*bytes)};
}

// Sets no status, so the answer carries the default of the response type.
Result<http::Response> export_roster_xlsx_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(RosterXlsxQuery query, http::read_query<RosterXlsxQuery>(req));
    TRY(RosterWorkbook book, export_roster_xlsx(pool, who, query, clock));
    http::Response r;
    r.headers.set("content-type", std::string(xlsx::kXlsxMediaType));
    // The name is placed between the quotes as it is, so it must contain no quote or line break.
    r.headers.set("content-disposition", "attachment; filename=\"" + book.file_name + "\"");
    r.body = std::move(book.bytes);
    return r;
}

}  // namespace tessaro::ta
