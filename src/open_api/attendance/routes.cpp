/*
 * Binds each attendance path to its operation name, scopes, input reader and handler through
 * OpenRoutes. A reader decodes the query, body or path into the record that its handler takes, so
 * the two must agree on the type. Lists without parameters are registered without a reader. Routes
 * with an identifier in the path use readers of their own and set logged_path.
 */
#include "open_api/attendance/routes.hpp"

#include "core/http/readers.hpp"
#include "open_api/attendance/devices.hpp"
#include "open_api/attendance/groups.hpp"
#include "open_api/attendance/holidays.hpp"
#include "open_api/attendance/monthly_report.hpp"
#include "open_api/attendance/punches.hpp"
#include "open_api/attendance/schedules.hpp"
#include "open_api/attendance/shifts.hpp"
#include "open_api/open_routes.hpp"

namespace tessaro::open_api::attendance {

namespace {

// The larger bodies of the punch and roster paths; every other route keeps the router's 64 KiB.
constexpr std::size_t kSinglePunchLimit = 4 * 1024 * 1024;
// 8388608 bytes, twice the single punch limit although a batch may hold 500 punches, so large
// items can reach this bound before the item count does.
constexpr std::size_t kBatchLimit = 8 * 1024 * 1024;

// The scopes are split by effect: holding the write scope is a separate grant from reading, and
// terminals have one of their own.
constexpr std::string_view kRead = "attendance:read";
constexpr std::string_view kWrite = "attendance:write";
constexpr std::string_view kDevicesWrite = "devices:write";

}  // namespace

// Fills the given route table; the handlers themselves come from the included headers.
void register_routes(Routes& routes) {
    using http::Method;
    OpenRoutes open(routes);
    open.add(Method::Get, "/api/open/v1/attendance/groups", {"ta.groups.list", {kRead}},
             list_open_attendance_groups_body);
    open.add(Method::Post, "/api/open/v1/attendance/groups", {"ta.groups.create", {kWrite}},
             read_open_json<OpenGroupInput>, create_open_attendance_group_body);
    // The group's id is in the path and the new values are in the body, so read_group_update
    // stands in for the plain JSON reader used on creation.
    open.add(Method::Put, "/api/open/v1/attendance/groups/{id}",
             {.action = "ta.groups.update", .scopes = {kWrite}, .logged_path = group_update_path}, read_group_update,
             update_open_attendance_group_body);

    open.add(Method::Get, "/api/open/v1/attendance/shifts", {"ta.shifts.list", {kRead}}, list_open_shifts_body);
    open.add(Method::Post, "/api/open/v1/attendance/shifts", {"ta.shifts.upsert", {kWrite}},
             read_open_json<OpenShiftInput>, upsert_open_shift_body);
    // One path segment serves for an id or a code; read_shift_reference turns it into the
    // handler's input.
    open.add(Method::Delete, "/api/open/v1/attendance/shifts/{id_or_code}",
             {.action = "ta.shifts.delete", .scopes = {kWrite}, .logged_path = shift_delete_path},
             read_shift_reference, delete_open_shift);

    // Reading takes its filter from the query string, while the post on the same path decodes a
    // list from the body.
    open.add(Method::Get, "/api/open/v1/attendance/holidays", {"ta.holidays.list", {kRead}},
             http::read_query<OpenHolidaysQuery>, list_open_holidays_body);
    open.add(Method::Post, "/api/open/v1/attendance/holidays", {"ta.holidays.upsert", {kWrite}},
             read_open_json<BatchHolidaysInput>, upsert_open_holidays);

    open.add(Method::Get, "/api/open/v1/attendance/schedules", {"ta.schedules.list", {kRead}},
             http::read_query<ta::RosterQuery>, open_list_schedules, kBatchLimit);
    // Carries up to 1000 rows in one body, hence the batch limit.
    open.add(Method::Post, "/api/open/v1/attendance/schedules", {"ta.schedules.upsert", {kWrite}},
             read_open_json<OpenBatchSchedulesInput>, import_open_schedules_body, kBatchLimit);

    open.add(Method::Post, "/api/open/v1/attendance/punches", {"ta.punches.push", {kWrite}},
             read_open_json<OpenPunchItem>, push_open_punch, kSinglePunchLimit);
    // A path of its own with the same scope as the single punch but another operation name, so the
    // two can be told apart by operation.
    open.add(Method::Post, "/api/open/v1/attendance/punches/batch", {"ta.punches.batch_push", {kWrite}},
             read_open_json<OpenBatchPunchesInput>, push_open_punches_batch_body, kBatchLimit);

    // Asks for the reports scope, so attendance:read alone does not open the monthly report.
    open.add(Method::Get, "/api/open/v1/attendance/monthly-report", {"ta.reports.monthly", {"reports:read"}},
             http::read_query<ta::MonthlyReportQuery>, get_open_monthly_report);

    open.add(Method::Post, "/api/open/v1/attendance/devices/register", {"ta.devices.register", {kDevicesWrite}},
             read_open_json<OpenRegisterDeviceInput>, register_open_device_body);
    // The terminal is named in the path and its state is in the body, so read_heartbeat supplies
    // both to the handler.
    open.add(Method::Post, "/api/open/v1/attendance/devices/{device_code}/heartbeat",
             {.action = "ta.devices.heartbeat", .scopes = {kDevicesWrite}, .logged_path = heartbeat_path},
             read_heartbeat, report_open_device_heartbeat_body);
}

}  // namespace tessaro::open_api::attendance
