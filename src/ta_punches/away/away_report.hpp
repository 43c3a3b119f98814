#pragma once
// The away report: every away event of up to 367 work dates of the employees a scope allows, measured
// and judged anew against the report's threshold, with the events going on now, one totals row per
// employee, a summary of the away policy and the organisation's terminal coverage. Read only; the
// console answers it as JSON or as the CSV file "away-report.csv", and the open interface builds it
// with the scope All.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct AwayReportQuery {
    std::optional<std::string> from;  // first work date; the first of this month when absent or blank
    std::optional<std::string> to;    // last work date; today when absent or blank
    std::optional<std::int32_t> department_id;  // with its active sub-departments; 0 or less: none
    std::optional<std::int32_t> user_id;
    std::optional<bool> only_abnormal;
    std::optional<std::int32_t> min_minutes;  // the policy's minimum record when absent; 0..480
    std::optional<std::int32_t> threshold;    // the policy's threshold when absent; 0..480
    TESSARO_FIELDS(AwayReportQuery, from, to, department_id, user_id, only_abnormal, min_minutes, threshold)
};

// The report object, or 400 for a date that is not one ("起始日期格式无效，请使用 YYYY-MM-DD",
// "截止日期格式无效，请使用 YYYY-MM-DD"), a range the wrong way round ("起始日期不能晚于截止日期") or one
// of more than 366 days ("单次离岗报表查询跨度不能超过 366 天"); database failures 500 "数据操作失败".
Result<Json> build_away_report(const db::DbPool& pool, const AwayReportQuery& query, const DepartmentScope& scope,
                               std::int32_t org_num);

// GET /api/ta/away/report and GET /api/ta/away/export: role level 1 or 2, or rule 33, 35 or 37;
// limited to the caller's department scope. A refusal is answered as JSON by both.
Result<http::Response> get_away_report(http::Request& req, const db::DbPool& pool);
Result<http::Response> export_away_report(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
