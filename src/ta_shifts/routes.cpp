/*
 * Binds the shift, attendance group and holiday endpoints to their handlers, then passes the same
 * table to the roster's own registration. Shift and group handlers go in directly, while the
 * holiday writes go through lambdas that add the clock as a third argument.
 */
#include "ta_shifts/routes.hpp"

#include "ta_shifts/mod/groups.hpp"
#include "ta_shifts/mod/holidays.hpp"
#include "ta_shifts/mod/shifts.hpp"
#include "ta_shifts/roster/roster_routes.hpp"

namespace tessaro::ta_shifts {

void register_routes(Routes& routes, const ta::Clock& clock) {
    // The lambdas copy this pointer, not the clock, so the clock must outlive the route table; the
    // default one is a static and does.
    const ta::Clock* c = &clock;
    routes.get("/api/ta/shifts", ta::list_shifts_route)
        .post("/api/ta/shifts", ta::create_shift)
        .put("/api/ta/shifts/{id}", ta::update_shift)
        .del("/api/ta/shifts/{id}", ta::delete_shift)
        .get("/api/ta/groups", ta::list_attendance_groups)
        .post("/api/ta/groups", ta::create_attendance_group)
        .put("/api/ta/groups/{id}", ta::update_attendance_group)
        .del("/api/ta/groups/{id}", ta::delete_attendance_group)
        .get("/api/ta/holidays", ta::list_holidays)
        .post("/api/ta/holidays",
              [c](http::Request& req, const db::DbPool& pool) { return ta::create_holiday(req, pool, *c); })
        .post("/api/ta/holidays/preset",
              [c](http::Request& req, const db::DbPool& pool) { return ta::apply_holiday_preset(req, pool, *c); })
        .del("/api/ta/holidays/{id}",
             [c](http::Request& req, const db::DbPool& pool) { return ta::delete_holiday(req, pool, *c); });
    ta::register_roster_routes(routes, clock);
}

}  // namespace tessaro::ta_shifts
