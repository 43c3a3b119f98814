/*
 * Turns the rows of a roster import into planned cells without writing any of them.
 * read_import_rows first loads the employees in scope and the enabled shifts into lookup tables,
 * then takes each row through three steps: match the employee, read the date, read the shift text.
 * The first step that fails rejects the row with a reason for the operator, and the loop goes on
 * with the next one. The tables are returned together with the cells, so the caller can use the
 * same employees and shifts.
 */
#include "ta_shifts/roster/import_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_set>

#include "core/text.hpp"
#include "ta_shifts/mod/shift_list.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// The employees in scope, in id order so that the candidates of a shared name are listed alike on
// every import.
constexpr std::string_view kSelectImportEmployees = R"sql(
SELECT a.id, coalesce(a.username, ''), coalesce(nullif(btrim(a.real_name), ''), a.username, ''),
       coalesce(a.user_num, ''), coalesce(a.email, ''), coalesce(a.phone, ''), coalesce(d.name, '')
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4 AND a.is_delete = 0 AND coalesce(a.disable, 1) <> 0
  AND ($2::int4 IS NULL OR a.id = $2::int4)
  AND ($3::int4[] IS NULL OR a.department_id = ANY ($3::int4[]))
ORDER BY a.id
)sql";

// Compared with trimmed, lower-cased text, so new entries must be lower case. These and the clear
// words are tested before the shift table: a shift named "rest" cannot be chosen by that name.
constexpr std::array<std::string_view, 8> kRestWords{"-", "休", "off", "rest", "休息", "排休", "公休", "休假"};
constexpr std::array<std::string_view, 6> kClearWords{"none", "clear", "清空", "清除", "删除", "delete"};

constexpr std::int32_t kMaxFlexibleMinutes = 240;
constexpr std::int64_t kFirstSerialDay = 36526;  // 2000-01-01
constexpr std::int64_t kLastSerialDay = 73050;   // 2099-12-31

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Puts the values into the "{}" marks from left to right. Inserted text is not scanned again, so a
// cell that itself contains "{}" appears unchanged in the message; marks beyond the last value
// stay as they are.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto v = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && v != values.end()) {
            out += *v++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string lowered(std::string_view s) { return text::to_lower_unicode(text::trim(s)); }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads an unsigned number with an optional leading plus. A minus, a blank inside, empty text or a
// value too large for T gives no value, so callers need to test upper bounds only.
template <class T>
std::optional<T> decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> ymd_text(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The ranges are tested before the casts to narrower types; ok() then refuses days the month
    // lacks, such as 30 February.
    if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(static_cast<unsigned>(m)),
                                     std::chrono::day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    return format_ymd(std::chrono::sys_days(date));
}

// The text before the first white space character.
std::string_view before_white_space(std::string_view s) {
    // Steps by code point and not by byte, so that wide blanks such as U+3000 also end the text.
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = i;
        if (text::is_unicode_whitespace(text::next_code_point(s, i))) return s.substr(0, at);
    }
    return s;
}

void add_key(std::unordered_map<std::string, std::vector<std::int32_t>>& table, std::string key, std::int32_t id) {
    if (key.empty()) return;
    auto& ids = table[std::move(key)];
    // An employee whose number and username are equal is listed once. Listed twice, the key would
    // look shared by two people and the row would be refused.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The Chinese name under which a shift with a standard code can also be entered; empty text means
// there is none.
std::string shift_alias(std::string_view code) {
    std::string upper(code);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "DAY") return "白班";
    if (upper == "FLEX") return "弹性班";
    if (upper == "NIGHT") return "夜班";
    if (upper == "MORNING") return "早班";
    if (upper == "EVENING") return "中班";
    return "";
}

