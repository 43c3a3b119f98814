/*
 * Shows what a changed shift or away policy would do to one day. The day is evaluated twice over
 * the same punches, excuses, overtime and present moment, once with the rule and policy in force
 * and once with the request's overrides laid over them, and both results go back with their
 * difference. The route resolves the caller, decodes the body and calls simulate_rules, which
 * relies on load_simulated_day to choose between the request's own inputs and the stored ones.
 */
#include "ta_punches/rules_center/rule_simulation.hpp"

#include <tuple>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/approved_requests.hpp"
#include "ta_punches/rules/rule_resolution.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// A real name that is null or only spaces gives way to the username.
constexpr std::string_view kSelectEmployeeName =
    "SELECT coalesce(nullif(btrim(real_name),''), username) FROM vorn_common.think_admin "
    "WHERE id = $1::int4 AND org_num = $2::int4";

// The id settles the order of punches with the same time, so repeated runs see the same sequence.
constexpr std::string_view kSelectStoredPunches = R"sql(
SELECT id, extract(epoch FROM punched_at)::bigint, punch_type, source_type, device_id, device_name, snapshot_url,
       confidence
FROM attendance_native.punches
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = $3
ORDER BY punched_at, id
)sql";

constexpr ApiError kWorkDateInvalid{400, "模拟日期格式无效"};
constexpr ApiError kNowInvalid{400, "模拟当前时刻格式无效，请使用 HH:MM:SS"};

// Receives the body with optional fields, so that a key left out can be told from a given value;
// decode_json then fills in the defaults.
struct SimulateFields {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> work_date;
    std::optional<std::string> now_time;
    std::optional<std::vector<SimPunchInput>> punches;
    std::optional<std::vector<SimExcuseInput>> excuses;
    std::optional<std::int32_t> approved_overtime_minutes;
    std::optional<ShiftOverride> shift_override;
    std::optional<PolicyOverride> policy_override;
    TESSARO_FIELDS(SimulateFields, user_id, work_date, now_time, punches, excuses, approved_overtime_minutes,
                   shift_override, policy_override)
};

// The day's inputs as the case decides them.
struct SimulatedDay {
    // The rule in force, without the request's override; simulate_rules derives the draft from it.
    AttendanceRule rule;
    std::vector<EnginePunch> punches;
    std::vector<ApprovedExcuse> excuses;
    std::int32_t approved_overtime_minutes = 0;
    // Null when the request names no employee, otherwise the id and name.
    Json sample_user;
};

// Punch times arrive as whole epoch seconds, the same unit as the present moment passed to the
// evaluation.
Result<std::vector<EnginePunch>> load_stored_punches(const db::DbPool& pool, std::int32_t org_num,
                                                     std::int32_t user_id, const std::string& work_date) {
    using OptLong = std::optional<std::int64_t>;
    TRY(auto rows, (pool.query<std::int64_t, std::int64_t, std::string, std::string, OptLong, std::string,
                               std::string, std::optional<float>>(kSelectStoredPunches, org_num, user_id, work_date)));
    std::vector<EnginePunch> punches;
    punches.reserve(rows.size());
    for (auto& [id, ts, type, source, device_id, device_name, snapshot, confidence] : rows)
        punches.push_back(EnginePunch{id, ts, std::move(type), std::move(source), device_id, std::move(device_name),
                                      std::move(snapshot), confidence});
    return punches;
}

// Chooses among three cases: no employee named, an employee with punches in the request, and an
// employee whose stored day is used.
Result<SimulatedDay> load_simulated_day(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                        const SimulateRulesInput& in, const std::string& work_date) {
    SimulatedDay day;
    if (!in.user_id) {
        // Without a named employee the caller's own rule is the base. Stored punches are not read
        // in this case, so an empty list simulates a day without punches.
        TRY(day.rule, resolve_attendance_rule(pool, who.org_num, who.user_id, work_date));
        SimulatedInputs made = build_simulated_inputs(work_date, in.punches, in.excuses);
        day.punches = std::move(made.punches);
        day.excuses = std::move(made.excuses);
        day.approved_overtime_minutes = in.approved_overtime_minutes;
        day.sample_user = nullptr;
        return day;
    }

    const std::int32_t user_id = *in.user_id;
    // Has to stay ahead of the reads below: a refusal returns here, before the employee's rule,
    // name or punches are loaded.
    TRY_DO(authorize_target_employee(pool, who, user_id));
    TRY(day.rule, resolve_attendance_rule(pool, who.org_num, user_id, work_date));
    TRY(auto name, pool.query_opt<std::optional<std::string>>(kSelectEmployeeName, user_id, who.org_num));
    // The outer optional is the row and the inner one the column; if either is missing, the name
    // is empty.
    day.sample_user = Json{{"user_id", user_id}, {"user_name", name && *name ? **name : std::string()}};

    // The punches alone pick the case: when none are sent, the excuses come from the approved
    // requests and not from the input.
    if (!in.punches.empty()) {
        // The request's own day: the stored punches and requests are not read.
        SimulatedInputs made = build_simulated_inputs(work_date, in.punches, in.excuses);
        day.punches = std::move(made.punches);
        day.excuses = std::move(made.excuses);
        day.approved_overtime_minutes = in.approved_overtime_minutes;
        return day;
    }
    TRY(day.punches, load_stored_punches(pool, who.org_num, user_id, work_date));
    TRY(ApprovedRequestsOfDay requests, load_approved_requests_for_day(pool, who.org_num, user_id, work_date));
    day.excuses = std::move(requests.excuses);
    // The larger figure wins and the two are not added: 60 in the request against 90 approved
    // gives 90, so the request can raise the approved overtime but not lower it.
    day.approved_overtime_minutes = std::max(in.approved_overtime_minutes, requests.approved_overtime_minutes);
    return day;
}

}  // namespace

