/*
 * Builds one employee's calendar for a month: day records, punches, requests and schedule cells,
 * each read by its own helper into a JSON array. The route passes on the session's user and
 * organisation; get_my_calendar settles the month, derives two text bounds from it and runs the
 * four reads one after another in a single transaction. Days, punches and cells keep to those
 * bounds, while requests ignore the month. The first failing step ends the call with its error, so
 * a partial calendar is not returned.
 */
#include "ta_punches/lists/my_calendar.hpp"

#include <cmath>
#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/db/column_groups.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/standard_shift.hpp"
#include "ta_punches/lists/day_record_row.hpp"

namespace tessaro::ta {

namespace {

// $1 org, $2 user, $3 first date, $4 last date of the month ("-01" to "-31", compared as text). The day
// record's columns first (DayRecordColumns), then the calendar's own two.
constexpr std::string_view kSelectDays = "SELECT " TESSARO_DAY_RECORD_COLUMNS "," R"sql(
       dr.away_abnormal_count,
       COALESCE(to_char(dr.signback_invalidated_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI'), '')
FROM attendance_native.daily_records dr
WHERE dr.org_num = $1::int4 AND dr.user_id = $2::int4 AND dr.work_date >= $3::text AND dr.work_date <= $4::text
ORDER BY dr.work_date
)sql";

// away abnormal count, sign-back invalidated at.
using CalendarDayColumns = std::tuple<std::int32_t, std::string>;
using DayRow = db::JoinedColumns<DayRecordColumns, CalendarDayColumns>;
// Position of the calendar's own two columns, right behind the day record's group in kSelectDays.
constexpr std::size_t kCalendarDayAt = std::tuple_size_v<DayRecordColumns>;

// Newest first, so in a month with more than 120 punches the limit drops the earliest ones. The
// month is matched on work_date, not on punched_at: a punch made after midnight but counted to the
// night before is listed under that earlier date.
constexpr std::string_view kSelectPunches = R"sql(
SELECT id, work_date, punch_type, source_type, device_name, verify_mode, receipt_no, user_signback_status,
       location_text, to_char(punched_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI:SS')
FROM attendance_native.punches
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
ORDER BY punched_at DESC
LIMIT 120
)sql";

// No date condition: these are the employee's 30 latest requests by id, the same ones whichever
// month is asked for.
constexpr std::string_view kSelectRequests = R"sql(
SELECT id, request_type, COALESCE(sub_type, ''), work_date, duration_hours::text, reason, status, review_note,
       external_source, template_label, to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI')
FROM attendance_native.requests
WHERE org_num = $1::int4 AND user_id = $2::int4
ORDER BY id DESC
LIMIT 30
)sql";

// Each part of the effective window falls back on its own: the cell's, else the shift's, else the
// standard day's (absent here, taken in read_cells).
constexpr std::string_view kSelectCells = R"sql(
SELECT s.work_date, s.is_rest_day, COALESCE(sh.code, ''), COALESCE(sh.name, ''),
       s.custom_start_minute IS NOT NULL OR s.custom_end_minute IS NOT NULL,
       COALESCE(s.custom_start_minute, sh.start_minute), COALESCE(s.custom_end_minute, sh.end_minute),
       COALESCE(s.custom_crosses_midnight, sh.crosses_midnight)
FROM attendance_native.schedules s
LEFT JOIN attendance_native.shifts sh ON sh.id = s.shift_id
WHERE s.org_num = $1::int4 AND s.user_id = $2::int4 AND s.work_date >= $3::text AND s.work_date <= $4::text
ORDER BY s.work_date
)sql";

// Only the shape decides: seven characters with '-' at index 4, as in "2024-03". Other text, such
// as "2024-3" with its six characters, is not an error but gives the current local month, the
// first seven characters of today's date.
std::string month_of(const std::optional<std::string>& given, std::int64_t now) {
    if (given && given->size() == 7 && (*given)[4] == '-') return *given;
    return local_date_text(now).substr(0, 7);
}

// Hours to one decimal, halves away from zero; null when not a finite number.
Json rounded_hours(const std::string& text) {
    // "7.25" becomes 72.5, rounds to 73 and is returned as 7.3. Text that does not start with a
    // number reads as 0, while "NaN" or a value beyond float range is not finite and gives null.
    float hours = std::strtof(text.c_str(), nullptr);
    if (!std::isfinite(hours)) return nullptr;
    return std::round(static_cast<double>(hours) * 10.0) / 10.0;
}

Result<Json> read_days(db::Executor& tx, std::int32_t org, std::int32_t user, const std::string& first,
                       const std::string& last) {
    TRY(std::vector<DayRow> rows, db::RowQuery<DayRow>::all(tx, kSelectDays, org, user, first, last));
    Json days = Json::array();
    for (DayRow& row : rows) {
        // The calendar's own columns come out first, while `row` is still whole; the next step but
        // one moves the day record's group out of it.
        auto [away_abnormal_count, invalidated] = db::column_group<CalendarDayColumns, kCalendarDayAt>(row);
        // The object starts with the calendar's own two keys, and write_day_record_json adds the
        // shared ones beside them.
        Json day{{"away_abnormal_count", away_abnormal_count}, {"signback_invalidated_at", invalidated}};
        write_day_record_json(day_record_row_of(db::column_group<DayRecordColumns, 0>(std::move(row))), day);
        days.push_back(std::move(day));
    }
    return days;
}

Result<Json> read_punches(db::Executor& tx, std::int32_t org, std::int32_t user, const std::string& first,
                          const std::string& last) {
    // The types stand in the order of the columns in kSelectPunches, and the names in the loop
    // below follow the same order; a column added or moved has to change in all three places.
    TRY(auto rows, (tx.query<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::string, std::string>(kSelectPunches, org, user, first,
                                                                                 last)));
    Json punches = Json::array();
    for (auto& [id, date, type, source, device, verify, receipt, signback, location, local_time] : rows)
        punches.push_back(Json{{"id", id},
                               {"work_date", date},
                               {"punch_type", type},
                               {"source_type", source},
                               {"device_name", device},
                               {"verify_mode", verify},
                               {"receipt_no", receipt},
                               {"user_signback_status", signback},
                               {"location_text", location},
                               {"local_time", local_time}});
    return punches;
}

Result<Json> read_requests(db::Executor& tx, std::int32_t org, std::int32_t user) {
    // The hours arrive as text, because the statement casts them, and are turned into a number
    // only by rounded_hours below.
    TRY(auto rows, (tx.query<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::string, std::string, std::string>(kSelectRequests, org,
                                                                                             user)));
    Json requests = Json::array();
    for (auto& [id, type, sub_type, date, hours, reason, status, note, source, label, created] : rows)
        requests.push_back(Json{{"id", id},
                                {"request_type", type},
                                {"sub_type", sub_type},
                                {"work_date", date},
                                {"duration_hours", rounded_hours(hours)},
                                {"reason", reason},
                                {"status", status},
                                {"review_note", note},
                                {"external_source", source},
                                {"template_label", label},
                                {"created_local", created}});
    return requests;
}

Result<Json> read_cells(db::Executor& tx, std::int32_t org, std::int32_t user, const std::string& first,
                        const std::string& last) {
    // The last three columns are optional: they are null when neither the cell nor a joined shift
    // gives a value, as for a cell without a shift and without custom times.
    TRY(auto rows, (tx.query<std::string, bool, std::string, std::string, bool, std::optional<std::int32_t>,
                             std::optional<std::int32_t>, std::optional<bool>>(kSelectCells, org, user, first, last)));
    Json cells = Json::array();
    for (auto& [date, rest, code, name, custom, start, end, crosses] : rows) {
        // Start, end and the midnight flag are settled separately, so one window can mix sources.
        // With a shift from minute 1320 to 360 that crosses midnight and a custom end of 390
        // alone, the window runs from 1320 to 390, is marked as custom and still crosses midnight
        // through the shift's flag.
        bool night = crosses.value_or(StandardDayShift::crosses_midnight);
        // The "+1 " before the end label says that the end falls on the next day. A rest day gets
        // window labels like any other cell, so a reader has to look at is_rest_day first.
        cells.push_back(
            Json{{"work_date", date},
                 {"is_rest_day", rest},
                 {"shift_code", code},
                 {"shift_name", name},
                 {"has_custom_time", custom},
                 {"effective_start_label", format_minute_of_day(start.value_or(StandardDayShift::start_minute))},
                 {"effective_end_label",
                  (night ? "+1 " : "") + format_minute_of_day(end.value_or(StandardDayShift::end_minute))}});
    }
    return cells;
}

}  // namespace