Result<ImportTables> build_tables(const db::DbPool& pool, const DepartmentScope& scope, std::int32_t org_num) {
    ImportTables t;
    // The actor's scope is applied in the employee query itself, so people outside it are missing
    // from the tables and are answered as not found.
    TRY(ScopeFilter filter, expand_department_filter(pool, scope, {}, org_num));
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                               std::string>(kSelectImportEmployees, org_num, filter.only_user_id,
                                            filter.allowed_department_ids)));
    for (auto& [id, username, name, number, email, phone, department] : rows) {
        for (std::string_view identifier : {std::string_view(number), std::string_view(username),
                                            std::string_view(email), std::string_view(phone)})
            add_key(t.identifiers, lowered(identifier), id);
        // The keys must be added before the next statement, which moves name and number away.
        add_key(t.names, lowered(name), id);
        t.employees.insert_or_assign(id, ImportEmployee{std::move(name), std::move(number), std::move(department)});
    }

    TRY(std::vector<ShiftRow> shifts, list_shifts(pool, org_num));
    std::optional<std::int64_t> flex_coded, first_flexible, first;
    for (const ShiftRow& s : shifts) {
        // Disabled shifts enter no table, so they can be neither named in a cell nor serve as the
        // base shift.
        if (!s.enabled) continue;
        t.shifts.emplace(s.id, LabelShift{s.name, s.start_minute, s.end_minute});
        for (std::string_view key : {std::string_view(s.code), std::string_view(s.name), std::string_view(s.name_en)}) {
            std::string k(text::trim(text::to_lower_unicode(key)));
            // The first shift in list order keeps a key that several share. The alias follows the
            // same rule: a shift coded DAY holds "白班" against a later shift of that name.
            if (!k.empty()) t.shift_keys.try_emplace(std::move(k), s.id);
        }
        if (std::string alias = shift_alias(s.code); !alias.empty()) t.shift_keys.try_emplace(std::move(alias), s.id);
        if (text::to_lower_ascii(s.code) == "flex") flex_coded = s.id;
        if (!first_flexible && s.flexible_minutes >= 1) first_flexible = s.id;
        if (!first) first = s.id;
    }
    // The shift for windows entered without a name: one coded "flex" if there is any, else the
    // first with flexible minutes, else the first enabled one. It stays empty when no shift is
    // enabled.
    t.base_shift = flex_coded ? flex_coded : first_flexible ? first_flexible : first;
    return t;
}

// The first key of the row's employee texts that is not blank: what a rejection names.
std::string message_key(const ImportScheduleRow& row) {
    for (std::string_view s : {std::string_view(row.employee_key), std::string_view(row.employee_no),
                               std::string_view(row.employee_name)})
        if (auto t = text::trim(s); !t.empty()) return std::string(t);
    return "";
}

}  // namespace

std::optional<ClockTime> parse_clock_time(std::string_view raw) {
    std::string s = replace_all(std::string(text::trim(raw)), "：", ":");
    ClockTime out;
    std::string_view v = s;
    // The day mark has to go before the split at the colon, because "次日 2" would not pass as an
    // hour. "次日 2:30" gives minute 150 with next_day set.
    for (std::string_view mark : {std::string_view("+1"), std::string_view("次日"), std::string_view("明天")}) {
        if (v.starts_with(mark)) {
            v.remove_prefix(mark.size());
            out.next_day = true;
            break;
        }
    }
    v = text::trim(v);
    std::size_t colon = v.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hour = decimal<std::int32_t>(text::trim(v.substr(0, colon)));
    auto minute = decimal<std::int32_t>(text::trim(v.substr(colon + 1)));
    // 24:00 is refused, as the hour ends at 23. Single digits pass: "9:5" is 545.
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    out.minute = *hour * 60 + *minute;
    return out;
}