bool SimulateRulesInput::decode_json(const Json& j, SimulateRulesInput& out, json_decode::DecodeError& err) {
    // These three keys may be left out but not sent as null. The check works on the raw JSON
    // because an optional field cannot tell null from a missing key.
    if (!refuse_null_keys(j,
                          {{"punches", "a sequence"}, {"excuses", "a sequence"}, {"approved_overtime_minutes", "i32"}},
                          err))
        return false;
    SimulateFields f;
    if (!json_decode::decode_record(j, f, err)) return false;
    out.user_id = f.user_id;
    out.work_date = std::move(f.work_date);
    out.now_time = std::move(f.now_time);
    // Lists and overtime get a neutral value when absent; the remaining fields stay optional
    // because their absence selects a case later.
    out.punches = std::move(f.punches).value_or(std::vector<SimPunchInput>{});
    out.excuses = std::move(f.excuses).value_or(std::vector<SimExcuseInput>{});
    out.approved_overtime_minutes = f.approved_overtime_minutes.value_or(0);
    out.shift_override = std::move(f.shift_override);
    out.policy_override = std::move(f.policy_override);
    return true;
}

Result<Json> simulate_rules(const db::DbPool& pool, const auth::ResolvedIdentity& who, const SimulateRulesInput& in,
                            const Clock& clock) {
    const std::string today = format_ymd(today_local_date(clock));
    std::string work_date = today;
    // A blank date counts as none and means today; a malformed one is refused before the database
    // is read.
    if (in.work_date && !text::trim(*in.work_date).empty()) {
        work_date = text::trimmed(*in.work_date);
        if (!parse_ymd_date(work_date)) return std::unexpected(kWorkDateInvalid);
    }

    TRY(AwayPolicy policy, load_away_policy(pool, who.org_num));
    TRY(SimulatedDay day, load_simulated_day(pool, who, in, work_date));

    // The overrides produce separate values, since the unchanged rule and policy are still needed
    // for the current result.
    AttendanceRule draft_rule = in.shift_override ? apply_shift_override(day.rule, *in.shift_override) : day.rule;
    AwayPolicy draft_policy = in.policy_override ? apply_policy_override(policy, *in.policy_override) : policy;

    // With a given present the engine's today is the work date; without one the day is judged one hour
    // after the draft shift's end, as a finished day.
    std::int64_t now = 0;
    std::string engine_today = today;
    if (in.now_time && !text::trim(*in.now_time).empty()) {
        auto given = parse_simulated_time(work_date, *in.now_time);
        if (!given) return std::unexpected(kNowInvalid);
        now = *given;
        engine_today = work_date;
    } else {
        // Minutes count from the start of the work date, so a crossing shift that ends at 360
        // gives 360 + 1440 = 1800, which is 06:00 the next day, and the day is judged at 07:00.
        std::int64_t end_minute = draft_rule.end_minute + (draft_rule.crosses_midnight ? 1440 : 0);
        // If the date and minute give no timestamp, the clock's present stands in, and the hour is
        // added to that as well.
        now = date_minute_to_timestamp_wide(work_date, end_minute).value_or(clock.now()) + 3600;
    }

    // Both evaluations get the same moment, taken from the draft shift when no time is given, so a
    // difference can come only from the rule or the policy.
    DailyResult current = evaluate_attendance_day(day.rule, policy, work_date, engine_today, now, day.punches,
                                                  day.excuses, day.approved_overtime_minutes);
    DailyResult draft = evaluate_attendance_day(draft_rule, draft_policy, work_date, engine_today, now, day.punches,
                                                day.excuses, day.approved_overtime_minutes);
    return Json{{"zero_write", true},
                {"work_date", work_date},
                {"sample_user", day.sample_user},
                {"current", serialize_simulation_result(current)},
                {"draft", serialize_simulation_result(draft)},
                {"diff", simulation_diff(current, draft)}};
}

// The caller is resolved before the body is read, so a request without a valid session fails on
// that first.
Result<http::Response> simulate_rules_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(SimulateRulesInput input, http::read_json<SimulateRulesInput>(req));
    TRY(Json answer, simulate_rules(pool, who, input, clock));
    return json_response(answer);
}

}  // namespace tessaro::ta
