/*
 * Binds the eight report paths to their handlers as GET routes. The router calls a handler with a
 * request and a pool, so a small wrapper adds the clock as the third argument.
 */
#include "ta_punches/reports/routes.hpp"

#include "ta_punches/reports/detail_routes.hpp"
#include "ta_punches/reports/summary_routes.hpp"

namespace tessaro::ta {

void register_report_routes(Routes& routes, const Clock& clock) {
    // The wrappers keep this address and not a copy of the clock, so the clock passed in must
    // outlive the routes.
    const Clock* c = &clock;
    auto with_clock = [c](Result<http::Response> (*handler)(http::Request&, const db::DbPool&, const Clock&)) {
        return [c, handler](http::Request& req, const db::DbPool& pool) { return handler(req, pool, *c); };
    };
    routes.get("/api/ta/reports/summary", with_clock(get_monthly_summary))
        .get("/api/ta/reports/export", with_clock(export_monthly_summary))
        .get("/api/ta/reports/anomalies", with_clock(get_anomaly_report))
        .get("/api/ta/reports/schedules", with_clock(get_schedule_report))
        .get("/api/ta/reports/daily-matrix", with_clock(get_daily_matrix_report))
        .get("/api/ta/reports/requests-summary", with_clock(get_requests_summary_report))
        .get("/api/ta/reports/daily-trend", with_clock(get_daily_trend_report))
        .get("/api/ta/reports/employee-timeline", with_clock(get_employee_timeline));
}

}  // namespace tessaro::ta