// Tries the forms from strict to loose: the plain date, the serial day, eight digits, then
// separators and Chinese date signs. A form that does not fit leaves the text to the next one, and
// the refusal quotes the text as it was entered.
WorkDateOutcome parse_import_work_date(std::string_view raw, int this_year) {
    const std::string_view t = text::trim(raw);
    auto refused = [&] { return WorkDateOutcome{std::nullopt, fill("日期格式无法识别「{}」", {raw})}; };
    if (t.empty()) return refused();

    if (auto d = parse_ymd_date(t)) return {format_ymd(*d), ""};

    // A spreadsheet serial day: days since 1899-12-30.
    if (std::size_t dot = t.find('.');
        all_digits(t.substr(0, dot)) && (dot == std::string_view::npos || t.substr(dot + 1).empty() ||
                                         all_digits(t.substr(dot + 1)))) {
        // A fraction, the time of day, is ignored: 45000 and 45000.5 are both 2023-03-15. A number
        // outside the range falls through, which lets 20250602 reach the eight-digit form below.
        auto whole = decimal<std::int64_t>(t.substr(0, dot));
        if (whole && *whole >= kFirstSerialDay && *whole <= kLastSerialDay) {
            auto base = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
            return {format_ymd(base + std::chrono::days(*whole)), ""};
        }
    }

    if (t.size() == 8 && all_digits(t)) {
        // The pieces are known to be two or four digits, so reading them cannot fail; an
        // impossible date still ends in a refusal further down.
        auto d = ymd_text(*decimal<std::int64_t>(t.substr(0, 4)), *decimal<std::int64_t>(t.substr(4, 2)),
                          *decimal<std::int64_t>(t.substr(6, 2)));
        if (d) return {*d, ""};
    }

    std::string loose(t);
    loose = replace_all(std::move(loose), "年", "-");
    loose = replace_all(std::move(loose), "月", "-");
    loose = replace_all(std::move(loose), "日", "");
    std::replace(loose.begin(), loose.end(), '.', '-');
    std::replace(loose.begin(), loose.end(), '/', '-');
    // Cuts off what follows the date, such as a weekday: "6/2 周一" has become "6-2 周一" and leaves
    // "6-2", while "6月2日(周一)" is cut at the bracket. Both bracket widths are handled.
    std::string_view part = before_white_space(loose);
    part = part.substr(0, part.find('('));
    part = part.substr(0, part.find("（"));
    std::vector<std::string_view> pieces = text::split(part, '-');
    std::vector<std::int64_t> numbers;
    for (std::string_view p : pieces) {
        // all_digits is false for empty text, so a piece with nothing between two separators
        // refuses the whole date.
        if (!all_digits(p)) return refused();
        auto n = decimal<std::int64_t>(p);
        if (!n) return refused();
        numbers.push_back(*n);
    }
    std::optional<std::string> date;
    // Two numbers are month and day in the current year, so "6-2" read in 2025 is 2025-06-02. Any
    // other count, or a year outside 2000 to 2100, leaves the date empty.
    if (numbers.size() == 2) date = ymd_text(this_year, numbers[0], numbers[1]);
    if (numbers.size() == 3 && numbers[0] >= 2000 && numbers[0] <= 2100) date = ymd_text(numbers[0], numbers[1], numbers[2]);
    if (date) return {*date, ""};
    return refused();
}

