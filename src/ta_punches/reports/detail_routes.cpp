/*
 * Answers the six detail report requests. Five handlers only choose a body function and pass it to
 * answer_report, which resolves the caller, reads the query, runs the body and wraps its JSON.
 * Each step is a TRY, so the first failure is returned as the error and later steps don't run.
 */
#include "ta_punches/reports/detail_routes.hpp"

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "ta_punches/reports/detail_reports.hpp"

namespace tessaro::ta {

namespace {

using Body = Result<Json> (*)(const db::DbPool&, const auth::ResolvedIdentity&, const ReportViewQuery&, const Clock&);

// Identity, query, body, answer: the same steps for every detail report.
Result<http::Response> answer_report(http::Request& req, const db::DbPool& pool, const Clock& clock, Body body) {
    // Identity comes first: a caller without a session gets that error before the query is parsed
    // or any report data is read.
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(ReportViewQuery query, http::read_query<ReportViewQuery>(req));
    TRY(Json report, body(pool, who, query, clock));
    return json_response(report);
}

}  // namespace

Result<http::Response> get_anomaly_report(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    return answer_report(req, pool, clock, get_anomaly_report_body);
}
Result<http::Response> get_schedule_report(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    return answer_report(req, pool, clock, get_schedule_report_body);
}
Result<http::Response> get_daily_matrix_report(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    return answer_report(req, pool, clock, get_daily_matrix_report_body);
}
Result<http::Response> get_requests_summary_report(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    return answer_report(req, pool, clock, get_requests_summary_report_body);
}
Result<http::Response> get_daily_trend_report(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    return answer_report(req, pool, clock, get_daily_trend_report_body);
}

// Repeats the steps of answer_report instead of calling it, because Body is fixed to
// ReportViewQuery and this report reads EmployeeTimelineQuery. A change to the shared order of
// steps has to be made here too.
Result<http::Response> get_employee_timeline(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(EmployeeTimelineQuery query, http::read_query<EmployeeTimelineQuery>(req));
    TRY(Json timeline, get_employee_timeline_body(pool, who, query, clock));
    return json_response(timeline);
}

}  // namespace tessaro::ta
