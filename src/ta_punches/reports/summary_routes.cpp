/*
 * Answers the two summary requests from one shared path: identify the caller, read the query,
 * resolve the departments in reach, then build the summary. Since both handlers go through it, the
 * JSON and the CSV apply the same scope and the same figures.
 */
#include "ta_punches/reports/summary_routes.hpp"

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "ta_punches/reports/period_summary.hpp"
#include "ta_punches/reports/summary_output.hpp"

namespace tessaro::ta {

namespace {

Result<std::shared_ptr<const MonthlySummary>> summary_for_caller(http::Request& req, const db::DbPool& pool,
                                                                 const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(MonthlyReportQuery query, http::read_query<MonthlyReportQuery>(req));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(MonthlySummary summary, build_monthly_summary(pool, who.org_num, scope, query, clock));
    // Held by shared pointer because the body is produced from it after the handler has returned.
    return std::make_shared<const MonthlySummary>(std::move(summary));
}

}  // namespace

Result<http::Response> get_monthly_summary(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auto summary, summary_for_caller(req, pool, clock));
    http::Response res;
    res.headers.set("content-type", std::string(http::kJsonType));
    res.stream = monthly_summary_json_source(std::move(summary));
    return res;
}

Result<http::Response> export_monthly_summary(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auto summary, summary_for_caller(req, pool, clock));
    http::Response res;
    res.headers.set("content-type", "text/csv; charset=utf-8");
    // The file name has to be read before the next statement, which moves the summary into the
    // source.
    res.headers.set("content-disposition", "attachment; filename=\"" + monthly_summary_file_name(*summary) + "\"");
    res.stream = monthly_summary_csv_source(std::move(summary));
    return res;
}

}  // namespace tessaro::ta