ShiftKeyOutcome parse_import_shift_key(std::string_view raw, const ImportTables& tables) {
    using Kind = ShiftKeyOutcome::Kind;
    const std::string k(text::trim(raw));
    ShiftKeyOutcome out;
    auto reject = [&](std::string reason) {
        out.kind = Kind::Rejected;
        out.reason = std::move(reason);
        return out;
    };
    if (k.empty()) return out;
    const std::string l = text::to_lower_unicode(k);
    if (std::find(kRestWords.begin(), kRestWords.end(), l) != kRestWords.end()) {
        out.kind = Kind::Rest;
        return out;
    }
    if (std::find(kClearWords.begin(), kClearWords.end(), l) != kClearWords.end()) {
        out.kind = Kind::Clear;
        return out;
    }
    // The whole text is looked up before it is taken apart, so a shift whose own name contains
    // brackets or a time is still found.
    if (auto s = tables.shift_keys.find(l); s != tables.shift_keys.end()) {
        out.kind = Kind::Shift;
        out.shift_id = s->second;
        return out;
    }

    // Brings wide brackets and colons and the various range signs to one form, so
    // "弹性班（10:00～19:00）" is read as "弹性班(10:00-19:00)". The messages keep quoting k, the text the
    // operator typed.
    std::string n = k;
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"（", "("}, {"）", ")"}, {"：", ":"},
                            {"～", "-"}, {"至", "-"}, {"–", "-"}, {"—", "-"}, {"~", "-"}})
        n = replace_all(std::move(n), from, to);

    std::string_view name, range;
    const std::string_view nv = n;
    if (std::size_t open = nv.find('('); open != std::string_view::npos) {
        name = nv.substr(0, open);
        std::string_view rest = nv.substr(open + 1);
        // The last closing bracket ends the range; if it is missing, the rest of the text counts
        // as the range.
        std::size_t close = rest.rfind(')');
        range = text::trim(close == std::string_view::npos ? rest : rest.substr(0, close));
    } else if (nv.find(':') != std::string_view::npos) {
        // Without brackets the range begins at the first one- or two-digit number directly before
        // a colon: "白班10:00-19:00" splits into "白班" and "10:00-19:00". Looking two places ahead
        // keeps the 1 of 10 in the range.
        auto digit = [&](std::size_t i) { return i < nv.size() && nv[i] >= '0' && nv[i] <= '9'; };
        std::size_t begin = 0;
        for (std::size_t i = 0; i < nv.size(); ++i) {
            if (digit(i) && ((i + 1 < nv.size() && nv[i + 1] == ':') ||
                             (digit(i + 1) && i + 2 < nv.size() && nv[i + 2] == ':'))) {
                begin = i;
                break;
            }
        }
        name = nv.substr(0, begin);
        range = text::trim(nv.substr(begin));
    } else {
        return reject(fill("未知班次「{}」", {k}));
    }

    // The allowance must be cut off before the times are read, or "00±30" would fail as minutes.
    // "10:00-19:00±30" gives 30 flexible minutes and "flex 300" is capped at 240. A mark without
    // digits is removed and sets nothing.
    for (std::string_view mark : {std::string_view("±"), std::string_view("弹性"), std::string_view("flex"),
                                  std::string_view("FLEX")}) {
        std::size_t at = range.find(mark);
        if (at == std::string_view::npos) continue;
        std::string_view after = range.substr(at + mark.size());
        std::size_t first = after.find_first_of("0123456789");
        if (first != std::string_view::npos) {
            std::size_t last = after.find_first_not_of("0123456789", first);
            auto minutes = decimal<std::int32_t>(after.substr(first, last == std::string_view::npos ? last : last - first));
            if (minutes) out.flexible = std::min(*minutes, kMaxFlexibleMinutes);
        }
        range = text::trim(range.substr(0, at));
        // Drops separators left before the mark, as in "10:00-19:00,±30". The wide comma takes
        // several bytes and is removed by its full length.
        while (true) {
            if (range.ends_with(",") || range.ends_with(";"))
                range.remove_suffix(1);
            else if (range.ends_with("，"))
                range.remove_suffix(std::string_view("，").size());
            else
                break;
        }
        range = text::trim(range);
        break;
    }

    // The first dash divides start from end, and a next-day mark stays with the end: "22:00-+1
    // 06:00" gives 1320 and 360.
    std::size_t dash = range.find('-');
    if (range.empty() || dash == std::string_view::npos)
        return reject(fill("无法识别时段格式「{}」，示例：弹性研发班(10:00-19:00)", {k}));
    auto start = parse_clock_time(range.substr(0, dash));
    if (!start) return reject(fill("开始时间无效「{}」", {k}));
    auto end = parse_clock_time(range.substr(dash + 1));
    if (!end) return reject(fill("结束时间无效「{}」", {k}));

    const std::string_view shift_name = text::trim(name);
    if (!shift_name.empty()) {
        auto s = tables.shift_keys.find(text::to_lower_unicode(shift_name));
        // A name that is given but unknown rejects the row; the base shift stands in only when no
        // name was entered.
        if (s == tables.shift_keys.end()) return reject(fill("未知班次「{}」（完整内容：{}）", {shift_name, k}));
        out.shift_id = s->second;
    } else if (tables.base_shift) {
        out.shift_id = *tables.base_shift;
    } else {
        return reject("组织尚未配置可用班次，无法解析纯时间段");
    }
    out.kind = Kind::Custom;
    out.start = start->minute;
    out.end = end->minute;
    // Equal times count as crossing too, so 09:00-09:00 ends on the next day.
    out.crosses = end->next_day || start->minute >= end->minute;
    return out;
}

EmployeeMatch match_import_employee(const ImportScheduleRow& row, const ImportTables& tables) {
    // Describes at most four candidates by department and number, so the operator can tell people
    // of one name apart.
    auto listed = [&](const std::vector<std::int32_t>& ids) {
        std::string out;
        for (std::size_t i = 0; i < ids.size() && i < 4; ++i) {
            if (i) out += "、";
            auto e = tables.employees.find(ids[i]);
            if (e == tables.employees.end()) continue;
            out += e->second.department_name;
            if (!e->second.employee_no.empty()) out += "/" + e->second.employee_no;
        }
        return out;
    };
    for (std::string_view field : {std::string_view(row.employee_no), std::string_view(row.username),
                                   std::string_view(row.employee_key)}) {
        std::string_view t = text::trim(field);
        while (t.starts_with('@')) t.remove_prefix(1);
        const std::string key = text::to_lower_unicode(t);
        if (key.empty()) continue;
        auto found = tables.identifiers.find(key);
        if (found == tables.identifiers.end()) continue;
        // The first field that hits an identifier decides. If several people share it, the row is
        // refused without trying the other fields; an identifier nobody has passes on to the next
        // field.
        if (found->second.size() == 1) return {found->second.front(), ""};
        // An identifier that two employees share names neither of them for certain.
        return {std::nullopt, fill("标识「{}」同时对应 {} 名员工（{}），请改用唯一的工号或账号以避免写错人",
                                   {t, std::to_string(found->second.size()), listed(found->second)})};
    }
    std::string_view name = text::trim(row.employee_name);
    // The general key serves as a name only when the name column is blank; an unknown name is not
    // retried with it.
    if (name.empty()) name = text::trim(row.employee_key);
    if (!name.empty()) {
        auto found = tables.names.find(text::to_lower_unicode(name));
        if (found != tables.names.end()) {
            if (found->second.size() == 1) return {found->second.front(), ""};
            return {std::nullopt, fill("存在 {} 名同名员工「{}」（{}），请补充工号或账号以避免写错人",
                                       {std::to_string(found->second.size()), name, listed(found->second)})};
        }
    }
    return {std::nullopt, fill("未找到员工「{}」（或不在您所辖部门范围内）", {message_key(row)})};
}