Result<Json> get_my_calendar(const db::DbPool& pool, std::int32_t user_id, std::int32_t org_num,
                             const MyCalendarQuery& query) {
    std::string month = month_of(query.month, unix_now());
    // "-31" serves every month because work dates are compared as text: "2024-02-31" is no real
    // date, yet it sorts after "2024-02-29" and before "2024-03-01". Turning the bounds into real
    // dates would need the true last day of the month.
    std::string first = month + "-01";
    std::string last = month + "-31";
    // The four helpers share this transaction and take it as their executor, so they run in
    // sequence and not side by side.
    TRY(db::Tx tx, pool.begin());
    TRY(Json days, read_days(tx, org_num, user_id, first, last));
    TRY(Json punches, read_punches(tx, org_num, user_id, first, last));
    TRY(Json requests, read_requests(tx, org_num, user_id));
    TRY(Json cells, read_cells(tx, org_num, user_id, first, last));
    // Nothing was written, yet a failed commit still fails the whole call, although all four
    // arrays are complete by then.
    TRY_DO(tx.commit());
    // `month` is the month really used, which tells the caller when an ill-formed one was replaced
    // by the current month.
    return Json{{"month", month}, {"daily", std::move(days)}, {"punches", std::move(punches)},
                {"requests", std::move(requests)}, {"schedules", std::move(cells)}};
}

Result<http::Response> get_my_calendar_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(MyCalendarQuery query, http::read_query<MyCalendarQuery>(req));
    // The user comes from the session and not from the request, which keeps this route to the
    // caller's own calendar.
    TRY(Json calendar, get_my_calendar(pool, who.user_id, who.org_num, query));
    return json_response(calendar);
}

}  // namespace tessaro::ta
