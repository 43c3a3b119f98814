#pragma once
// The start every detail report shares: the query's dates and department turned into a checked range
// and the employees the caller may see (the caller's department scope, narrowed by the department
// asked for with its active sub-departments).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

// The query of the detail report routes and the daily trend. `kind` is read by the anomaly report only.
struct ReportViewQuery {
    std::optional<std::int32_t> department_id;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> kind;
    TESSARO_FIELDS(ReportViewQuery, department_id, from, to, kind)
};

// from <= to <= from + the caller's limit; never both filters.
struct ReportRange {
    LocalDate from;
    LocalDate to;
    std::optional<std::int32_t> only_user_id;
    std::optional<std::vector<std::int32_t>> department_ids;  // present and empty: nobody
};

// `from` defaults to the first day of today's month and `to` to today (UTC+8, read from the clock);
// blank counts as absent and both are trimmed. Refusals, in this order: 400 "起始日期格式无效，请使用
// YYYY-MM-DD", "截止日期格式无效，请使用 YYYY-MM-DD", "起始日期不能晚于截止日期", and for a span above
// the limit "该明细报表跨度不能超过 62 天，请缩小日期范围" (62) or "单次报表查询跨度不能超过 366 天"
// (366); then the failures of the scope and subtree reads.
Result<ReportRange> parse_report_range(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                       const ReportViewQuery& query, std::int64_t max_span_days,
                                       const Clock& clock);

// The dates alone, with the same defaults and refusals (shared with the period summary).
struct ReportDates {
    LocalDate from;
    LocalDate to;
};
Result<ReportDates> parse_report_dates(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                       std::int64_t max_span_days, const Clock& clock);

// The scope narrowed by a requested department (0 or less: none): the filters of an employee read.
Result<ScopeFilter> narrow_report_scope(const db::DbPool& pool, const DepartmentScope& scope,
                                        std::optional<std::int32_t> department_id, std::int32_t org_num);

}  // namespace tessaro::ta