Result<ImportRows> read_import_rows(const db::DbPool& pool, const DepartmentScope& scope,
                                    const ImportSchedulesInput& input, std::int32_t org_num, const Clock& clock) {
    // Checked before any query runs, so an oversized import costs no database work.
    if (input.rows.size() > kMaxImportRows) return std::unexpected(kTooManyImportRows);
    ImportRows out;
    TRY(out.tables, build_tables(pool, scope, org_num));
    const int this_year = static_cast<int>(std::chrono::year_month_day(today_local_date(clock)).year());

    auto reject = [&](const ImportScheduleRow& row, std::uint64_t row_no, std::string work_date, std::string reason) {
        // The count covers all rejected rows, while the two lists stop at their own limits, so it
        // may exceed their sizes. The warning copies the reason before the error row takes it
        // over.
        ++out.error_count;
        if (out.warnings.size() < kMaxImportWarnings)
            out.warnings.push_back(fill("第 {} 行：{}", {std::to_string(row_no), reason}));
        if (out.error_rows.size() < kMaxImportErrorRows)
            out.error_rows.push_back({row_no, message_key(row), std::move(work_date), row.shift_key, std::move(reason)});
    };
    for (std::size_t p = 0; p < input.rows.size(); ++p) {
        const ImportScheduleRow& row = input.rows[p];
        // Rows without a number of their own are numbered by position from 1.
        const std::uint64_t row_no = row.row_no.value_or(p + 1);
        EmployeeMatch who = match_import_employee(row, out.tables);
        if (!who.user_id) {
            reject(row, row_no, row.work_date, std::move(who.reason));
            continue;
        }
        WorkDateOutcome date = parse_import_work_date(row.work_date, this_year);
        if (!date.date) {
            reject(row, row_no, row.work_date, std::move(date.reason));
            continue;
        }
        ShiftKeyOutcome shift = parse_import_shift_key(row.shift_key, out.tables);
        using Kind = ShiftKeyOutcome::Kind;
        // A blank shift leaves the day out: no cell, no error, just a count. Employee and date
        // were read first, so a blank row with an unknown employee is still rejected.
        if (shift.kind == Kind::Blank) {
            ++out.blank_count;
            continue;
        }
        if (shift.kind == Kind::Rejected) {
            // The date is known by now, so the error row carries its canonical form; the two
            // rejections above pass on the text as entered.
            reject(row, row_no, *date.date, std::move(shift.reason));
            continue;
        }
        ImportCell cell;
        cell.user_id = *who.user_id;
        cell.work_date = std::move(*date.date);
        cell.row_no = row_no;
        switch (shift.kind) {
            case Kind::Rest: cell.kind = ImportCell::Kind::Rest; break;
            case Kind::Clear: cell.kind = ImportCell::Kind::Clear; break;
            case Kind::Shift:
                cell.kind = ImportCell::Kind::Shift;
                cell.shift_id = shift.shift_id;
                break;
            // Blank and rejected rows have left the loop, so a custom window is what remains here.
            default:
                cell.kind = ImportCell::Kind::Custom;
                cell.shift_id = shift.shift_id;
                cell.custom_start_minute = shift.start;
                cell.custom_end_minute = shift.end;
                cell.custom_flexible_minutes = shift.flexible;
                cell.custom_crosses_midnight = shift.crosses;
        }
        if (cell.kind != ImportCell::Kind::Clear) cell.note = text::trimmed(row.note);
        // Cells keep the order of the rows, and two rows for one employee and day yield two cells.
        out.cells.push_back(std::move(cell));
    }
    return out;
}

}  // namespace tessaro::ta
