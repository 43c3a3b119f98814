/*
 * Ties the roster URLs to their handlers and holds the grid's own handler. The grid request passes
 * through identity, query, department scope and row selection in that order, and the first step
 * that fails gives the answer. Handlers that depend on the current day take a clock as a third
 * argument, which registration supplies through a small wrapper; the paste matching and the
 * rejected-rows workbook are registered without one.
 */
#include "ta_shifts/roster/roster_routes.hpp"

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/cell_edit.hpp"
#include "ta_shifts/roster/import_errors_workbook.hpp"
#include "ta_shifts/roster/paste_match.hpp"
#include "ta_shifts/roster/roster_batch.hpp"
#include "ta_shifts/roster/roster_export.hpp"
#include "ta_shifts/roster/roster_grid.hpp"
#include "ta_shifts/roster/roster_grid_json.hpp"
#include "ta_shifts/roster/roster_import.hpp"
#include "ta_shifts/roster/roster_workbook.hpp"
#include "ta_shifts/roster/staff_picker.hpp"
#include "ta_shifts/roster_undo/batch_undo.hpp"

namespace tessaro::ta {

namespace {

// The sheet rows of a workbook import (up to 30,000) and the rejected rows posted back.
constexpr std::size_t kImportBodyLimit = 8 * MiB;
constexpr std::size_t kImportErrorsBodyLimit = 4 * MiB;

// GET /api/ta/schedules: any signed-in user; the department scope limits what is shown.
Result<http::Response> list_schedules_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    // The identity is settled before the query is read, so a request without a valid session is
    // refused whatever its parameters are.
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(RosterQuery query, http::read_query<RosterQuery>(req));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(ScheduleGrid grid, list_schedules(pool, query, scope, who.org_num, clock));
    return http::json_text_response(200, schedule_grid_json_text(grid));
}

}  // namespace

void register_roster_routes(Routes& routes, const Clock& clock) {
    // The wrappers keep this pointer and not a copy, so the clock passed in must outlive the
    // registered routes.
    const Clock* c = &clock;
    // Adapts a handler of three arguments to the two that the router passes; the handler itself is
    // captured by value.
    auto with_clock = [c](auto handler) {
        return [c, handler](http::Request& req, const db::DbPool& pool) { return handler(req, pool, *c); };
    };
    routes.get("/api/ta/schedules", with_clock(list_schedules_route))
        .get("/api/ta/schedules/export", with_clock(export_schedules))
        .get("/api/ta/schedules/staff-picker", with_clock(list_roster_staff_route))
        .post("/api/ta/schedules/staff-picker/match-paste", match_pasted_staff)
        .put("/api/ta/schedules/cell", with_clock(update_schedule_cell))
        .post("/api/ta/schedules/batches/{id}/undo", with_clock(undo_schedule_batch))
        .post("/api/ta/schedules/batch", with_clock(apply_schedule_batch_route))
        .post("/api/ta/schedules/import", with_clock(import_schedules_route), kImportBodyLimit)
        .post("/api/ta/schedules/import/error-xlsx", export_schedule_import_errors, kImportErrorsBodyLimit)
        .get("/api/ta/schedules/export-xlsx", with_clock(export_roster_xlsx_route));
}

}  // namespace tessaro::ta
