#include "ta_punches/lists/my_calendar.hpp"

#include <cmath>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

// $1 org, $2 user, $3 first date, $4 last date of the month ("-01" to "-31", compared as text).
constexpr std::string_view kSelectDays = R"sql(
SELECT id, work_date, shift_name, status,
       COALESCE(to_char(first_in_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       COALESCE(to_char(last_out_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       punch_count, work_minutes, late_minutes, early_leave_minutes, overtime_minutes, away_count, away_minutes,
       away_abnormal_count, away_abnormal, presence_state, settlement_state, rule_source, signback_status,
       signback_seal, signback_note, result_version, signed_version,
       COALESCE(to_char(signback_invalidated_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI'), '')
FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
ORDER BY work_date
)sql";

constexpr std::string_view kSelectPunches = R"sql(
SELECT id, work_date, punch_type, source_type, device_name, verify_mode, receipt_no, user_signback_status,
       location_text, to_char(punched_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI:SS')
FROM attendance_native.punches
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
ORDER BY punched_at DESC
LIMIT 120
)sql";

constexpr std::string_view kSelectRequests = R"sql(
SELECT id, request_type, COALESCE(sub_type, ''), work_date, duration_hours::text, reason, status, review_note,
       external_source, template_label, to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI')
FROM attendance_native.requests
WHERE org_num = $1::int4 AND user_id = $2::int4
ORDER BY id DESC
LIMIT 30
)sql";

// Each part of the effective window falls back on its own: the cell's, else the shift's, else 09:00-18:00.
constexpr std::string_view kSelectCells = R"sql(
SELECT s.work_date, s.is_rest_day, COALESCE(sh.code, ''), COALESCE(sh.name, ''),
       s.custom_start_minute IS NOT NULL OR s.custom_end_minute IS NOT NULL,
       COALESCE(s.custom_start_minute, sh.start_minute, 540), COALESCE(s.custom_end_minute, sh.end_minute, 1080),
       COALESCE(s.custom_crosses_midnight, sh.crosses_midnight, false)
FROM attendance_native.schedules s
LEFT JOIN attendance_native.shifts sh ON sh.id = s.shift_id
WHERE s.org_num = $1::int4 AND s.user_id = $2::int4 AND s.work_date >= $3::text AND s.work_date <= $4::text
ORDER BY s.work_date
)sql";

std::string month_of(const std::optional<std::string>& given, std::int64_t now) {
    if (given && given->size() == 7 && (*given)[4] == '-') return *given;
    return local_date_text(now).substr(0, 7);
}

// Hours to one decimal, halves away from zero; null when not a finite number.
Json rounded_hours(const std::string& text) {
    float hours = std::strtof(text.c_str(), nullptr);
    if (!std::isfinite(hours)) return nullptr;
    return std::round(static_cast<double>(hours) * 10.0) / 10.0;
}

Result<Json> read_days(db::Executor& tx, std::int32_t org, std::int32_t user, const std::string& first,
                       const std::string& last) {
    TRY(auto rows, (tx.query<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                             std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t, bool, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::int32_t, std::int32_t, std::string>(kSelectDays, org, user,
                                                                                                first, last)));
    Json days = Json::array();
    for (auto& [id, date, shift, status, first_in, last_out, punches, work, late, early, overtime, away_count,
                away_minutes, away_abnormal_count, away_abnormal, presence, settlement, rule_source, signback, seal,
                note, version, signed_version, invalidated] : rows)
        days.push_back(Json{{"id", id},
                            {"work_date", date},
                            {"shift_name", shift},
                            {"status", status},
                            {"first_in", first_in},
                            {"last_out", last_out},
                            {"punch_count", punches},
                            {"work_minutes", work},
                            {"late_minutes", late},
                            {"early_leave_minutes", early},
                            {"overtime_minutes", overtime},
                            {"away_count", away_count},
                            {"away_minutes", away_minutes},
                            {"away_abnormal_count", away_abnormal_count},
                            {"away_abnormal", away_abnormal},
                            {"presence_state", presence},
                            {"settlement_state", settlement},
                            {"rule_source", rule_source},
                            {"signback_status", signback},
                            {"signback_seal", seal},
                            {"signback_note", note},
                            {"result_version", version},
                            {"signed_version", signed_version},
                            {"signback_invalidated_at", invalidated}});
    return days;
}

Result<Json> read_punches(db::Executor& tx, std::int32_t org, std::int32_t user, const std::string& first,
                          const std::string& last) {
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
    TRY(auto rows, (tx.query<std::string, bool, std::string, std::string, bool, std::int32_t, std::int32_t, bool>(
                       kSelectCells, org, user, first, last)));
    Json cells = Json::array();
    for (auto& [date, rest, code, name, custom, start, end, crosses] : rows)
        cells.push_back(Json{{"work_date", date},
                             {"is_rest_day", rest},
                             {"shift_code", code},
                             {"shift_name", name},
                             {"has_custom_time", custom},
                             {"effective_start_label", format_minute_of_day(start)},
                             {"effective_end_label", (crosses ? "+1 " : "") + format_minute_of_day(end)}});
    return cells;
}

}  // namespace

Result<Json> get_my_calendar(const db::DbPool& pool, std::int32_t user_id, std::int32_t org_num,
                             const MyCalendarQuery& query) {
    std::string month = month_of(query.month, unix_now());
    std::string first = month + "-01";
    std::string last = month + "-31";
    TRY(db::Tx tx, pool.begin());
    TRY(Json days, read_days(tx, org_num, user_id, first, last));
    TRY(Json punches, read_punches(tx, org_num, user_id, first, last));
    TRY(Json requests, read_requests(tx, org_num, user_id));
    TRY(Json cells, read_cells(tx, org_num, user_id, first, last));
    TRY_DO(tx.commit());
    return Json{{"month", month}, {"daily", std::move(days)}, {"punches", std::move(punches)},
                {"requests", std::move(requests)}, {"schedules", std::move(cells)}};
}

Result<http::Response> get_my_calendar_route(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(MyCalendarQuery query, http::read_query<MyCalendarQuery>(req));
    TRY(Json calendar, get_my_calendar(pool, who.user_id, who.org_num, query));
    return json_response(calendar);
}

}  // namespace tessaro::ta
