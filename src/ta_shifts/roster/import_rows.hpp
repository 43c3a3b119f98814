#pragma once
// The first phase of the roster import: the sheet rows that the browser read from a workbook matched
// to employees of the actor's scope, dates and shift texts. Nothing is written; each row becomes an
// accepted cell, a blank (counted, the stored cell kept) or a rejection with its Chinese reason.
//
// Employees match by employee number, account, e-mail or phone first (leading "@" dropped, any letter
// case), then by display name; a text that names two employees, by identifier or by name, rejects the
// row as ambiguous rather than guessing. Dates read as "YYYY-M-D", spreadsheet serial days, "YYYYMMDD"
// or loose forms such as "12/15", "12月15日" or "2026.12.15 08:00". Shift texts are a shift's code,
// name, English name or alias, a rest or clear word, or a time range with an optional shift name and
// flexible minutes: "夜班(22:00-+1 06:30)", "10:00-19:00", "弹性研发班（10:00-19:00 ±30）".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/bulk_input.hpp"
#include "ta_shifts/roster/cell_labels.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

inline constexpr std::size_t kMaxImportRows = 30000;
inline constexpr std::size_t kMaxImportWarnings = 40;
inline constexpr std::size_t kMaxImportErrorRows = 500;
inline constexpr ApiError kTooManyImportRows{400, "单次导入排班上限为 30,000 条"};

struct ImportEmployee {
    std::string name;
    std::string employee_no;
    std::string department_name;
};

// The lookup tables of one import. Identifiers and names map to every employee they name, so that a
// shared one is seen as such.
struct ImportTables {
    std::unordered_map<std::int32_t, ImportEmployee> employees;
    std::unordered_map<std::string, std::vector<std::int32_t>> identifiers;  // trimmed, lower-cased
    std::unordered_map<std::string, std::vector<std::int32_t>> names;        // trimmed, lower-cased
    std::unordered_map<std::string, std::int64_t> shift_keys;
    std::optional<std::int64_t> base_shift;
    LabelShifts shifts;  // the enabled shifts, for the labels of the preview
};

struct ImportCell {
    enum class Kind { Shift, Custom, Rest, Clear };
    std::int32_t user_id = 0;
    std::string work_date;  // "YYYY-MM-DD"
    std::uint64_t row_no = 0;
    std::string note;  // trimmed; "" for a clear cell
    Kind kind = Kind::Shift;
    std::optional<std::int64_t> shift_id;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;
};

struct ImportRows {
    ImportTables tables;
    std::vector<ImportCell> cells;
    std::uint64_t blank_count = 0;
    std::vector<std::string> warnings;     // at most kMaxImportWarnings
    std::vector<ImportErrorRow> error_rows;  // at most kMaxImportErrorRows
    std::uint64_t error_count = 0;           // every rejected row
};

// 400 for more than kMaxImportRows rows, before any query; errors of the scope filter and database
// failures (500) are passed on. Every problem of a row is a rejection, never a failure.
Result<ImportRows> read_import_rows(const db::DbPool& pool, const DepartmentScope& scope,
                                    const ImportSchedulesInput& input, std::int32_t org_num, const Clock& clock);

// The pieces of a row, for the tests of their forms.
struct ClockTime {
    std::int32_t minute = 0;
    bool next_day = false;
};
std::optional<ClockTime> parse_clock_time(std::string_view text);

// A date "YYYY-MM-DD", or the reason of the rejection.
struct WorkDateOutcome {
    std::optional<std::string> date;
    std::string reason;
};
WorkDateOutcome parse_import_work_date(std::string_view text, int this_year);

struct ShiftKeyOutcome {
    enum class Kind { Blank, Rest, Clear, Shift, Custom, Rejected };
    Kind kind = Kind::Blank;
    std::int64_t shift_id = 0;
    std::int32_t start = 0, end = 0;
    std::optional<std::int32_t> flexible;
    bool crosses = false;
    std::string reason;  // Rejected
};
ShiftKeyOutcome parse_import_shift_key(std::string_view text, const ImportTables& tables);

// The employee id, or the reason of the rejection.
struct EmployeeMatch {
    std::optional<std::int32_t> user_id;
    std::string reason;
};
EmployeeMatch match_import_employee(const ImportScheduleRow& row, const ImportTables& tables);

}  // namespace tessaro::ta
