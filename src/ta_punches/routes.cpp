/*
 * Binds the attendance paths and HTTP verbs to their handlers in one chained table, then hands the
 * same table and clock on for the report routes. Most handlers are registered as they are; the
 * rule simulation and the draft publishing also need the present time, so small lambdas pass them
 * the clock.
 */
#include "ta_punches/routes.hpp"

#include "ta_punches/away/away_policy_routes.hpp"
#include "ta_punches/away/away_report.hpp"
#include "ta_punches/board/daily_board.hpp"
#include "ta_punches/dashboard/dashboard.hpp"
#include "ta_punches/lists/daily_list.hpp"
#include "ta_punches/lists/my_calendar.hpp"
#include "ta_punches/lists/punch_list.hpp"
#include "ta_punches/lists/punch_snapshot.hpp"
#include "ta_punches/recompute/bulk_recompute.hpp"
#include "ta_punches/reports/routes.hpp"
#include "ta_punches/requests/punch_signback.hpp"
#include "ta_punches/requests/request_routes.hpp"
#include "ta_punches/review/daily_evidence.hpp"
#include "ta_punches/review/day_review.hpp"
#include "ta_punches/rules_center/rule_simulation.hpp"
#include "ta_punches/rules_center/rules_center.hpp"
#include "ta_punches/rules_publish/draft_publish.hpp"
#include "ta_punches/rules_publish/period_locks.hpp"
#include "ta_punches/rules_publish/revision_rollback.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"
#include "ta_punches/signback/day_signback.hpp"
#include "ta_punches/web_punches/web_punches.hpp"

namespace tessaro::ta {

// The clock is kept by address and not copied, so it must live as long as the registered routes
// can be called.
void register_routes(Routes& routes, const Clock& clock) {
    // The lambdas outlive this call and capture this pointer by value, which leaves both of them
    // reading the caller's own clock.
    const Clock* c = &clock;
    // A fixed path and an {id} path never compete here, because they differ in length or in a
    // fixed segment: daily/evidence has one segment after daily, daily/{id}/review has two. A new
    // route such as daily/{id} would end that and make the matching order matter.
    routes.get("/api/ta/my-calendar", get_my_calendar_route)
        .get("/api/ta/punches", list_punches_route)
        .get("/api/ta/punches/{id}/snapshot", get_punch_snapshot)
        .get("/api/ta/daily", list_daily_records_route)
        .get("/api/ta/daily-board", get_daily_board_route)
        .post("/api/ta/daily/recompute", recompute_daily_records)
        .post("/api/ta/daily/{id}/sign-back", sign_back_daily_record)
        .get("/api/ta/rules/center", get_rules_center_route)
        .post("/api/ta/rules/simulate",
              [c](http::Request& req, const db::DbPool& pool) { return simulate_rules_route(req, pool, *c); })
        .post("/api/ta/rules/publish-draft",
              [c](http::Request& req, const db::DbPool& pool) { return publish_rules_draft_route(req, pool, *c); })
        .get("/api/ta/rules/revisions", list_rule_revisions)
        .post("/api/ta/rules/revisions/{id}/rollback", rollback_rule_revision_route)
        .get("/api/ta/period-locks", list_period_locks)
        .post("/api/ta/period-locks/toggle", toggle_period_lock)
        .get("/api/ta/away/policy", get_away_policy)
        .put("/api/ta/away/policy", update_away_policy)
        .get("/api/ta/away/report", get_away_report)
        .get("/api/ta/away/export", export_away_report)
        .get("/api/ta/daily/evidence", get_daily_evidence)
        .post("/api/ta/daily/{id}/review", review_daily_record)
        .post("/api/ta/punches/quick", create_quick_punch)
        .post("/api/ta/punches/makeup", create_makeup_punch)
        .get("/api/ta/dashboard", get_attendance_dashboard)
        .get("/api/ta/requests", list_requests)
        .post("/api/ta/requests", create_request)
        .post("/api/ta/requests/{id}/review", review_request)
        .post("/api/ta/punches/{id}/sign-back", sign_back_punch)
        .post("/api/ta/punches/sign-back-batch", batch_sign_back_punches);
    // The report routes join the same table, so their paths must not repeat a verb and path from
    // above.
    register_report_routes(routes, clock);
}

}  // namespace tessaro::ta
